// SPDX-License-Identifier: MIT
#pragma once

#include <string>

class DeviceMap;

// What systemd runs after the service when it did not end by its own close sequence (the whole
// unit killed, the guardian with it): the port's device opened once more, only to clear the
// break and drop DTR and RTS, then closed. The kernel raises DTR and RTS as the device opens,
// for the microseconds until they are dropped again. The killed service's own stale lock file
// goes too. The port is read from its selector text, as the open would read it; the loopback
// plug and an unmapped port need nothing. Returns the exit status.
int releaseLines(const DeviceMap &devices, const std::string &portText);
