#pragma once

#include <string>
#include <string_view>

#include "pkg/base/result.hpp"
#include "pkg/platform/usb_registry.hpp"

// Linux's registry is sysfs: plain files and links under /sys that the
// kernel writes as it binds devices, and the links udev makes under
// /dev/serial. Reading them is plain POSIX, so this builds everywhere and
// takes its roots as parameters: tests give it a fixture tree, Linux's
// readUsbRegistry() gives it "/sys" and "/dev".
namespace varnel::platform {

// Whether sysRoot/class/tty/NAME is a serial port worth listing: its device
// is a USB serial port (its `device` link leads to a directory of the
// usb-serial or usb subsystem), or it is a Bluetooth RFCOMM port (rfcommN,
// virtual: no device link), or it has a device of any other bus (pnp,
// platform, serial-base, pci, amba) and its `type` is a UART's (not 0: the
// 8250 driver registers placeholder ports of type 0, PORT_UNKNOWN, that
// have no UART behind them). Virtual consoles and ptys have no device link
// and never count. Reads only sysfs links and attributes.
[[nodiscard]] bool isKernelSerialPortIn(const std::string& sysRoot, std::string_view name);

// The serial ports of sysRoot/class/tty that isKernelSerialPortIn keeps and
// that have a devRoot/NAME entry (looked at, never opened), each with its
// USB device, interface and driver, and the links of devRoot/serial/by-id
// and by-path that lead to it; and every USB device of sysRoot/bus/usb/devices
// but hubs, in byte order of location. An entry that cannot be read is left
// out, or its fact absent, and the rest is read on: a single odd device never
// hides the others. No sysRoot/class/tty is an empty registry (no sysfs, or
// no tty layer). The error: the list of ports could not be read, or the
// process ran out of descriptors or memory while reading, so that what it
// read would be missing ports or facts that are there.
[[nodiscard]] Result<UsbRegistry> readSysfsRegistry(const std::string& sysRoot,
                                                    const std::string& devRoot);

}  // namespace varnel::platform
