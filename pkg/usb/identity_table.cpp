#include "pkg/usb/identity_table.hpp"
namespace varnel::usb {
std::optional<KnownIdentity> knownIdentity(std::uint16_t v, std::uint16_t p) {
  if (v == 0x10c4 && p == 0xea60)
    return KnownIdentity{"Silicon Labs CP210x", IdentityKind::kChip, IdentityMode::kSerial,
                         "usb.ids"};
  if (v == 0x2e8a && p == 0x0003)
    return KnownIdentity{"Raspberry Pi RP2040 in BOOTSEL", IdentityKind::kBoard,
                         IdentityMode::kBootloaderWithoutPort, "raspberrypi/usb-pid"};
  if (v == 0x1a86 && p == 0x7523)
    return KnownIdentity{"WCH CH340", IdentityKind::kChip, IdentityMode::kSerial, "usb.ids"};
  return std::nullopt;
}
std::string_view kindName(IdentityKind k) {
  return k == IdentityKind::kChip ? "chip" : k == IdentityKind::kBoard ? "board" : "probe";
}
std::string_view modeName(IdentityMode m) {
  switch (m) {
    case IdentityMode::kSerial:
      return "serial";
    case IdentityMode::kBootloaderWithPort:
      return "bootloader_with_port";
    case IdentityMode::kBootloaderWithoutPort:
      return "bootloader_without_port";
    case IdentityMode::kNoSerialPort:
      return "no_serial_port";
  }
  return {};
}
}  // namespace varnel::usb
