// SPDX-License-Identifier: MIT
// The guardian: a small process the panel starts before it opens any port. It holds a
// duplicate of each open device's descriptor and, should the panel vanish without saying
// goodbye (SIGKILL, the out-of-memory killer), clears the break and drops DTR and RTS on them
// before it lets them go: the kernel drops DTR and RTS at the last close, but not every driver
// clears the break (ftdi_sio doesn't). It sleeps in recvmsg() until the panel speaks.
#include "clear_lines.h"
#include "guardian_protocol.h"

#include <cerrno>
#include <csignal>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace GuardianProtocol;

// Receives one message; a descriptor passed with it lands in passed. False when the panel's
// end is gone.
bool receive(Message &message, int &passed)
{
    passed = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec data{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received;
    do {
        received = ::recvmsg(kDescriptor, &header, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received != ssize_t(sizeof message))
        return false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            __builtin_memcpy(&passed, CMSG_DATA(c), sizeof passed);
    }
    return true;
}

} // namespace

int main()
{
    // Out of the terminal's session: Ctrl+C and a closed terminal are for the panel, which
    // then says goodbye; this process must outlive it if it dies instead.
    ::setsid();
    ::signal(SIGPIPE, SIG_IGN);

    std::map<int32_t, int> held;
    Message message{};
    int passed = -1;
    while (receive(message, passed)) {
        switch (message.operation) {
        case Hold:
            if (passed >= 0) {
                if (const auto old = held.find(message.device); old != held.end())
                    ::close(old->second);
                held[message.device] = passed;
            }
            break;
        case Release: {
            if (const auto found = held.find(message.device); found != held.end()) {
                ::close(found->second);
                held.erase(found);
            }
            const Message answer{Released, message.device};
            ::send(kDescriptor, &answer, sizeof answer, MSG_NOSIGNAL);
            break;
        }
        case Goodbye:
            for (const auto &[device, descriptor] : held)
                ::close(descriptor);
            return 0;
        default:
            if (passed >= 0)
                ::close(passed);
            break;
        }
    }
    // The panel went without a goodbye.
    for (const auto &[device, descriptor] : held) {
        clearLinesNow(descriptor);
        ::close(descriptor);
    }
    return 0;
}
