// SPDX-License-Identifier: MIT
// The fatal-signal net against a tick that goes on writing: a signal may run the net on any
// thread, and once the net has switched a line off, no write of the process may switch it on
// again. Each run is a process of its own under the modem shim, which logs every write in order.
#include "support/modem_log.h"
#include "support/pseudo_terminal.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

class TestFatalNet : public QObject {
    Q_OBJECT

private slots:
    void noWriteAfterTheNet_data();
    void noWriteAfterTheNet();
};

void TestFatalNet::noWriteAfterTheNet_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("runs");
    QTest::newRow("SIGABRT sent to another thread") << "abort" << 300;
    QTest::newRow("stack overflow on another thread") << "overflow" << 30;
    // Written by the log as the program aborts, to a standard error that takes nothing (a
    // journal that has stalled): it must hold up neither the net nor the abort.
    QTest::newRow("a fatal message, standard error full") << "fatal" << 30;
}

void TestFatalNet::noWriteAfterTheNet()
{
    QFETCH(QString, mode);
    QFETCH(int, runs);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("seed %u", seed);

    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        PseudoTerminal pty;
        QVERIFY(dir.isValid() && pty.isValid());
        const QString log = dir.filePath("modem.log");
        const int delayUs = int(random.bounded(2000));
        QProcess race;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", MODEM_SHIM);
        environment.insert("KAMBULOT_MODEM_PTYS", pty.slavePath());
        environment.insert("KAMBULOT_MODEM_LOG", log);
        race.setProcessEnvironment(environment);
        race.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        int full[2] = {-1, -1};
        if (mode == "fatal") {
            QVERIFY(::pipe2(full, O_CLOEXEC) == 0 && ::fcntl(full[0], F_SETPIPE_SZ, 4096) > 0);
            QVERIFY(::fcntl(full[1], F_SETFL, O_NONBLOCK) == 0);
            const QByteArray filler(256, '.');
            while (::write(full[1], filler.constData(), size_t(filler.size())) > 0) {
            }
            QVERIFY(::fcntl(full[1], F_SETFL, 0) == 0);
            race.setChildProcessModifier([writeEnd = full[1]] { ::dup2(writeEnd, STDERR_FILENO); });
        }
        const auto closeFull = qScopeGuard([&] {
            for (const int end : full) {
                if (end >= 0)
                    ::close(end);
            }
        });
        race.start(NET_RACE, {pty.slavePath(), mode, QString::number(delayUs)});
        QVERIFY2(race.waitForStarted(60000), qPrintable(race.errorString()));
        const qint64 pid = race.processId();
        QVERIFY2(race.waitForFinished(60000),
                 qPrintable(QStringLiteral("run %1 (seed %2, %3 µs) still running after 60 s")
                                .arg(run)
                                .arg(seed)
                                .arg(delayUs)));
        QVERIFY2(race.exitStatus() == QProcess::CrashExit,
                 qPrintable(QStringLiteral("run %1 ended with status %2, not by the signal")
                                .arg(run)
                                .arg(race.exitCode())));

        // The open's own "off" writes come first; then only the tick's "on" writes, until the
        // net's "off": nothing may follow it but the net's other writes.
        const QStringList writes = ModemLog(log).by(pid);
        const qsizetype firstOn = writes.indexOf(QRegularExpression(".* on"));
        const qsizetype netBegan = writes.indexOf(QRegularExpression(".* off"), firstOn);
        const QString story = QStringLiteral("run %1 (seed %2, %3 µs): %4")
                                  .arg(run)
                                  .arg(seed)
                                  .arg(delayUs)
                                  .arg(writes.mid(qMax(0, netBegan - 3)).join(", "));
        QVERIFY2(firstOn >= 0 && netBegan > firstOn, qPrintable("the net never ran: " + story));
        QVERIFY2(writes.indexOf(QRegularExpression(".* on"), netBegan) < 0,
                 qPrintable("a line switched on after the net began: " + story));
        QCOMPARE(ModemLog(log).levels(), ModemLog::allOff());
    }
}

QTEST_GUILESS_MAIN(TestFatalNet)
#include "tst_fatal_net.moc"
