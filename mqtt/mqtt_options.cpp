// SPDX-License-Identifier: MIT
#include "mqtt_options.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <sys/stat.h>

namespace {

// A topic level: nothing that MQTT gives a meaning to (/, +, #) and nothing a shell would mangle.
bool isTopicWord(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return word.match(text).hasMatch();
}

// Reads the password from a file that only its owner may read, as ssh insists for its keys.
std::optional<QString> readPassword(const QString &path, QString &error)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        error = QStringLiteral("can't read the password file %1").arg(path);
        return std::nullopt;
    }
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        error = QStringLiteral("permissions %1 for the password file %2 are too open: no one but "
                               "its owner may read it (chmod 600 %2)")
                    .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))
                    .arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("can't read the password file %1").arg(path);
        return std::nullopt;
    }
    // One line; its end is not part of the password.
    return QString::fromUtf8(file.readLine())
        .remove(QRegularExpression(QStringLiteral("[\r\n]+$")));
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
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != "mqtt" && parsed.scheme() != "mqtts") ||
        parsed.host().isEmpty() || (!parsed.path().isEmpty() && parsed.path() != "/")) {
        error = QStringLiteral("--mqtt %1: give mqtt://[user@]host[:port] or mqtts://…").arg(url);
        return std::nullopt;
    }
    if (!parsed.password().isEmpty()) {
        error = QStringLiteral("--mqtt: a password in the URL is seen by every user (ps); put it "
                               "in a file only you may read and give --mqtt-password-file");
        return std::nullopt;
    }
    options.tls = parsed.scheme() == "mqtts";
    options.host = parsed.host();
    options.port = parsed.port(options.tls ? 8883 : 1883);
    options.user = parsed.userName();

    options.id = id.isEmpty() ? defaultId(QSysInfo::machineHostName()) : id;
    if (!isTopicWord(options.id)) {
        error = QStringLiteral("--mqtt-id %1: use letters, digits, _ and - only").arg(id);
        return std::nullopt;
    }
    if (!discoveryPrefix.isEmpty()) {
        if (!isTopicWord(discoveryPrefix)) {
            error = QStringLiteral("--mqtt-discovery-prefix %1: use letters, digits, _ and - only")
                        .arg(discoveryPrefix);
            return std::nullopt;
        }
        options.discoveryPrefix = discoveryPrefix;
    }
    if (!lostOff.isEmpty()) {
        bool number = false;
        options.lostOffSeconds = lostOff.toInt(&number);
        if (!number || options.lostOffSeconds <= 0) {
            error =
                QStringLiteral("--mqtt-lost-off %1: give a number of seconds above 0").arg(lostOff);
            return std::nullopt;
        }
    }
    if (!caFile.isEmpty() && !QFile::exists(caFile)) {
        error = QStringLiteral("--mqtt-ca %1: no such file").arg(caFile);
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
