// SPDX-License-Identifier: MIT
// The inputs' counts across a restart of the service: the record's text, the larger of the two
// records, and end to end a meter's count that goes on after a stop or a kill.
#include "kept_counts.h"
#include "support/service_rig.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

bool put(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class TestKeptCounts : public QObject {
    Q_OBJECT

private slots:
    void recordText_data();
    void recordText();
    void theLargerOfTheTwoRecords();
    void countGoesOnAfterARestart_data();
    void countGoesOnAfterARestart();
};

void TestKeptCounts::recordText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::newRow("as written") << QByteArray("counts dsr=5 cts=0 dcd=3 ri=18446744073709551615\n")
                                << true;
    QTest::newRow("cut short") << QByteArray("counts dsr=5 cts=0 dcd=3 ri=1") << false;
    QTest::newRow("an input missing") << QByteArray("counts dsr=5 cts=0 dcd=3\n") << false;
    QTest::newRow("out of order") << QByteArray("counts cts=5 dsr=0 dcd=3 ri=1\n") << false;
    QTest::newRow("beyond 64 bits") << QByteArray("counts dsr=18446744073709551616 cts=0 dcd=3 "
                                                  "ri=1\n")
                                    << false;
    QTest::newRow("negative") << QByteArray("counts dsr=-1 cts=0 dcd=3 ri=1\n") << false;
    QTest::newRow("no number") << QByteArray("counts dsr= cts=0 dcd=3 ri=1\n") << false;
    QTest::newRow("more after") << QByteArray("counts dsr=5 cts=0 dcd=3 ri=1 x=2\n") << false;
    QTest::newRow("another record") << QByteArray("relays a=1 b=- c=-\n") << false;
}

void TestKeptCounts::recordText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    const std::optional<KeptCounts::Counts> counts = KeptCounts::parse(text.toStdString());
    QCOMPARE(counts.has_value(), read);
    if (read)
        QCOMPARE(KeptCounts::text(*counts), text.toStdString());
}

void TestKeptCounts::theLargerOfTheTwoRecords()
{
    // The disk's is a few seconds behind after a kill; the runtime's is gone after a reboot.
    // Input by input, the larger; a record that isn't one is set aside, the other still read.
    QTemporaryDir state;
    QTemporaryDir runtime;
    QVERIFY(put(state.filePath("input.counts"), "counts dsr=5 cts=9 dcd=0 ri=0\n"));
    QVERIFY(put(runtime.filePath("input.counts"), "counts dsr=7 cts=2 dcd=0 ri=1\n"));
    {
        KeptCounts kept(state.path().toStdString(), runtime.path().toStdString());
        std::string problem;
        QCOMPARE(kept.load(problem), (KeptCounts::Counts{7, 9, 0, 1}));
        QCOMPARE(problem, std::string());
        // Written as they go: the runtime's at once, the disk's at the stop here.
        kept.keep({8, 9, 0, 1}, 0);
        QVERIFY(kept.atStop({8, 9, 1, 1}, std::chrono::seconds(20)));
    }
    QVERIFY(put(runtime.filePath("input.counts"), "garbage"));
    KeptCounts again(state.path().toStdString(), runtime.path().toStdString());
    std::string problem;
    QCOMPARE(again.load(problem), (KeptCounts::Counts{8, 9, 1, 1}));
    QVERIFY2(problem.find("set aside") != std::string::npos, problem.c_str());
    QVERIFY(QFile::exists(runtime.filePath("input.counts.bad")));
}

void TestKeptCounts::countGoesOnAfterARestart_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<bool>("stateDirectory");
    QTest::addColumn<QByteArray>("count"); // after 5 pulses, the road out, and 3 more
    QTest::newRow("a stop") << false << true << QByteArray("8");
    QTest::newRow("a kill, the disk a few seconds behind") << true << true << QByteArray("8");
    QTest::newRow("no state directory: from 0 as ever") << false << false << QByteArray("3");
}

void TestKeptCounts::countGoesOnAfterARestart()
{
    QFETCH(bool, killed);
    QFETCH(bool, stateDirectory);
    QFETCH(QByteArray, count);
    ServiceRig rig("meter");
    rig.driveInputs = true;
    if (!stateDirectory)
        rig.environment << "STATE_DIRECTORY=";
    QVERIFY2(rig.startOpen({}), qPrintable(rig.why()));
    // Two, seen by a tick (the disk gets them at once), then three more within seconds.
    QVERIFY(rig.inputs.pulses(ModemInputs::Dcd, 2));
    QVERIFY2(rig.until("input/dcd/count", "2"), qPrintable(rig.why()));
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    QVERIFY(rig.inputs.pulses(ModemInputs::Dcd, 3));
    QVERIFY2(rig.until("input/dcd/count", "5"), qPrintable(rig.why()));
    if (killed) {
        // Killed before the disk's next write is due, but after a tick has seen the count.
        QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
        QVERIFY2(rig.kill(), qPrintable(rig.why()));
    } else {
        QVERIFY2(rig.stop(), qPrintable(rig.why()));
    }
    QVERIFY2(rig.startOpen({}), qPrintable(rig.why()));
    QVERIFY(rig.inputs.pulses(ModemInputs::Dcd, 3));
    QVERIFY2(rig.until("input/dcd/count", count), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

QTEST_GUILESS_MAIN(TestKeptCounts)
#include "tst_kept_counts.moc"
