#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::usb {

// What a device is, told by its VID:PID alone, from the table of known USB
// identities (usb_identities.tsv, compiled in). The mode says whether a serial
// node is to be expected of it, so that a device without one can be told
// apart from one whose driver is missing.
enum class IdentityKind {
  kChip,   // a USB-to-serial bridge: the board behind it is unknown
  kBoard,  // a board, or a board's chip running its bootloader
  kProbe,  // a debug probe or programmer
};
enum class IdentityMode {
  kSerial,                 // a serial node is expected
  kBootloaderWithPort,     // a bootloader that makes its own serial node
  kBootloaderWithoutPort,  // a bootloader without one: a drive, DFU, HID
  kNoSerialPort,           // never makes a serial node
};

struct KnownIdentity {
  std::string_view name;  // "Silicon Labs CP210x"
  IdentityKind kind;
  IdentityMode mode;
  std::string_view source;  // "usb.ids", "raspberrypi/usb-pid"

  friend bool operator==(const KnownIdentity&, const KnownIdentity&) = default;
};

// The table's row for this device: its exact VID:PID, else its vendor's row;
// nullopt if none.
[[nodiscard]] std::optional<KnownIdentity> knownIdentity(std::uint16_t vendorId,
                                                         std::uint16_t productId);

[[nodiscard]] std::string_view kindName(IdentityKind);  // "chip", "board", "probe"
[[nodiscard]] std::string_view modeName(IdentityMode);  // "serial", "bootloader_with_port", ...

// Reading the table's text, which the service does once; the unit test reads
// the compiled-in text the same way and fails on any fault the service would
// skip.
struct IdentityRow {
  std::uint16_t vendorId = 0;
  std::optional<std::uint16_t> productId;  // none: the vendor's row, "303a:*"
  KnownIdentity identity;
};
struct IdentityLineFault {
  std::size_t line = 0;  // from 1
  std::string reason;    // "5 columns expected, found 4"
};
struct IdentityRows {
  // By vendor id, each vendor's exact rows by product id, then its own row.
  std::vector<IdentityRow> rows;
  // A line that is no row, or repeats an earlier row's VID:PID, is skipped.
  std::vector<IdentityLineFault> faults;
};

// Rows are lines of five tab-separated columns: vid:pid (lower-case hex, or
// vid:* for the vendor's row), name, kind, mode, source. Empty lines and lines
// starting with '#' are comments. The rows' texts point into text.
[[nodiscard]] IdentityRows parseIdentityRows(std::string_view text);

// The text of usb_identities.tsv as the build compiled it in.
[[nodiscard]] std::string_view embeddedIdentityText();

}  // namespace varnel::usb
