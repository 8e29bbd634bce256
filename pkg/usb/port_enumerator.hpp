#pragma once

#include <string>
#include <vector>

#include "pkg/base/error.hpp"
#include "pkg/base/result.hpp"

namespace varnel::usb {

inline constexpr const char* kDeviceDirectory = "/dev";

// The serial device nodes of deviceDir: the absolute paths (deviceDir + "/" +
// name) of its direct entries that are not directories and whose names match
// ^(cu|tty)\..* (case-sensitive), in ascending byte order of the names. An
// entry that vanishes while it is inspected is left out (see
// platform::forEachDirEntry). A directory that cannot be opened or read fails
// the whole listing, with a message naming the step, the path and the
// system's reason: "open /dev: permission denied".
Result<std::vector<std::string>> listSerialNodes(const std::string& deviceDir);

// The serial nodes of deviceDir worth listing with their facts: those of
// listSerialNodes, and the kernel's serial ports the system names by other
// names (Linux: /dev/ttyUSB0, /dev/ttyACM0, a real UART's /dev/ttyS0; see
// platform::isKernelSerialPort), in ascending byte order, each once. Fails
// as listSerialNodes does.
Result<std::vector<std::string>> listPortNodes(const std::string& deviceDir);

// The error of anything that fails while listing the serial ports, the port
// scan and the node facts alike: "获取串口列表失败: " + cause.
[[nodiscard]] Error portListingFailure(Error cause);

}  // namespace varnel::usb
