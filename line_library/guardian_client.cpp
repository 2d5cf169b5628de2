// SPDX-License-Identifier: MIT
#include "guardian_client.h"

#include "guardian_protocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How long a release may wait for the guardian's answer before it is given up as gone.
constexpr int kAnswerTimeoutMs = 1000;

} // namespace

std::unique_ptr<Guardian> Guardian::start(const std::string &program)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy: only this end reaches the guardian.
    posix_spawn_file_actions_adddup2(&actions, ends[1], GuardianProtocol::kDescriptor);
    char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        return nullptr;
    }
    return std::unique_ptr<Guardian>(new Guardian(ends[0], pid));
}

Guardian::~Guardian()
{
    if (alive())
        send(GuardianProtocol::Goodbye, -1, false);
    lose();
    // It ends at once on a goodbye or a closed socket; reap it, but never wait on it for long.
    for (int tries = 0; tries < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++tries)
        ::usleep(10'000);
}

void Guardian::hold(int descriptor)
{
    if (alive() && descriptor >= 0)
        send(GuardianProtocol::Hold, descriptor, true);
}

void Guardian::release(int descriptor)
{
    if (!alive() || descriptor < 0 || !send(GuardianProtocol::Release, descriptor, false))
        return;
    GuardianProtocol::Message answer{};
    pollfd wait{m_socket, POLLIN, 0};
    while (::poll(&wait, 1, kAnswerTimeoutMs) == 1) {
        if (::recv(m_socket, &answer, sizeof answer, 0) != ssize_t(sizeof answer))
            break;
        if (answer.operation == GuardianProtocol::Released && answer.device == descriptor)
            return;
    }
    lose();
}

bool Guardian::send(char operation, int descriptor, bool passDescriptor)
{
    GuardianProtocol::Message message{GuardianProtocol::Operation(operation), descriptor};
    iovec data{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passDescriptor) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(m_socket, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent == ssize_t(sizeof message))
        return true;
    lose();
    return false;
}

bool Guardian::alive() const
{
    if (m_socket < 0)
        return false;
    // A guardian that died closed its end: the socket then reports a hang-up at once.
    pollfd check{m_socket, 0, 0};
    if (::poll(&check, 1, 0) == 1 && (check.revents & (POLLHUP | POLLERR)))
        lose();
    return m_socket >= 0;
}

void Guardian::lose() const
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}
