// SPDX-License-Identifier: MIT
// The guardian program and the panel's side of it: it clears a device only when the panel has
// vanished without a word, never one still in use, whatever happens to the guardian or to the
// panel's wait for it. The guardian runs with the modem shim, which logs every line it touches.
#include "guardian_client.h"
#include "support/modem_log.h"
#include "support/process_files.h"
#include "support/pseudo_terminal.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Two devices the panel holds, the guardian started with the shim, and what it did to them.
struct Fixture {
    explicit Fixture(Guardian::Timing timing)
    {
        ::setenv("LD_PRELOAD", MODEM_SHIM, 1);
        ::setenv("KAMBULOT_MODEM_PTYS", qPrintable(inUse.slavePath() + ':' + givenBack.slavePath()),
                 1);
        ::setenv("KAMBULOT_MODEM_LOG", qPrintable(dir.filePath("modem.log")), 1);
        guardian.emplace(KAMBULOT_GUARDIAN, timing);
        ::unsetenv("LD_PRELOAD");
        a = ::open(qPrintable(inUse.slavePath()), O_RDWR | O_NOCTTY | O_CLOEXEC);
        b = ::open(qPrintable(givenBack.slavePath()), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Fixture()
    {
        if (guardian && guardian->pid() > 0)
            ::kill(guardian->pid(), SIGCONT);
        guardian.reset();
        ::close(a);
        ::close(b);
    }
    // Whatever the guardian did to a line, by any guardian process this test started.
    QStringList cleared() const { return ModemLog(dir.filePath("modem.log")).records(); }

    QTemporaryDir dir;
    PseudoTerminal inUse;
    PseudoTerminal givenBack;
    std::optional<Guardian> guardian;
    int a = -1;
    int b = -1;
};

// Counts the signals that reached the waiting thread; otherwise ignores them.
std::atomic<int> s_interruptions = 0;
void countInterruption(int)
{
    ++s_interruptions;
}

// Whether the thread is blocked in poll() now (what it is blocked in, from /proc).
bool blockedInPoll(pid_t thread)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool number = false;
    const long call = file.readAll().split(' ').value(0).toLong(&number);
    if (!number)
        return false; // "running"
#ifdef SYS_poll
    if (call == SYS_poll)
        return true;
#endif
    return call == SYS_ppoll;
}

} // namespace

class TestGuardian : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void releaseInterruptedBySignals();
    void stoppedDuringARelease();
    void killedGuardianIsStartedAgain();
    void startsWithOnlyItsOwnDescriptors();
    void clearsWhenThePanelVanishes();
};

void TestGuardian::initTestCase()
{
    // A signal that interrupts a wait instead of restarting it, as any handler without
    // SA_RESTART does.
    struct sigaction action = {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
}

void TestGuardian::releaseInterruptedBySignals()
{
    Fixture f({.answer = 60s});
    f.guardian->hold(f.a);
    f.guardian->hold(f.b);
    QVERIFY(f.guardian->guards(f.a) && f.guardian->guards(f.b));
    const pid_t guardianPid = f.guardian->pid();

    // The guardian pauses, so the release waits; each signal is sent only while the release is
    // blocked in its wait for the answer, so every one of them interrupts that wait. Then the
    // guardian goes on.
    ::kill(guardianPid, SIGSTOP);
    const pid_t waiter = ::gettid();
    const pthread_t waiterThread = ::pthread_self();
    s_interruptions = 0;
    std::atomic<bool> released = false;
    std::thread interrupter([&] {
        for (int sent = 0; sent < 3 && !released; ++sent) {
            while (!released && !blockedInPoll(waiter))
                std::this_thread::yield();
            if (!released)
                ::pthread_kill(waiterThread, SIGUSR1);
            while (!released && s_interruptions <= sent)
                std::this_thread::yield();
        }
        ::kill(guardianPid, SIGCONT);
    });
    f.guardian->release(f.b);
    released = true;
    interrupter.join();
    QCOMPARE(s_interruptions.load(), 3);

    // Still the same guardian, still guarding the port in use, and it touched no line.
    QCOMPARE(f.guardian->pid(), guardianPid);
    QVERIFY(f.guardian->guards(f.a));
    QVERIFY(processHolds(guardianPid, f.inUse.slavePath()));
    QVERIFY(!processHolds(guardianPid, f.givenBack.slavePath()));
    f.guardian.reset(); // a goodbye: it lets go untouched
    QCOMPARE(f.cleared(), QStringList());
}

void TestGuardian::stoppedDuringARelease()
{
    Fixture f({.answer = 100ms, .restart = 1h});
    f.guardian->hold(f.a);
    f.guardian->hold(f.b);
    const pid_t guardianPid = f.guardian->pid();

    // It doesn't answer in time: told to stop guarding, it reads so once it goes on, and ends
    // without touching the port still in use. Meanwhile the port reads as unguarded.
    ::kill(guardianPid, SIGSTOP);
    f.guardian->release(f.b);
    QVERIFY(!f.guardian->guards(f.a));
    f.guardian->hold(f.b);
    QVERIFY(!f.guardian->guards(f.b)); // no guardian to acknowledge it
    ::kill(guardianPid, SIGCONT);
    QTRY_VERIFY(!QDir(QStringLiteral("/proc/%1/fd").arg(guardianPid)).exists() ||
                !processHolds(guardianPid, f.inUse.slavePath()));
    QCOMPARE(f.cleared(), QStringList());
}

void TestGuardian::killedGuardianIsStartedAgain()
{
    Fixture f({.restart = 0s});
    f.guardian->hold(f.a);
    const pid_t first = f.guardian->pid();
    ::kill(first, SIGKILL);

    // Noticed where its state is read (each tick, for the tooltip), then reaped, started
    // again, and handed the device again.
    QTRY_VERIFY((f.guardian->guards(f.a), f.guardian->keepUp(),
                 f.guardian->pid() > 0 && f.guardian->pid() != first));
    QVERIFY(f.guardian->guards(f.a));
    QVERIFY(processHolds(f.guardian->pid(), f.inUse.slavePath()));
    QTRY_VERIFY(!QDir(QStringLiteral("/proc/%1").arg(first)).exists());
}

void TestGuardian::startsWithOnlyItsOwnDescriptors()
{
    // A descriptor the panel has open without close-on-exec (a library's, say).
    const int stray = ::open("/dev/null", O_RDONLY);
    Fixture f({});
    ::close(stray);
    const pid_t guardianPid = f.guardian->pid();
    QTRY_COMPARE(QDir(QStringLiteral("/proc/%1/fd").arg(guardianPid))
                     .entryList(QDir::System | QDir::Files, QDir::Name),
                 (QStringList{"0", "1", "2", "3"}));
}

void TestGuardian::clearsWhenThePanelVanishes()
{
    // A panel that ends without a word (here a child that holds a device and leaves with
    // _exit): the guardian clears the break and drops DTR and RTS on what it holds.
    Fixture f({});
    int report[2];
    QVERIFY(::pipe(report) == 0);
    const pid_t panel = ::fork();
    if (panel == 0) {
        ::setenv("LD_PRELOAD", MODEM_SHIM, 1);
        auto *guardian = new Guardian(KAMBULOT_GUARDIAN);
        guardian->hold(f.a);
        const pid_t guardianPid = guardian->guards(f.a) ? guardian->pid() : -1;
        [[maybe_unused]] const ssize_t written =
            ::write(report[1], &guardianPid, sizeof guardianPid);
        ::_exit(0);
    }
    pid_t guardianPid = -1;
    QCOMPARE(::read(report[0], &guardianPid, sizeof guardianPid), ssize_t(sizeof guardianPid));
    ::close(report[0]);
    ::close(report[1]);
    ::waitpid(panel, nullptr, 0);
    QVERIFY(guardianPid > 0);
    QTRY_COMPARE(ModemLog(f.dir.filePath("modem.log")).by(guardianPid),
                 (QStringList{"TXD off", "DTR off", "RTS off"}));
}

QTEST_GUILESS_MAIN(TestGuardian)
#include "tst_guardian.moc"
