// SPDX-License-Identifier: MIT
#include "failure_text.h"

namespace {

// Paths up to this many bytes are shown whole; longer ones are cut in the middle by shortenedPath.
constexpr size_t kLongestPath = 60;

std::string remedy(LineFailure kind, int16_t port)
{
    // The environment variable that names the port's device, e.g. port 2 gives RS232_COM2.
    const std::string variable = "RS232_COM" + std::to_string(port);
    switch (kind) {
    case LineFailure::Missing:
        return "Check that the device is plugged in and that " + variable + " names it.";
    case LineFailure::NoPermission:
        return "Add your user to the dialout group (sudo usermod -aG dialout $USER), then log "
               "in again.";
    case LineFailure::InUse:
        return "Close the other program, or choose another port.";
    case LineFailure::StaleLock:
        return "Remove that file as root.";
    case LineFailure::NotASerialPort:
        return "Set " + variable + " to a serial device.";
    case LineFailure::NoModemLines:
        return "Use a serial port or a USB serial adapter with modem lines.";
    case LineFailure::Unplugged:
        return "Waiting for it to come back.";
    case LineFailure::None:
    case LineFailure::RefusedSetting:
    case LineFailure::Other:
        break;
    }
    // Kinds with no usual remedy give an empty string, which failureText takes as nothing to add.
    return {};
}

} // namespace

std::string shortenedPath(const std::string &path)
{
    if (path.size() <= kLongestPath)
        return path;
    // Each end keeps 29 bytes: a 75-byte path becomes its first 29, the ellipsis, and its last 29.
    const size_t keep = (kLongestPath - 1) / 2;
    return path.substr(0, keep) + "…" + path.substr(path.size() - keep);
}

std::string failureText(int16_t port, const std::string &device, const std::string &node,
                        const DeviceStatus &status)
{
    std::string text = "COM" + std::to_string(port);
    if (!device.empty()) {
        text += " (" + shortenedPath(device);
        if (!node.empty() && node != device)
            text += ", opened as " + shortenedPath(node);
        text += ")";
    }
    text += ": ";
    // The detail leads and the system's words follow in parentheses; either one alone is used as
    // it is.
    if (status.detail.empty())
        text += status.words;
    else if (status.words.empty())
        text += status.detail;
    else
        text += status.detail + " (" + status.words + ")";
    // The remedy follows as its own sentence after a full stop.
    if (const std::string cure = remedy(status.kind, port); !cure.empty())
        text += ". " + cure;
    return text;
}
