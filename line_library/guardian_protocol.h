// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// What the panel and its guardian say to each other over their socket pair (SOCK_SEQPACKET,
// one message per packet). A device is named by the panel's own descriptor for it.
namespace GuardianProtocol {

enum Operation : char {
    Hold = 'H',    // the guardian takes a duplicate of the device (passed with SCM_RIGHTS)
    Release = 'R', // it closes its duplicate, then answers Released
    Released = 'r',
    Goodbye = 'B', // the panel ends normally: close everything, touch no line
};

struct Message {
    Operation operation;
    int32_t device;
};

// The guardian's end of the socket pair, as the panel hands it over.
inline constexpr int kDescriptor = 3;

} // namespace GuardianProtocol
