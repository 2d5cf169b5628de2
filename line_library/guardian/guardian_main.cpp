// SPDX-License-Identifier: MIT
// The guardian: a small process the panel starts before it opens any port. It holds a
// duplicate of each open device's descriptor and, should the panel vanish without a word
// (SIGKILL, the out-of-memory killer), clears the break and drops DTR and RTS on them before it
// lets them go: the kernel drops DTR and RTS at the last close, but not every driver clears the
// break (ftdi_sio doesn't). It sleeps in recvmsg() until the panel speaks.
#include "clear_lines.h"
#include "guardian_protocol.h"

#include <cerrno>
#include <csignal>
#include <map>
#include <unistd.h>

namespace {

using namespace GuardianProtocol;

void answer(Operation operation, int32_t device)
{
    const Message message{operation, device};
    ::send(kDescriptor, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

int main()
{
    // Only its end of the socket pair (and standard error): nothing the panel had open without
    // close-on-exec keeps living here.
    if (::close_range(kDescriptor + 1, ~0U, 0) != 0) {
        // Kernels before 5.9: one at a time. A descriptor kept here by mistake would keep a
        // network connection or a device of the panel's open after the panel has gone.
        const long last = ::sysconf(_SC_OPEN_MAX);
        for (long descriptor = kDescriptor + 1; descriptor < last; ++descriptor)
            ::close(int(descriptor));
    }
    // Out of the terminal's session: Ctrl+C and a closed terminal are for the panel, which
    // then says goodbye; this process must outlive it if it dies instead.
    ::setsid();
    ::signal(SIGPIPE, SIG_IGN);

    std::map<int32_t, int> held;
    for (;;) {
        Packet packet;
        const ssize_t received = ::recvmsg(kDescriptor, &packet.header, MSG_CMSG_CLOEXEC);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break; // the panel's end is gone
        const int passed = packet.passed();
        const Message &message = packet.message;
        if (!packet.whole(received)) {
            // Something went missing on the way: nothing to act on, and no reason to clear.
            if (passed >= 0)
                ::close(passed);
            if (received == ssize_t(sizeof message) && message.operation == Hold)
                answer(NotHeld, message.device);
            continue;
        }
        switch (message.operation) {
        case Hold:
            if (passed < 0) {
                answer(NotHeld, message.device);
                break;
            }
            if (const auto old = held.find(message.device); old != held.end())
                ::close(old->second);
            held[message.device] = passed;
            answer(Held, message.device);
            break;
        case Release:
            if (const auto found = held.find(message.device); found != held.end()) {
                ::close(found->second);
                held.erase(found);
            }
            answer(Released, message.device);
            break;
        case Detach:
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
    // The panel went without a word.
    for (const auto &[device, descriptor] : held) {
        clearLinesNow(descriptor);
        ::close(descriptor);
    }
    return 0;
}
