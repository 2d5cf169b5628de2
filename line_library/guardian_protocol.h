// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>
#include <sys/socket.h>

// What the panel and its guardian say to each other over their socket pair (SOCK_SEQPACKET,
// one message per packet). A device is named by the panel's own descriptor for it. The guardian
// clears the lines only when the panel's end closes without a Goodbye or a Detach: every
// message it can't make sense of is dropped, never taken for the panel's death.
namespace GuardianProtocol {

enum Operation : char {
    Hold = 'H', // take a duplicate of the device (passed with SCM_RIGHTS); answered Held or
    Held = 'h', // NotHeld, when no descriptor came with it
    NotHeld = 'n',
    Release = 'R', // close the duplicate, then answer Released
    Released = 'r',
    Detach = 'D',  // the panel lives on unguarded (the guardian did not answer in time): close
                   // everything, touch no line, and end
    Goodbye = 'B', // the panel ends normally: the same
};

struct Message {
    Operation operation;
    int32_t device;
};

// The guardian's end of the socket pair, as the panel hands it over.
inline constexpr int kDescriptor = 3;

// One message with room for one passed descriptor, set up for sendmsg() or recvmsg().
struct Packet {
    Message message{};
    iovec data{&message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};

    Packet()
    {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    Packet(Operation operation, int32_t device) : Packet() { message = {operation, device}; }
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;

    // Sends this descriptor with the message; without a call, none goes.
    void pass(int descriptor)
    {
        cmsghdr *c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    }
    void passNothing() { header.msg_control = nullptr, header.msg_controllen = 0; }

    // The descriptor that came with a received message, -1 when none did.
    int passed()
    {
        int descriptor = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&descriptor, CMSG_DATA(c), sizeof descriptor);
        }
        return descriptor;
    }
    // Whether a received packet was a whole message with all its control data.
    bool whole(ssize_t received) const
    {
        return received == ssize_t(sizeof message) && !(header.msg_flags & MSG_CTRUNC);
    }
};

} // namespace GuardianProtocol
