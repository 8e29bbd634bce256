#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.hpp"

namespace varnel::platform {

// One USB device as the system's registry holds it: copies of what the
// device told the host when it was plugged in. Reading them never touches
// the device.
struct UsbDevice {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Absent where the device has no such string descriptor; never empty.
  std::optional<std::string> serial;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  // Where it is plugged in, unique on the machine while it stays plugged:
  // Linux its sysfs name ("1-6.2": bus, then port path), macOS its
  // locationID in hex ("0x14200000").
  std::string location;

  friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

// One serial node the registry ties to what is behind it.
struct RegistryNode {
  std::string path;                    // "/dev/ttyUSB0", "/dev/cu.usbserial-0001"
  std::optional<std::size_t> device;   // index into UsbRegistry::devices; none: no USB device
  std::optional<int> interfaceNumber;  // bInterfaceNumber of its USB interface
  std::optional<std::string> driver;   // "ftdi_sio", "cdc_acm"; macOS "AppleUSBFTDI"
  // Linux: the links of /dev/serial/by-id and /dev/serial/by-path that lead
  // to it, as udev made them, in byte order; macOS: none.
  std::vector<std::string> stablePaths;

  friend bool operator==(const RegistryNode&, const RegistryNode&) = default;
};

struct UsbRegistry {
  // Every USB device but hubs and root hubs, with a serial node or not.
  std::vector<UsbDevice> devices;
  // In byte order of path, each path once.
  std::vector<RegistryNode> nodes;

  friend bool operator==(const UsbRegistry&, const UsbRegistry&) = default;
};

// This machine's registry, without opening any device node. Linux reads
// /sys and /dev/serial; macOS runs ioreg, killed after two seconds. The
// error says why it could not be read.
[[nodiscard]] Result<UsbRegistry> readUsbRegistry();

// Whether /dev/NAME is a serial port of the kernel's that is worth listing
// beside the cu./tty. nodes: Linux decides from /sys/class/tty/NAME (a USB
// serial port, a Bluetooth RFCOMM port, or a port with a real UART behind
// it); macOS never (its ports are the cu./tty. nodes). Never opens the node.
[[nodiscard]] bool isKernelSerialPort(std::string_view name);

}  // namespace varnel::platform
