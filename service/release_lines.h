// SPDX-License-Identifier: MIT
#pragma once

#include <string>

class DeviceMap;

// What systemd runs after the service when it did not end by its own close sequence (the whole
// unit killed, the guardian with it): the port's device opened once more, only to clear the
// break and drop DTR and RTS, then closed. The kernel raises DTR and RTS as the device opens,
// for the microseconds until they are dropped again. The killed service's own stale lock file
// goes too.
//
// Only a device the service opened in this run is touched: the service leaves a record of its
// open in its runtime directory (the unit's RuntimeDirectory=) and removes it by its close
// sequence. Where that directory is given and holds no record (the service ended before it
// opened anything: a bad configuration, status 6), nothing is opened. Without a runtime
// directory (run by hand) the device is cleared as named.
//
// The port is read from its selector text, as the open reads it, and looked up in devices,
// which must not guess the platform's own port for an unset RS232_COM<n>: only a device the
// service was told about is touched. Nothing is opened for port 0, the loopback plug, an
// unmapped port, a device that isn't a character device, or one whose lock names another live
// process. Returns the exit status: 0 when the lines were cleared or there was nothing of the
// service's to clear, 1 (with a warning) when they could not be cleared, 2 for a port text
// that can't be read.
int releaseLines(const DeviceMap &devices, const std::string &portText,
                 const std::string &runtimeDirectory = {});

// The record of the service's open, in its runtime directory.
inline constexpr const char *kOpenedRecord = "port.opened";
