/*
 * Runs the sysfs registry code on the live /sys and /dev, afresh each call.
 */
#include "pkg/platform/sysfs_registry.hpp"
#include "pkg/platform/usb_registry.hpp"

namespace varnel::platform {

Result<UsbRegistry> readUsbRegistry() { return readSysfsRegistry("/sys", "/dev"); }

// Pass "ttyUSB0", not "/dev/ttyUSB0": a name containing a slash gives false.
bool isKernelSerialPort(std::string_view name) { return isKernelSerialPortIn("/sys", name); }

}  // namespace varnel::platform
