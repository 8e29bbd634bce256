// The macOS USB registry read from ioreg's property list: any bytes give a
// registry or an error, never a crash, an exception or a stack overflow
// (the nesting bound), and a registry keeps its promises: nodes in byte
// order, each path once, each pointing at a device that is there; devices
// each at their own location, written "0x" and eight lower-case hex digits;
// strings absent rather than empty; no "/" in a product.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "pkg/platform/ioreg_plist.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "ioreg_plist_fuzz: %s\n[%.*s]\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

bool isLocation(const std::string& location) {
  if (location.size() != 10 || location.compare(0, 2, "0x") != 0) return false;
  for (std::size_t i = 2; i < location.size(); ++i) {
    const char c = location[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void check(const varnel::platform::UsbRegistry& registry, std::string_view input) {
  std::set<std::string> locations;
  for (const auto& device : registry.devices) {
    if (!isLocation(device.location)) fail("a location not written 0x%08x", input);
    if (!locations.insert(device.location).second) fail("two devices at one location", input);
    for (const auto* text : {&device.serial, &device.manufacturer, &device.product}) {
      if (*text && (*text)->empty()) fail("an empty string instead of none", input);
    }
    if (device.product && device.product->find('/') != std::string::npos) {
      fail("a product with a slash", input);
    }
  }
  for (std::size_t i = 0; i < registry.nodes.size(); ++i) {
    const auto& node = registry.nodes[i];
    if (i > 0 && !(registry.nodes[i - 1].path < node.path)) fail("nodes out of order", input);
    if (node.path.empty()) fail("a node without a path", input);
    if (node.device && *node.device >= registry.devices.size()) fail("a dangling device", input);
    if (node.interfaceNumber && (*node.interfaceNumber < 0 || *node.interfaceNumber > 255)) {
      fail("an interface number out of range", input);
    }
    if (node.driver && node.driver->empty()) fail("an empty driver", input);
    if (!node.stablePaths.empty()) fail("stable paths on macOS", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto registry = varnel::platform::parseIoregDevices(input);
  if (!registry.ok()) {
    if (registry.error().message().empty()) fail("an error without a message", input);
    return 0;
  }
  check(registry.value(), input);
  return 0;
}
