// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Which USB serial adapter a device is: its vendor, product and serial number, and the USB
// port (the physical socket) it is plugged into.
struct AdapterIdentity {
    std::string vendor;
    std::string product;
    std::string serial;  // empty when the adapter has none
    std::string usbPort; // the USB device's path, as "1-1.2"

    bool known() const { return !vendor.empty(); }
    // The same adapter: same vendor and product, and the same serial number, or where either
    // has none (two identical adapters can't be told apart otherwise) the same USB port.
    bool sameAdapter(const AdapterIdentity &other) const;
};

// Tells adapters by what the kernel shows of them in sysfs, which needs no udev daemon and
// opens no device. The roots are for tests, which lay out a sysfs and a /dev of their own.
class AdapterDirectory {
public:
    AdapterDirectory() : AdapterDirectory("/sys", "/dev") {}
    AdapterDirectory(std::string sysRoot, std::string devRoot);

    // The adapter behind a device path (followed to its node); unknown for a device that is
    // not a USB adapter, or not there.
    AdapterIdentity identify(const std::string &device) const;
    // The device node of the tty that is this adapter now, whatever its name; empty if none.
    std::string find(const AdapterIdentity &identity) const;

private:
    AdapterIdentity identifyTty(const std::string &name) const;

    std::string m_sysRoot;
    std::string m_devRoot;
};
