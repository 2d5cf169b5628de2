// SPDX-License-Identifier: MIT
// The real program's command line, run as a person would run it.
#include "command_line.h"
#include "support/panel_environment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program with no display at all (--help and --version must not need one), or with
// DISPLAY naming one.
Run run(const QStringList &arguments, const QString &display = {},
        const QString &executable = KAMBULOT_EXECUTABLE)
{
    QProcess program;
    QProcessEnvironment env = panelEnvironment();
    env.remove("DISPLAY");
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    const QTemporaryDir runtime; // the toolkit's runtime directory, not the machine's
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    program.setProcessEnvironment(env);
    program.start(executable, arguments);
    if (!program.waitForFinished(20000) || program.exitStatus() != QProcess::NormalExit)
        return {};
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardOutput()),
            QString::fromLocal8Bit(program.readAllStandardError())};
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void helpAndVersion_data();
    void helpAndVersion();
    void badUsageIsRefused_data();
    void badUsageIsRefused();
    void unreachableDisplay_data();
    void unreachableDisplay();
    void opensAtStart();
    void exampleConfigurationIsUsable();
};

void TestCommandLine::helpAndVersion_data()
{
    QTest::addColumn<QString>("executable"); // started by its whole path
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("never");

    const QString panel = KAMBULOT_EXECUTABLE;
    const QString service = KAMBULOTD_EXECUTABLE;
    QTest::newRow("--version") << panel << QStringList{"--version"}
                               << "kambulot " KAMBULOT_VERSION "\n"
                               << QString();
    QTest::newRow("-v") << panel << QStringList{"-v"} << "kambulot " KAMBULOT_VERSION "\n"
                        << QString();
    QTest::newRow("--help names the program, not its path")
        << panel << QStringList{"--help"} << "Usage: kambulot [options]\n"
        << QString();
    QTest::newRow("-h after a toolkit option")
        << panel << QStringList{"-platform", "offscreen", "-h"} << "Displays help" << QString();
    QTest::newRow("--help-all lists the toolkit's options")
        << panel << QStringList{"--help-all"} << "-platform <platformName" << QString();
    QTest::newRow("--help-all names the program too")
        << panel << QStringList{"--help-all"} << "Usage: kambulot [options]\n"
        << QString();
    // The service has no window: the toolkit's options mean nothing to it.
    QTest::newRow("the service's --help")
        << service << QStringList{"--help"} << "Usage: kambulotd [options]\n"
        << "--help-all";
}

void TestCommandLine::helpAndVersion()
{
    QFETCH(QString, executable);
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QFETCH(QString, never);

    const Run result = run(arguments, {}, executable);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString()); // not even the toolkit's warnings of its start
    if (says.startsWith("Usage:"))
        QVERIFY2(result.out.startsWith(says), qPrintable(result.out));
    else if (says.endsWith('\n'))
        QCOMPARE(result.out, says);
    else
        QVERIFY2(result.out.contains(says), qPrintable(result.out));
    if (!never.isEmpty())
        QVERIFY2(!result.out.contains(never), qPrintable(result.out));
}

void TestCommandLine::badUsageIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says"); // on standard error, and only that (one line)

    // The toolkit's own option is taken, what the panel doesn't know is refused before any
    // window appears.
    QTest::newRow("unknown option") << QStringList{"-platform", "offscreen", "--no-such-option"}
                                    << 2 << "kambulot: Unknown option 'no-such-option'.";
    QTest::newRow("a stray argument")
        << QStringList{"-platform", "offscreen", "2"} << 2 << "kambulot: unexpected argument: 2";
    QTest::newRow("stray arguments") << QStringList{"-platform", "offscreen", "2", "COM2"} << 2
                                     << "kambulot: unexpected arguments: 2 COM2";
    QTest::newRow("no display") << QStringList{} << 1
                                << "kambulot: no display: set DISPLAY or WAYLAND_DISPLAY, or run "
                                   "under xvfb-run";
    // The whole command line is read before the display is looked for.
    QTest::newRow("no display, an unknown option")
        << QStringList{"--no-such-option"} << 2 << "kambulot: Unknown option 'no-such-option'.";

    // The network door's options: nothing that could change a topic, no number that wraps, and
    // a URL that may hold a secret is never echoed.
    const QStringList offscreen{"-platform", "offscreen"};
    const QString badUrl = "kambulot: --mqtt: give mqtt://[user@]host[:port] or mqtts://…, with "
                           "nothing after the port";
    const QString badId = "kambulot: --mqtt-id: use 1 to 64 letters, digits, _ and - only";
    const QString badLostOff =
        "kambulot: --mqtt-lost-off: give a whole number of seconds from 1 to 86400 (a day)";
    const auto mqtt = [&](const QString &url, const QStringList &more = {}) {
        return offscreen + QStringList{"--mqtt", url} + more;
    };
    QTest::newRow("no display, a password in the URL")
        << QStringList{"--mqtt", "mqtt://panel:secret@localhost"} << 2
        << "kambulot: --mqtt: a password in the URL is seen by every user (ps); put it in a file "
           "only you may read and give --mqtt-password-file";
    QTest::newRow("a malformed URL with a password")
        << mqtt("mqtt://panel:secret@@local host") << 2 << badUrl;
    QTest::newRow("port 0") << mqtt("mqtt://localhost:0") << 2
                            << "kambulot: --mqtt: the port must be 1 to 65535";
    QTest::newRow("nothing after the colon")
        << mqtt("mqtts://127.0.0.1:") << 2 << "kambulot: --mqtt: the port must be 1 to 65535";
    QTest::newRow("port 65536") << mqtt("mqtt://localhost:65536") << 2 << badUrl;
    QTest::newRow("a query") << mqtt("mqtt://localhost:1883?secret=1") << 2 << badUrl;
    QTest::newRow("a fragment") << mqtt("mqtt://localhost:1883#secret") << 2 << badUrl;
    QTest::newRow("another scheme") << mqtt("http://localhost") << 2 << badUrl;
    QTest::newRow("an id of 70,000 characters")
        << mqtt("mqtt://localhost", {"--mqtt-id", QString(70000, 'a')}) << 2 << badId;
    QTest::newRow("an empty id") << mqtt("mqtt://localhost", {"--mqtt-id", ""}) << 2 << badId;
    QTest::newRow("an id of 65 characters")
        << mqtt("mqtt://localhost", {"--mqtt-id", QString(65, 'a')}) << 2 << badId;
    QTest::newRow("an id with a topic level")
        << mqtt("mqtt://localhost", {"--mqtt-id", "a/b"}) << 2 << badId;
    QTest::newRow("an id with a wildcard")
        << mqtt("mqtt://localhost", {"--mqtt-id", "a#"}) << 2 << badId;
    QTest::newRow("a prefix with a wildcard")
        << mqtt("mqtt://localhost", {"--mqtt-discovery-prefix", "home+"}) << 2
        << "kambulot: --mqtt-discovery-prefix: use 1 to 64 letters, digits, _ and - only";
    for (const char *seconds : {"0", "-1", "86401", "3000000", "4294968", "2x"})
        QTest::addRow("--mqtt-lost-off %s", seconds)
            << mqtt("mqtt://localhost", {"--mqtt-lost-off", seconds}) << 2 << badLostOff;
    for (const char *ms : {"0", "-5", "1001", "1e2", " 20", "", "4294967316"})
        QTest::addRow("--debounce '%s'", ms)
            << offscreen + QStringList{"--debounce", ms} << 2
            << "kambulot: --debounce: give a whole number of milliseconds from 1 to 1000";
    // Momentary and interlocked relays.
    const auto rules = [&](const QStringList &more) { return offscreen + more; };
    QTest::newRow("--pulse, an unknown relay")
        << rules({"--pulse", "d=2"}) << 2 << "kambulot: --pulse d=2: the relay is a, b or c";
    // Durations: seconds, a decimal or a unit; nothing finer than a millisecond, no blanks.
    const QString pulseRange = "give a duration from 50 ms to 1 h: seconds (2, 0.3) or a number "
                               "with ms, s, min, h or d (300ms, 5min)";
    for (const char *duration :
         {"0", "49ms", "3601", "61min", "-1", "", "1e3", "300 ms", "0.0005", "2S", "5m"})
        QTest::addRow("--pulse a=%s", duration)
            << rules({"--pulse", QStringLiteral("a=%1").arg(duration)}) << 2
            << QStringLiteral("kambulot: --pulse a=%1: ").arg(duration) + pulseRange;
    QTest::newRow("--pulse without a duration")
        << rules({"--pulse", "a"}) << 2
        << "kambulot: --pulse a: give a relay and a duration, e.g. a=300ms";
    const QString maxOnRange = "give a duration from 1 s to 7 d: seconds (2, 0.3) or a number "
                               "with ms, s, min, h or d (300ms, 5min)";
    for (const char *duration : {"999ms", "0.5", "8d", "169h", "2 h", "x"})
        QTest::addRow("--max-on b=%s", duration)
            << rules({"--max-on", QStringLiteral("b=%1").arg(duration)}) << 2
            << QStringLiteral("kambulot: --max-on b=%1: ").arg(duration) + maxOnRange;
    QTest::newRow("--max-on for a momentary relay")
        << rules({"--pulse", "c=1", "--max-on", "c=1h"}) << 2
        << "kambulot: --max-on c=1h: that relay is momentary (--pulse): it is on only for its "
           "pulse";
    QTest::newRow("--dead-time without a group")
        << rules({"--dead-time", "500ms"}) << 2 << "kambulot: --dead-time needs --interlock";
    for (const char *duration : {"61min", "-1", "1.2.3", "0.0001s"})
        QTest::addRow("--dead-time %s", duration)
            << rules({"--interlock", "a,b", "--dead-time", duration}) << 2
            << QStringLiteral("kambulot: --dead-time %1: give a duration from 0 ms to 1 h: seconds "
                              "(1, 0.5) or a number with ms, s or min (500ms)")
                   .arg(duration);
    QTest::newRow("--pulse twice for a relay")
        << rules({"--pulse", "a=1", "--pulse", "A=2"}) << 2
        << "kambulot: --pulse A=2: that relay has a pulse already";
    QTest::newRow("--interlock, a group of one")
        << rules({"--interlock", "a"}) << 2
        << "kambulot: --interlock a: a group needs two or three relays";
    QTest::newRow("--interlock, a relay twice")
        << rules({"--interlock", "a,b,a"}) << 2
        << "kambulot: --interlock a,b,a: relay a is in the group twice";
    QTest::newRow("--interlock, an unknown relay")
        << rules({"--interlock", "a,d"}) << 2
        << "kambulot: --interlock a,d: give two or three of the relays a, b and c, e.g. a,b";
    QTest::newRow("--interlock, two groups") << rules({"--interlock", "a,b", "--interlock", "b,c"})
                                             << 2 << "kambulot: --interlock: one group at most";
    QTest::newRow("a CA without TLS")
        << mqtt("mqtt://localhost", {"--mqtt-ca", KAMBULOT_EXECUTABLE}) << 2
        << "kambulot: --mqtt-ca is for mqtts://: with mqtt:// nothing is encrypted";
}

void TestCommandLine::badUsageIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);

    const Run result = run(arguments);
    QCOMPARE(result.status, status); // exited, no abort
    QCOMPARE(result.err.section('\n', 0, 0), says);
    QCOMPARE(result.out, QString());
    QVERIFY2(!result.err.contains("secret"), qPrintable(result.err));
}

void TestCommandLine::unreachableDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says"); // the whole of standard error, a %1 for the display

    const QString cantOpen = "kambulot: can't open display \"%1\"\n";
    QTest::newRow("nothing else") << QStringList{} << 1 << cantOpen;
    QTest::newRow("the toolkit's own options")
        << QStringList{"-style", "fusion", "--reverse", "-qwindowtitle=x", "--port", "2"} << 1
        << cantOpen;
    // The command line is read before the display is touched.
    QTest::newRow("an unknown option") << QStringList{"--bogus"} << 2
                                       << "kambulot: Unknown option 'bogus'.\nTry 'kambulot "
                                          "--help' for more information.\n";
    QTest::newRow("an id of 70,000 characters")
        << QStringList{"--mqtt", "mqtt://localhost", "--mqtt-id", QString(70000, 'a')} << 2
        << "kambulot: --mqtt-id: use 1 to 64 letters, digits, _ and - only\nTry 'kambulot "
           "--help' for more information.\n";
}

void TestCommandLine::unreachableDisplay()
{
    // A display that can't be opened (a stale DISPLAY, an X server gone): one line and status
    // 1, never the toolkit's abort with its core dump. The display's socket is in a folder
    // that doesn't exist, so no X server of this machine can answer.
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);

    const QTemporaryDir dir;
    const QString display = dir.filePath("no-such-folder/X:0");
    const Run result = run(arguments, display);
    QCOMPARE(result.status, status); // exited, no abort
    QCOMPARE(result.err, says.contains("%1") ? says.arg(display) : says);
    QCOMPARE(result.out, QString());
}

void TestCommandLine::opensAtStart()
{
    // kambulot --port "2 COM2" --open, every port on the loopback plug.
    QProcess program;
    QProcessEnvironment env = panelEnvironment();
    env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
    program.setProcessEnvironment(env);
    program.start(KAMBULOT_EXECUTABLE, {"-platform", "offscreen", "--port", "2 COM2", "--open"});
    QString trace;
    QTRY_VERIFY_WITH_TIMEOUT((trace += QString::fromLocal8Bit(program.readAllStandardError()))
                                 .contains("OPENCOM(2, 1200, 0, 8, 0, 1000, 1) = 1"),
                             20000);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    trace += QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(trace.count("OPENCOM("), 1);
    QVERIFY(trace.contains("CLOSECOM(2)"));
    // The test's session bus can't be reached: one line says so, and the panel ran as ever.
    QCOMPARE(trace.count("kambulot: no D-Bus session bus, so no scripting over D-Bus\n"), 1);
}

QTEST_GUILESS_MAIN(TestCommandLine)
void TestCommandLine::exampleConfigurationIsUsable()
{
    // The shipped example instance: its options, and each further option it suggests in its
    // comments, are a command line the service takes.
    QFile example(EXAMPLE_CONFIG);
    QVERIFY(example.open(QIODevice::ReadOnly));
    QString options;
    QStringList suggested;
    bool port = false;
    for (const QString &line : QString::fromUtf8(example.readAll()).split('\n')) {
        if (line.startsWith("KAMBULOTD_OPTIONS="))
            options = line.mid(int(std::strlen("KAMBULOTD_OPTIONS=")));
        else if (line.startsWith("RS232_COM1=/dev/"))
            port = true;
        else if (line.startsWith("#   --"))
            suggested << line.mid(4).section("   ", 0, 0).trimmed();
    }
    QVERIFY(port);
    QVERIFY(!options.isEmpty());
    QVERIFY(suggested.size() >= 3);
    QTemporaryDir dir;
    // The instance's password file, as the unit hands it over (empty: a broker that takes none).
    const QString password = dir.filePath("mqtt-password");
    QFile passwordFile(password);
    QVERIFY(passwordFile.open(QIODevice::WriteOnly));
    passwordFile.close();
    QVERIFY(passwordFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    for (const QString &more : QStringList{QString()} + suggested) {
        QString error;
        const QStringList arguments =
            QStringList{"kambulotd"} + (options + ' ' + more).split(' ', Qt::SkipEmptyParts);
        QVERIFY2(parseCommandLine(arguments, error, Program::Service, password),
                 qPrintable(arguments.join(' ') + ": " + error));
    }
}

#include "tst_command_line.moc"
