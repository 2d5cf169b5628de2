// SPDX-License-Identifier: MIT
#include "termination_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};
bool s_watched = false;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already asks for the close: this byte may go.
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void TerminationSignals::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signalNumber : kSignals)
            ::sigaction(signalNumber, &action, nullptr);
    });
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    install();
    if (s_watched || s_pipe[0] < 0)
        return; // another instance watches already
    s_watched = true;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals()
{
    if (m_notifier)
        s_watched = false;
}

void TerminationSignals::drain()
{
    // However many arrived, one emission: the first road out is taken, the rest do nothing.
    unsigned char bytes[256];
    ssize_t got = 0;
    int first = 0;
    // Bounded, so a flood can't keep the event loop here.
    for (int reads = 0; reads < 64 && (got = ::read(s_pipe[0], bytes, sizeof bytes)) > 0; ++reads) {
        if (!first)
            first = bytes[0];
    }
    if (first)
        emit received(first);
}

#else // No POSIX signals here: the window's close and the session's end cover every road.

void TerminationSignals::install() {}
TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::drain() {}

#endif
