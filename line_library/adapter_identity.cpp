// SPDX-License-Identifier: MIT
#include "adapter_identity.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string firstLine(const fs::path &file)
{
    // A missing or unreadable file gives an empty string, so an adapter without a serial file
    // reads as one with no serial number.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

bool AdapterIdentity::sameAdapter(const AdapterIdentity &other) const
{
    // An unknown identity matches nothing, not even another unknown one.
    if (!known() || vendor != other.vendor || product != other.product)
        return false;
    if (!serial.empty() && !other.serial.empty())
        return serial == other.serial;
    // Here at least one serial is empty: they match only if both are empty and on the same port,
    // so an adapter with a serial never matches one without.
    return serial.empty() && other.serial.empty() && usbPort == other.usbPort;
}

AdapterDirectory::AdapterDirectory(std::string sysRoot, std::string devRoot)
    : m_sysRoot(std::move(sysRoot)), m_devRoot(std::move(devRoot))
{}

AdapterIdentity AdapterDirectory::identify(const std::string &device) const
{
    std::error_code error;
    // Symlinks are followed to the node, so the tty name is the node's own; a path that is not
    // there gives an unknown identity.
    const fs::path node = fs::canonical(device, error);
    if (error)
        return {};
    return identifyTty(node.filename().string());
}

AdapterIdentity AdapterDirectory::identifyTty(const std::string &name) const
{
    // /sys/class/tty/<name> leads into the device tree; the USB device is the nearest
    // directory above it that has a vendor id.
    std::error_code error;
    const fs::path root = fs::canonical(m_sysRoot, error);
    fs::path at = fs::canonical(fs::path(m_sysRoot) / "class" / "tty" / name, error);
    if (error)
        return {};
    // Walks up one directory at a time, stopping at the sysfs root or the filesystem root, so a
    // tty with no USB device above it gives an unknown identity.
    for (; at != root && at.has_relative_path(); at = at.parent_path()) {
        if (fs::exists(at / "idVendor", error)) {
            // The directory's own name is the USB port, as "1-1.2".
            return {firstLine(at / "idVendor"), firstLine(at / "idProduct"),
                    firstLine(at / "serial"), at.filename().string()};
        }
    }
    return {};
}

std::string AdapterDirectory::find(const AdapterIdentity &identity) const
{
    std::error_code error;
    // If the tty class can't be read, the iterator starts at its end and nothing is found.
    for (const fs::directory_entry &tty :
         fs::directory_iterator(fs::path(m_sysRoot) / "class" / "tty", error)) {
        const std::string name = tty.path().filename().string();
        // The first matching tty wins, and its node is taken to have the same name under the /dev
        // root.
        if (identity.sameAdapter(identifyTty(name)))
            return (fs::path(m_devRoot) / name).string();
    }
    return {};
}
