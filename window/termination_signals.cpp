// SPDX-License-Identifier: MIT
#include "termination_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int s_fds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void onSignal(int signalNumber)
{
    // The write may change errno, and the interrupted code could be reading it; restoring it keeps
    // the handler invisible to that code.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // One byte per signal goes into the write end; the read end, watched by the notifier, delivers
    // it on the event thread.
    [[maybe_unused]] const ssize_t written = ::write(s_fds[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (s_fds[0] >= 0)
        return; // another instance has the signals already
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarts system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // Defaults are restored before the sockets close, so a late signal never writes to a closed
    // descriptor.
    for (int signalNumber : kSignals)
        ::signal(signalNumber, SIG_DFL);
    for (int &fd : s_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::drain()
{
    unsigned char byte = 0;
    // One byte per activation; bytes still queued keep the socket readable and bring further
    // activations.
    if (::read(s_fds[1], &byte, 1) == 1)
        emit received(byte);
}

#else // No POSIX signals here: the window's close and the session's end cover every road.

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::drain() {}

#endif
