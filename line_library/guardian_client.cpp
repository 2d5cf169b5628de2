// SPDX-License-Identifier: MIT
#include "guardian_client.h"

#include "guardian_protocol.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace GuardianProtocol;

Guardian::Guardian(std::string program, Timing timing)
    : m_program(std::move(program)), m_timing(timing)
{
    spawn();
}

Guardian::~Guardian()
{
    if (running())
        send(Goodbye, -1, false);
    lose();
    for (const int parked : m_parked)
        ::close(parked);
    // It ends at once on a goodbye; reap it, but never wait on it for long (a stopped one).
    for (int tries = 0; tries < 100 && !m_unreaped.empty(); ++tries) {
        reap();
        if (!m_unreaped.empty())
            ::usleep(10'000);
    }
}

bool Guardian::spawn()
{
    m_nextStart = Clock::now() + m_timing.restart;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy: only this end reaches the guardian, which closes
    // whatever else came with it.
    posix_spawn_file_actions_adddup2(&actions, ends[1], kDescriptor);
    char *const argv[] = {const_cast<char *>(m_program.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, m_program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        return false;
    }
    m_socket = ends[0];
    m_pid = pid;
    return true;
}

void Guardian::keepUp()
{
    // Free while it runs: its death is noticed where its state is read (guards(), at most once
    // a tick) or where it fails to answer.
    if (m_socket >= 0 || Clock::now() < m_nextStart)
        return;
    reap();
    if (!spawn())
        return;
    for (auto &[descriptor, held] : m_devices)
        held = handOver(descriptor);
}

void Guardian::hold(int descriptor)
{
    if (descriptor < 0)
        return;
    m_devices[descriptor] = running() && handOver(descriptor);
}

bool Guardian::handOver(int descriptor)
{
    if (send(Hold, descriptor, true))
        return awaitAnswer(Held, descriptor);
    detach(); // its queue is full (it doesn't read), or it is gone
    return false;
}

void Guardian::release(int descriptor)
{
    m_devices.erase(descriptor);
    if (descriptor < 0 || !running())
        return;
    if (send(Release, descriptor, false))
        awaitAnswer(Released, descriptor);
    else
        detach();
}

bool Guardian::guards(int descriptor)
{
    const auto found = m_devices.find(descriptor);
    return found != m_devices.end() && found->second && running();
}

bool Guardian::send(char operation, int descriptor, bool passDescriptor)
{
    Packet packet(Operation(operation), descriptor);
    if (passDescriptor)
        packet.pass(descriptor);
    else
        packet.passNothing();
    ssize_t sent;
    do {
        sent = ::sendmsg(m_socket, &packet.header, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof packet.message);
}

bool Guardian::awaitAnswer(char expected, int descriptor)
{
    const Clock::time_point deadline = Clock::now() + m_timing.answer;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait{m_socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue; // a signal is no answer, and no reason to give up
        if (ready <= 0)
            break;
        Message answer{};
        const ssize_t received = ::recv(m_socket, &answer, sizeof answer, MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (received == 0 || received < 0) {
            lose(); // it died
            return false;
        }
        if (received != ssize_t(sizeof answer) || answer.device != descriptor)
            continue; // a late answer to an earlier question
        if (answer.operation == expected)
            return true;
        if (answer.operation == NotHeld)
            return false;
    }
    detach();
    return false;
}

void Guardian::detach()
{
    if (m_socket < 0)
        return;
    // Queued behind whatever it hasn't read yet: once it reads on, it lets everything go
    // untouched instead of taking the closed socket for this program's death. Should even that
    // not fit, its end stays open until this program ends, so it never sees it vanish early.
    if (!send(Detach, -1, false)) {
        m_parked.push_back(m_socket);
        m_socket = -1;
    }
    lose();
}

bool Guardian::running()
{
    if (m_socket < 0)
        return false;
    // A guardian that died closed its end: the socket then reports a hang-up at once.
    pollfd check{m_socket, 0, 0};
    if (::poll(&check, 1, 0) == 1 && (check.revents & (POLLHUP | POLLERR)))
        lose();
    return m_socket >= 0;
}

void Guardian::lose()
{
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_pid > 0)
        m_unreaped.push_back(m_pid);
    m_socket = -1;
    m_pid = -1;
    for (auto &[descriptor, held] : m_devices)
        held = false;
    reap();
}

void Guardian::reap()
{
    std::erase_if(m_unreaped, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}
