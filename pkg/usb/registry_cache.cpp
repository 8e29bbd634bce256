/*
 * Caches the registry and hands out a pointer into the cache, whose contents the next read
 * replaces or clears.
 */
#include "pkg/usb/registry_cache.hpp"

#include <utility>

#include "pkg/base/log.hpp"

namespace varnel::usb {

const platform::UsbRegistry* RegistryCache::get(bool old) {
  if (old || !readOnce_) {
    // Set before reading, so a failed first read is not retried until old is true.
    readOnce_ = true;
    Result<platform::UsbRegistry> read = read_();
    if (read.ok()) {
      last_ = std::move(read).value();
      failing_ = false;
    } else {
      last_.reset();
      if (!std::exchange(failing_, true)) {
        logLine("USB registry: " + read.error().message() +
                "; ports are described from their names alone");
      }
    }
  }
  return last_ ? &*last_ : nullptr;
}

}  // namespace varnel::usb
