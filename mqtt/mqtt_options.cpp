// SPDX-License-Identifier: MIT
#include "mqtt_options.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// MQTT's own limit for a string is 65,535 bytes; a topic level this long is a mistake.
constexpr int kLongestId = 64;
constexpr int kLongestPassword = 4096;
constexpr int kLongestLostOffSeconds = 24 * 60 * 60;

// A topic level: nothing that MQTT gives a meaning to (/, +, #) and nothing a shell would mangle.
bool isTopicWord(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return word.match(text).hasMatch();
}

// The password: the file's first line, without its end.
QString readLine(QFile &file)
{
    QByteArray line = file.readLine(kLongestPassword + 2);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    QString password = QString::fromUtf8(line);
    line.fill(0);
    return password;
}

// Reads the password from a file that only its owner may read, as ssh insists for its keys.
// Checked on the open descriptor, so the file read is the file checked.
std::optional<QString> readPassword(const QString &path, QString &error)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        error = QStringLiteral("can't read the password file %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        error = QStringLiteral("can't read the password file %1").arg(path);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = QStringLiteral("the password file %1 is not a plain file").arg(path);
        return std::nullopt;
    }
    // systemd's credentials (LoadCredential=) are its to protect: the directory is the unit's
    // alone, whoever owns the file in it.
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (!credentials.isEmpty() &&
        QFileInfo(path).canonicalPath() == QFileInfo(credentials).canonicalFilePath())
        return readLine(file);
    if (info.st_uid != ::geteuid()) {
        error = QStringLiteral("the password file %1 belongs to another user: it must be yours")
                    .arg(path);
        return std::nullopt;
    }
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        error = QStringLiteral("permissions %1 for the password file %2 are too open: no one but "
                               "its owner may read it (chmod 600 %2)")
                    .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))
                    .arg(path);
        return std::nullopt;
    }
    return readLine(file);
}

} // namespace

QString MqttOptions::defaultId(const QString &hostName)
{
    QString id = QStringLiteral("kambulot_") + hostName.toLower();
    for (QChar &c : id) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'))
            c = u'_';
    }
    return id;
}

std::optional<MqttOptions> MqttOptions::read(const QString &url, const QString &id,
                                             const QString &passwordFile, const QString &caFile,
                                             const QString &discoveryPrefix, const QString &lostOff,
                                             QString &error)
{
    MqttOptions options;
    // Never echoed: the text may hold a password, which belongs in no log or terminal.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != "mqtt" && parsed.scheme() != "mqtts") ||
        parsed.host().isEmpty() || (!parsed.path().isEmpty() && parsed.path() != "/") ||
        parsed.hasQuery() || parsed.hasFragment()) {
        error = QStringLiteral("--mqtt: give mqtt://[user@]host[:port] or mqtts://…, with "
                               "nothing after the port");
        return std::nullopt;
    }
    // user: with an empty password is one too, given by mistake.
    const bool passwordGiven = !parsed.password().isEmpty() ||
                               (url.contains(QLatin1Char('@')) &&
                                url.section(QLatin1Char('@'), 0, 0).count(QLatin1Char(':')) > 1);
    if (passwordGiven) {
        error = QStringLiteral("--mqtt: a password in the URL is seen by every user (ps); put it "
                               "in a file only you may read and give --mqtt-password-file");
        return std::nullopt;
    }
    options.tls = parsed.scheme() == "mqtts";
    options.host = parsed.host();
    options.port = parsed.port(options.tls ? 8883 : 1883);
    // "host:" with no port is taken by the URL as no port at all: a slip, not the default.
    const QString authority = url.section(QLatin1String("://"), 1).section(QLatin1Char('/'), 0, 0);
    if (options.port < 1 || options.port > 65535 || authority.endsWith(QLatin1Char(':'))) {
        error = QStringLiteral("--mqtt: the port must be 1 to 65535");
        return std::nullopt;
    }
    options.user = parsed.userName();

    // Not given (null): the host's. Given empty: a slip, refused like any other bad id.
    options.id = id.isNull() ? defaultId(QSysInfo::machineHostName()) : id;
    if (options.id.size() > kLongestId || !isTopicWord(options.id)) {
        error =
            QStringLiteral("--mqtt-id: use 1 to %1 letters, digits, _ and - only").arg(kLongestId);
        return std::nullopt;
    }
    if (!discoveryPrefix.isEmpty()) {
        if (discoveryPrefix.size() > kLongestId || !isTopicWord(discoveryPrefix)) {
            error = QStringLiteral("--mqtt-discovery-prefix: use 1 to %1 letters, digits, _ and - "
                                   "only")
                        .arg(kLongestId);
            return std::nullopt;
        }
        options.discoveryPrefix = discoveryPrefix;
    }
    if (!lostOff.isEmpty()) {
        bool number = false;
        const qlonglong seconds = lostOff.toLongLong(&number);
        if (!number || seconds < 1 || seconds > kLongestLostOffSeconds) {
            error = QStringLiteral("--mqtt-lost-off: give a whole number of seconds from 1 to %1 "
                                   "(a day)")
                        .arg(kLongestLostOffSeconds);
            return std::nullopt;
        }
        options.lostOffSeconds = int(seconds);
    }
    if (!caFile.isEmpty() && !QFile::exists(caFile)) {
        error = QStringLiteral("--mqtt-ca %1: no such file").arg(caFile);
        return std::nullopt;
    }
    if (!caFile.isEmpty() && !options.tls) {
        error = QStringLiteral("--mqtt-ca is for mqtts://: with mqtt:// nothing is encrypted");
        return std::nullopt;
    }
    options.caFile = caFile;
    if (!passwordFile.isEmpty()) {
        const std::optional<QString> password = readPassword(passwordFile, error);
        if (!password)
            return std::nullopt;
        options.password = *password;
    }
    return options;
}

QString MqttOptions::trustProblem() const
{
    if (!tls)
        return {};
    if (caFile.isEmpty()) {
        if (QFileInfo(QString::fromLatin1(kSystemTrustStore)).isDir())
            return {};
        return QStringLiteral("mqtts:// needs a trust store: %1 is missing (install "
                              "ca-certificates, or give --mqtt-ca)")
            .arg(QString::fromLatin1(kSystemTrustStore));
    }
    QFile file(caFile);
    QString cause;
    if (!file.open(QIODevice::ReadOnly))
        cause = QString::fromLocal8Bit(std::strerror(errno));
    else if (!file.readAll().contains("-----BEGIN CERTIFICATE-----"))
        cause = QStringLiteral("it holds no certificate (PEM)");
    if (cause.isEmpty())
        return {};
    return QStringLiteral("--mqtt-ca %1: can't use it for TLS: %2").arg(caFile, cause);
}
