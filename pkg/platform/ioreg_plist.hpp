#pragma once

#include <string_view>

#include "pkg/base/result.hpp"
#include "pkg/platform/usb_registry.hpp"

namespace varnel::platform {

// The USB registry from the XML property list that
// `ioreg -a -r -c IOUSBHostDevice -l` prints: an array of one dictionary per
// USB device, each with its properties and, under IORegistryEntryChildren,
// the objects attached below it: interfaces, drivers, the devices behind a
// hub, and one IOSerialBSDClient per serial port, whose IOCalloutDevice and
// IODialinDevice are its cu. and tty. nodes.
//
// Every USB device object (IOUSBHostDevice, or IOUSBDevice before macOS
// 10.11), at the top or nested, is one UsbDevice, each locationID once, but
// hubs (bDeviceClass 9). A serial port's two nodes belong to its nearest
// device above, have the bInterfaceNumber of its nearest interface above and
// the class of the object it hangs off as their driver ("AppleUSBFTDI").
// Strings are the device's own, by the current key names or the older ones
// ("USB Serial Number"); a product's "/" reads "-", as in registry names.
// Output with nothing in it, ioreg's when nothing matched, is no device.
//
// Anything else than such a list (not XML, other shapes, an integer out of
// its field's range, elements nested deeper than kIoregMaxNesting) is an
// error that says what was wrong; nothing throws.
[[nodiscard]] Result<UsbRegistry> parseIoregDevices(std::string_view plist);

// How deep elements may nest: 64 levels of registry objects, each a
// dictionary inside its parent's array of children.
inline constexpr int kIoregMaxNesting = 128;

}  // namespace varnel::platform
