#include "pkg/platform/sysfs_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "pkg/base/unique_fd.hpp"
#include "pkg/platform/dir_entries.hpp"

namespace varnel::platform {

namespace {

// A sysfs attribute is at most a page (Documentation/filesystems/sysfs.rst);
// anything longer is not one, and is cut there.
constexpr std::size_t kAttributeCap = 4096;
// Far more than the deepest USB topology (a bus, seven tiers of hubs, an
// interface, a port): a walk up from a tty's device never runs away.
constexpr int kMaxWalkDepth = 16;

// Reads links and attributes, and remembers when a read failed because the
// process ran short of descriptors or memory: then nothing said about the
// entry, and the registry read on would be missing facts that are there.
class Reader {
 public:
  // The text of the link at path; nullopt when there is none or it is no link.
  std::optional<std::string> linkText(const std::string& path) {
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0) {
      note(path, errno);
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) == sizeof buffer) return std::nullopt;  // cut short
    return std::string(buffer, static_cast<std::size_t>(length));
  }

  // The text of the attribute at path without its trailing newline, at most
  // kAttributeCap bytes; nullopt when it cannot be read. Opened without
  // blocking and never as a controlling terminal, whatever sits there.
  std::optional<std::string> attribute(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
      note(path, errno);
      return std::nullopt;
    }
    std::string text(kAttributeCap, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
      const std::size_t wanted = text.size() - filled;
      const ssize_t got = ::read(fd.get(), text.data() + filled, wanted);
      if (got < 0) {
        if (errno == EINTR) continue;
        note(path, errno);
        return std::nullopt;
      }
      filled += static_cast<std::size_t>(got);
      // Short of what was asked is the end: sysfs hands an attribute over
      // whole in the first read, a regular file all it has. Saves the read
      // that would return 0, a third of the calls per attribute.
      if (static_cast<std::size_t>(got) < wanted) break;
    }
    text.resize(filled);
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }

  // An attribute that holds a string descriptor: an empty one is none.
  std::optional<std::string> descriptor(const std::string& path) {
    auto text = attribute(path);
    if (text && text->empty()) return std::nullopt;
    return text;
  }

  // Whether anything is at path, links not followed.
  bool exists(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    note(path, errno);
    return false;
  }

  // The first read that failed for want of descriptors or memory, or none.
  [[nodiscard]] const Error& shortage() const { return shortage_; }
  void note(const std::string& path, int errnum) {
    const bool short_ = errnum == EMFILE || errnum == ENFILE || errnum == ENOMEM;
    if (short_ && !shortage_) shortage_ = Error::fromErrno("read " + path, errnum);
  }

 private:
  Error shortage_;
};

std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Where a link's text leads, spelled out from the directory it sits in.
// Taken as the text reads, with nothing looked up: sysfs links are relative
// and lead through real directories only, and the links udev makes in
// /dev/serial ("../../ttyUSB0") are read the way udevadm compares them.
std::string resolvedLink(const std::string& linkPath, const std::string& text) {
  std::string path = (std::filesystem::path(parentOf(linkPath)) / text).lexically_normal().string();
  // A walk ending in ".." leaves a trailing slash ("a/b/.." is "a/").
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

template <class T>
std::optional<T> parsed(const std::optional<std::string>& text, int base) {
  if (!text || text->empty()) return std::nullopt;
  T value{};
  const char* end = text->data() + text->size();
  const auto [stop, failure] = std::from_chars(text->data(), end, value, base);
  if (failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// A root hub is named for its bus ("usb1"); its ports' devices for the bus
// and the port path ("1-6.2"), and interfaces add ":config.interface".
bool isRootHubName(std::string_view name) {
  if (!name.starts_with("usb") || name.size() == 3) return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct TtyPort {
  bool listed = false;
  // The tty's device directory, spelled out under sysRoot; none for a port
  // with no device, or whose USB identity is not looked for.
  std::optional<std::string> deviceDir;
};

// See isKernelSerialPortIn. With wantDevice, also where the device link of a
// port that counts leads.
TtyPort examineTty(Reader& reader, const std::string& sysRoot, std::string_view name,
                   bool wantDevice) {
  TtyPort port;
  if (!isPlainName(name)) return port;
  const std::string tty = sysRoot + "/class/tty/" + std::string(name);
  // An RFCOMM port's device, when it has one, is the host's Bluetooth radio
  // (net/bluetooth/rfcomm/tty.c), not what is on the other end: no identity.
  if (name.starts_with("rfcomm")) {
    port.listed = reader.exists(tty);
    return port;
  }
  const std::optional<std::string> deviceText = reader.linkText(tty + "/device");
  if (!deviceText) return port;  // virtual: consoles, ptys, ttyprintk
  const std::optional<std::string> subsystem = reader.linkText(tty + "/device/subsystem");
  const std::string_view bus = subsystem ? baseName(*subsystem) : std::string_view();
  if (bus == "usb-serial" || bus == "usb") {
    port.listed = true;
  } else {
    // serial_core's type attribute is the port's PORT_ value: 0 is
    // PORT_UNKNOWN, a slot the 8250 driver registers with nothing found
    // there (nr_uarts, 4 by default); opening one fails with EIO.
    const auto type = parsed<long>(reader.attribute(tty + "/type"), 10);
    port.listed = type && *type != 0;
  }
  if (!port.listed || !wantDevice) return port;
  // class/tty/NAME is a link to the tty's own directory; on kernels that
  // made it a directory (CONFIG_SYSFS_DEPRECATED) it is that directory.
  const std::optional<std::string> ttyText = reader.linkText(tty);
  const std::string ttyDir = ttyText ? resolvedLink(tty, *ttyText) : tty;
  port.deviceDir = resolvedLink(ttyDir + "/device", *deviceText);
  return port;
}

// What a tty's device directory is part of, found walking up: the first
// directory with bInterfaceNumber is its USB interface, and the interface's
// parent its USB device (the USB core makes every interface a child of its
// device). A usb-serial port's device is the port, under the interface; a
// CDC ACM port's is the interface itself. A tty under no interface is tied
// to the first directory with idVendor, if any.
struct UsbTie {
  std::optional<std::string> deviceDir;
  std::optional<int> interfaceNumber;
  std::optional<std::string> driver;
};

UsbTie walkToUsbDevice(Reader& reader, const std::string& devicesRoot, std::string dir) {
  UsbTie tie;
  const auto isDevice = [&](const std::string& at) {
    if (::access((at + "/idVendor").c_str(), F_OK) == 0) return true;
    reader.note(at, errno);
    return false;
  };
  for (int depth = 0; depth < kMaxWalkDepth; ++depth) {
    if (dir.size() <= devicesRoot.size() + 1 || !dir.starts_with(devicesRoot) ||
        dir[devicesRoot.size()] != '/') {
      break;
    }
    if (auto number = reader.attribute(dir + "/bInterfaceNumber")) {
      tie.interfaceNumber = parsed<int>(number, 16);  // "%02x"
      if (auto driver = reader.linkText(dir + "/driver")) {
        tie.driver = std::string(baseName(*driver));
      }
      if (std::string device = parentOf(dir); isDevice(device)) tie.deviceDir = std::move(device);
      break;
    }
    if (isDevice(dir)) {
      tie.deviceDir = dir;
      break;
    }
    dir = parentOf(dir);
  }
  return tie;
}

// A USB device's facts from its directory; nullopt when its ids cannot be read.
std::optional<UsbDevice> readUsbDevice(Reader& reader, const std::string& dir) {
  const auto vendor = parsed<std::uint16_t>(reader.attribute(dir + "/idVendor"), 16);
  const auto product = parsed<std::uint16_t>(reader.attribute(dir + "/idProduct"), 16);
  if (!vendor || !product) return std::nullopt;
  UsbDevice device;
  device.vendorId = *vendor;
  device.productId = *product;
  device.serial = reader.descriptor(dir + "/serial");
  device.manufacturer = reader.descriptor(dir + "/manufacturer");
  device.product = reader.descriptor(dir + "/product");
  device.location = std::string(baseName(dir));
  return device;
}

// The names of the entries of dir; an empty list when it cannot be read.
std::vector<std::string> entryNames(Reader& reader, const std::string& dir, Error* failure) {
  std::vector<std::string> names;
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    const int errnum = errno;
    reader.note(dir, errnum);
    if (failure != nullptr && errnum != ENOENT) *failure = Error::fromErrno("read " + dir, errnum);
    return names;
  }
  Error listing =
      forEachDirEntry(fd.get(), [&](std::string_view name, bool) { names.emplace_back(name); });
  if (listing && failure != nullptr) *failure = Error::wrap("read " + dir + ": ", listing);
  return names;
}

// Every USB device but hubs, by location.
std::map<std::string, UsbDevice> readUsbDevices(Reader& reader, const std::string& sysRoot) {
  std::map<std::string, UsbDevice> devices;
  const std::string bus = sysRoot + "/bus/usb/devices";
  for (const std::string& name : entryNames(reader, bus, nullptr)) {
    if (name.find(':') != std::string::npos || isRootHubName(name)) continue;  // interfaces
    const std::string dir = bus + "/" + name;
    if (reader.attribute(dir + "/bDeviceClass") == "09") continue;  // a hub
    if (auto device = readUsbDevice(reader, dir)) devices.emplace(name, std::move(*device));
  }
  return devices;
}

// The links of devRoot/serial/by-id and by-path, by where they lead.
std::map<std::string, std::vector<std::string>> readStablePaths(Reader& reader,
                                                                const std::string& devRoot) {
  std::map<std::string, std::vector<std::string>> byTarget;
  for (const char* kind : {"/serial/by-id", "/serial/by-path"}) {
    const std::string dir = devRoot + kind;
    for (const std::string& name : entryNames(reader, dir, nullptr)) {
      const std::string link = dir + "/" + name;
      if (auto text = reader.linkText(link)) byTarget[resolvedLink(link, *text)].push_back(link);
    }
  }
  return byTarget;
}

}  // namespace

bool isKernelSerialPortIn(const std::string& sysRoot, std::string_view name) {
  Reader reader;
  return examineTty(reader, sysRoot, name, false).listed;
}

Result<UsbRegistry> readSysfsRegistry(const std::string& sysRoot, const std::string& devRoot) {
  Reader reader;
  Error failure;
  std::vector<std::string> names = entryNames(reader, sysRoot + "/class/tty", &failure);
  if (failure) return failure;
  std::sort(names.begin(), names.end());

  struct Found {
    std::string path;
    TtyPort port;
  };
  std::vector<Found> found;
  for (const std::string& name : names) {
    TtyPort port = examineTty(reader, sysRoot, name, true);
    if (!port.listed) continue;
    std::string path = devRoot + "/" + name;
    if (!reader.exists(path)) continue;
    found.push_back({std::move(path), std::move(port)});
  }

  std::map<std::string, UsbDevice> devices = readUsbDevices(reader, sysRoot);
  const auto stablePaths = readStablePaths(reader, devRoot);

  // Each node's tie to its device by location, until the devices have their
  // final order; a node's device is listed even when it is a hub or missing
  // from bus/usb/devices.
  const std::string devicesRoot = sysRoot + "/devices";
  std::vector<std::optional<std::string>> locations;
  UsbRegistry registry;
  for (const Found& each : found) {
    RegistryNode node;
    node.path = each.path;
    std::optional<std::string> location;
    if (each.port.deviceDir) {
      UsbTie tie = walkToUsbDevice(reader, devicesRoot, *each.port.deviceDir);
      node.interfaceNumber = tie.interfaceNumber;
      node.driver = std::move(tie.driver);
      if (tie.deviceDir) {
        std::string name(baseName(*tie.deviceDir));
        if (!devices.contains(name)) {
          if (auto device = readUsbDevice(reader, *tie.deviceDir))
            devices.emplace(name, std::move(*device));
        }
        if (devices.contains(name)) location = std::move(name);
      }
    }
    const auto links =
        stablePaths.find(std::filesystem::path(node.path).lexically_normal().string());
    if (links != stablePaths.end()) {
      node.stablePaths = links->second;
      std::sort(node.stablePaths.begin(), node.stablePaths.end());
    }
    locations.push_back(std::move(location));
    registry.nodes.push_back(std::move(node));
  }
  if (reader.shortage()) return reader.shortage();

  std::map<std::string, std::size_t> indexOf;
  for (auto& [location, device] : devices) {
    indexOf.emplace(location, registry.devices.size());
    registry.devices.push_back(std::move(device));
  }
  for (std::size_t i = 0; i < registry.nodes.size(); ++i) {
    if (locations[i]) registry.nodes[i].device = indexOf.at(*locations[i]);
  }
  return registry;
}

}  // namespace varnel::platform
