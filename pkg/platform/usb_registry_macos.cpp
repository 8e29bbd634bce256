#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/platform/bounded_command.hpp"
#include "pkg/platform/ioreg_plist.hpp"
#include "pkg/platform/usb_registry.hpp"

namespace varnel::platform {
namespace {

// ioreg reads the registry without opening any device: -r -c roots the
// output at every IOUSBHostDevice, -l adds their properties, -a prints it
// all as one XML property list.
constexpr const char* kIoreg = "/usr/sbin/ioreg";
constexpr std::int64_t kIoregDeadlineMillis = 2000;
constexpr std::size_t kIoregOutputCap = 2 * 1024 * 1024;

}  // namespace

Result<UsbRegistry> readUsbRegistry() {
  auto output = runBounded(kIoreg, {"-a", "-r", "-c", "IOUSBHostDevice", "-l"},
                           kIoregDeadlineMillis, kIoregOutputCap);
  if (!output.ok()) return output.error();
  return parseIoregDevices(output.value());
}

// The ports of macOS are its cu. and tty. nodes, listed as such.
bool isKernelSerialPort(std::string_view) { return false; }

}  // namespace varnel::platform
