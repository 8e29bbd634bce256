#pragma once

#include <functional>
#include <optional>

#include "pkg/base/result.hpp"
#include "pkg/platform/usb_registry.hpp"

namespace varnel::usb {

// The system's registry as last read, read again only when the devices may
// have changed: on a Mac a read runs ioreg, too costly for every refresh of
// the holders, and nothing but a device's coming or going changes it. Used
// by the one thread that collects the node facts.
class RegistryCache {
 public:
  using Read = std::function<Result<platform::UsbRegistry>()>;

  explicit RegistryCache(Read read) : read_(std::move(read)) {}

  // The registry, read again when old is true or it was never read; nullptr
  // while it cannot be read. A failure is logged once, and again only after
  // a read has worked.
  [[nodiscard]] const platform::UsbRegistry* get(bool old);

 private:
  Read read_;
  std::optional<platform::UsbRegistry> last_;
  bool readOnce_ = false;
  bool failing_ = false;
};

}  // namespace varnel::usb
