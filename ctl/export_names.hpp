#pragma once

// What the exports for ser2net and labgrid share: which ports go into the
// file, each one's name, the path that stays its own across replugs (and
// why that one), and its TCP port. Rules only: no process, no file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/device.hpp"
#include "pkg/base/result.hpp"

namespace varnel::ctl {

// The system whose nodes are exported: Linux names a port by udev's links,
// macOS by its cu. node.
enum class ExportSystem { kLinux, kMacOS };

// This build's system.
[[nodiscard]] ExportSystem thisExportSystem();

// Why a port is opened by the path it is.
enum class PathReason {
  kSerial,         // by-id: named by its serial number, wherever it is plugged
  kNoSerial,       // by-path: the device has no serial number
  kFactorySerial,  // by-path: its serial is a factory default that many devices share
  kSharedSerial,   // by-path: another device plugged in has the same serial
  kNoSerialLink,   // by-path: udev made no by-id link (or none that is safe to write)
  kMacNode,        // macOS: the cu. node, whose name the system derives from the device
  kNoStablePath,   // the node itself: no stable link is known
};

// One port of an export, decided once for both files.
struct ExportPort {
  std::string name{};  // unique within the file, [a-z0-9-] only
  std::string node{};  // the node to open: "/dev/ttyUSB0", "/dev/cu.usbserial-1420"
  std::string path{};  // what ser2net opens; also the port's stable key
  PathReason reason = PathReason::kNoStablePath;
  // The serial number when it names this device alone; none otherwise.
  std::optional<std::string> serial{};
  // bInterfaceNumber, for a device with several serial interfaces only.
  std::optional<int> interfaceNumber{};
  std::string byPathLink{};  // udev's by-path link, if it made one
  // Why the path is not the by-id link, for a comment line; empty when it is.
  std::string why{};
  int tcpPort = 0;  // base + slot; set by assignTcpPorts
};

// The comment said above a port opened by reason's path; empty for the
// by-id link and the macOS node. serial is named in it where it is plain
// letters, digits and "._:-".
[[nodiscard]] std::string pathComment(PathReason reason, std::string_view serial = {});

// The readable part of a name: the words of text lower-cased, each of its
// ASCII letters and digits only (other bytes, UTF-8 included, are dropped),
// joined by '-'; what is in parentheses, the words of skipWords
// (a manufacturer: "Silicon Labs") and words that say only "USB serial"
// ("usb", "uart", "bridge", ...) are left out; at most four words and 32
// characters. Empty when nothing is left.
[[nodiscard]] std::string nameSlug(std::string_view text, std::string_view skipWords = {});

// text with every run of bytes other than ASCII letters and digits as one
// '-', lower-cased, without a '-' at either end, at most 40 characters:
// "F4:12:FA:4F:9D:10" is "f4-12-fa-4f-9d-10", "1-6.2" is "1-6-2".
[[nodiscard]] std::string idSlug(std::string_view text);

// Whether a serial number is one its maker writes into every unit of a
// model, so that it tells no two apart: a CP210x's factory "0001", or
// nothing but zeros.
[[nodiscard]] bool isFactorySerial(std::uint16_t vendorId, std::string_view serial);

// Whether path may be written into either file as it is: an absolute path
// of ASCII letters, digits and "/._:+-" only (ser2net splits its
// connector at commas, and YAML and labgrid's template read more into
// others). udev writes bytes it cannot keep in a link's name as "\x20".
[[nodiscard]] bool isWritablePath(std::string_view path);

// FNV-1a, 32 bits, of text's bytes.
[[nodiscard]] std::uint32_t fnv1a32(std::string_view text);

inline constexpr int kTcpPortSlots = 1000;
inline constexpr int kDefaultTcpPortBase = 20000;

// Whether base + every slot is a TCP port: 1 to 65535 - 999.
[[nodiscard]] bool isTcpPortBase(long long base);

// Each port's TCP port: base plus the slot FNV-1a of its path picks among
// kTcpPortSlots; ports taken in the byte order of their paths, one that
// finds its slot taken takes the next free one (after the last, the
// first). So a port keeps its TCP port while others come and go, unless
// one of them collides with it. Fails with more ports than slots.
[[nodiscard]] Result<std::vector<ExportPort>> assignTcpPorts(std::vector<ExportPort> ports,
                                                             int base);

struct ExportPlan {
  std::vector<ExportPort> ports;  // in byte order of names
  // Nodes that would have been exported but whose every path holds bytes
  // that cannot be written (a macOS Bluetooth node's name with a space).
  std::vector<std::string> leftOut;
};

// The ports of devices (one per port: the cu./tty. twins together, as
// groupTwins makes them) that an export writes: those glob matches
// (matchesGlob), or with an empty glob every USB serial port (never a
// built-in or Bluetooth port, nor a UART of the machine's own); each
// named and its path chosen. Every device counts for what is shared: a
// serial two devices have, a device with several serial interfaces. No
// TCP port yet.
[[nodiscard]] ExportPlan exportPorts(const std::vector<Device>& devices, const std::string& glob,
                                     ExportSystem system);

}  // namespace varnel::ctl
