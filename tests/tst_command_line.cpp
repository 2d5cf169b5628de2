// SPDX-License-Identifier: MIT
// The real program's command line, run as a person would run it.
#include <QProcess>
#include <QTest>

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program with no display at all: --help and --version must not need one.
Run run(const QStringList &arguments)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(env);
    program.start(KAMBULOT_EXECUTABLE, arguments);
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
    void unknownOptionIsRefused();
    void opensAtStart();
};

void TestCommandLine::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");

    QTest::newRow("--version") << QStringList{"--version"} << "kambulot " KAMBULOT_VERSION "\n";
    QTest::newRow("-v") << QStringList{"-v"} << "kambulot " KAMBULOT_VERSION "\n";
    QTest::newRow("--help") << QStringList{"--help"} << "--version";
    QTest::newRow("-h after a toolkit option")
        << QStringList{"-platform", "offscreen", "-h"} << "Displays help";
}

void TestCommandLine::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);

    const Run result = run(arguments);
    QCOMPARE(result.status, 0);
    if (says.endsWith('\n'))
        QCOMPARE(result.out, says);
    else
        QVERIFY2(result.out.contains(says), qPrintable(result.out));
}

void TestCommandLine::unknownOptionIsRefused()
{
    // The toolkit's own option is taken, the unknown one refused before any window appears.
    const Run result = run({"-platform", "offscreen", "--no-such-option"});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains("Unknown option 'no-such-option'"), qPrintable(result.err));
}

void TestCommandLine::opensAtStart()
{
    // kambulot --port "2 COM2" --open, every port on the loopback plug.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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
#include "tst_command_line.moc"
