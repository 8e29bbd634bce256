#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
namespace varnel::usb {
enum class IdentityKind { kChip, kBoard, kProbe };
enum class IdentityMode { kSerial, kBootloaderWithPort, kBootloaderWithoutPort, kNoSerialPort };
struct KnownIdentity {
  std::string_view name;
  IdentityKind kind;
  IdentityMode mode;
  std::string_view source;
};
std::optional<KnownIdentity> knownIdentity(std::uint16_t vendorId, std::uint16_t productId);
std::string_view kindName(IdentityKind);
std::string_view modeName(IdentityMode);
}  // namespace varnel::usb
