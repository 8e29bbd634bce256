#include "pkg/platform/ioreg_plist.hpp"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace varnel::platform {
namespace {

using boost::property_tree::ptree;

Error malformed(std::string_view what) {
  return Error("ioreg property list: " + std::string(what));
}

// ---- the nesting bound ------------------------------------------------------
//
// Boost's XML reader (its copy of RapidXML) descends one call per element
// level and has no bound of its own: a few megabytes of "<a>" overflow any
// stack. So the nesting is measured first, by the reader's own lexical rules
// (rapidxml.hpp: parse_node, parse_element, parse_node_attributes,
// parse_node_contents): where a closing tag, a comment, a CDATA section, a
// processing instruction, a DOCTYPE and an attribute value end. Input that
// these rules and the reader would see differently is input the reader
// rejects before it gets deeper.

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// What RapidXML takes for a character of an element's name.
bool isNameChar(char c) { return !isXmlSpace(c) && c != '/' && c != '>' && c != '?' && c != '\0'; }
bool isAttributeNameChar(char c) {
  return !isXmlSpace(c) && c != '/' && c != '<' && c != '>' && c != '=' && c != '?' && c != '!' &&
         c != '\0';
}

class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : text_(text) {}

  // Empty when no element opens deeper than kIoregMaxNesting.
  Error run() {
    while ((at_ = text_.find('<', at_)) != std::string_view::npos) {
      const std::string_view rest = text_.substr(at_ + 1);
      bool ok = true;
      if (rest.starts_with('/')) {
        ok = closeElement();
      } else if (rest.starts_with('?')) {
        ok = skipPast(at_ + 2, "?>");
      } else if (rest.starts_with("!--")) {
        ok = skipPast(at_ + 4, "-->");
      } else if (rest.starts_with("![CDATA[")) {
        ok = skipPast(at_ + 9, "]]>");
      } else if (rest.starts_with("!DOCTYPE") && rest.size() > 8 && isXmlSpace(rest[8])) {
        ok = skipDoctype(at_ + 10);
      } else if (rest.starts_with('!')) {
        ok = skipPast(at_ + 2, ">");
      } else {
        ok = openElement();
      }
      if (!ok) return malformed("not XML");
      if (depth_ > kIoregMaxNesting) {
        return malformed("elements nested deeper than " + std::to_string(kIoregMaxNesting));
      }
    }
    return {};
  }

 private:
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  bool skipPast(std::size_t from, std::string_view end) {
    const std::size_t found = text_.find(end, std::min(from, text_.size()));
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // "</name >": the reader checks no name, only the ">".
  bool closeElement() {
    if (depth_ == 0) return false;
    --depth_;
    at_ += 2;
    while (isNameChar(at(at_))) ++at_;
    while (isXmlSpace(at(at_))) ++at_;
    if (at(at_) != '>') return false;
    ++at_;
    return true;
  }

  // A DOCTYPE ends at the first ">" outside brackets, which nest.
  bool skipDoctype(std::size_t from) {
    at_ = from;
    int brackets = 0;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '[') {
        ++brackets;
      } else if (c == ']' && brackets > 0) {
        --brackets;
      } else if (c == '>' && brackets == 0) {
        ++at_;
        return true;
      }
    }
    return false;
  }

  // "<name attr='value' ...>" opens a level; "<name .../>" does not.
  bool openElement() {
    ++at_;
    const std::size_t nameStart = at_;
    while (isNameChar(at(at_))) ++at_;
    if (at_ == nameStart) return false;
    while (isXmlSpace(at(at_))) ++at_;
    while (isAttributeNameChar(at(at_))) {
      while (isAttributeNameChar(at(at_))) ++at_;
      while (isXmlSpace(at(at_))) ++at_;
      if (at(at_) != '=') return false;
      ++at_;
      while (isXmlSpace(at(at_))) ++at_;
      const char quote = at(at_);
      if (quote != '"' && quote != '\'') return false;
      const std::size_t end = text_.find(quote, at_ + 1);
      if (end == std::string_view::npos) return false;
      at_ = end + 1;
      while (isXmlSpace(at(at_))) ++at_;
    }
    if (at(at_) == '>') {
      ++depth_;
      ++at_;
      return true;
    }
    if (at(at_) == '/' && at(at_ + 1) == '>') {
      at_ += 2;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

// The reader takes a stream; this one reads the caller's bytes where they are.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// ---- the property list ------------------------------------------------------

constexpr std::string_view kAttributes = "<xmlattr>";

// The elements below node, in order, without the reader's entry for the
// node's own XML attributes (a plist's "version").
std::vector<const ptree::value_type*> elementsOf(const ptree& node) {
  std::vector<const ptree::value_type*> elements;
  for (const auto& child : node) {
    if (child.first != kAttributes) elements.push_back(&child);
  }
  return elements;
}

// One registry object's dictionary: its keys and values in order.
class Properties {
 public:
  static Result<Properties> of(const ptree& dict) {
    Properties properties;
    const auto elements = elementsOf(dict);
    if (elements.size() % 2 != 0) return malformed("a dict whose keys and values do not pair");
    for (std::size_t i = 0; i < elements.size(); i += 2) {
      if (elements[i]->first != "key") return malformed("a dict entry that is not a key");
      properties.entries_.emplace_back(elements[i]->second.data(), elements[i + 1]);
    }
    return properties;
  }

  // The value under key, the first if several; nullptr if none.
  const ptree::value_type* find(std::string_view key) const {
    for (const auto& [name, value] : entries_) {
      if (name == key) return value;
    }
    return nullptr;
  }

  // A string, none if absent or empty; an error if of another type.
  Result<std::optional<std::string>> string(std::string_view key) const {
    const ptree::value_type* value = find(key);
    if (value == nullptr) return std::optional<std::string>();
    if (value->first != "string") return malformed(std::string(key) + " is not a string");
    const std::string& text = value->second.data();
    if (text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(text);
  }

  // The first of the keys present, as string() reads it.
  Result<std::optional<std::string>> string(std::string_view key, std::string_view olderKey) const {
    return find(key) != nullptr ? string(key) : string(olderKey);
  }

  // A non-negative integer up to max, none if absent.
  Result<std::optional<std::uint64_t>> integer(std::string_view key, std::uint64_t max) const {
    const ptree::value_type* value = find(key);
    if (value == nullptr) return std::optional<std::uint64_t>();
    const auto wrong = [&] {
      return malformed(std::string(key) + " is not an integer in 0.." + std::to_string(max));
    };
    if (value->first != "integer") return wrong();
    std::string_view text = value->second.data();
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    std::uint64_t number = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || problem != std::errc() || end != text.data() + text.size() ||
        number > max) {
      return wrong();
    }
    return std::optional<std::uint64_t>(number);
  }

  Result<std::uint64_t> requiredInteger(std::string_view key, std::uint64_t max) const {
    auto number = integer(key, max);
    if (!number.ok()) return number.error();
    if (!number.value()) return malformed("a USB device without " + std::string(key));
    return *number.value();
  }

 private:
  std::vector<std::pair<std::string_view, const ptree::value_type*>> entries_;
};

constexpr std::uint64_t kHubClass = 9;

// What an object inherits from the objects above it.
struct Above {
  std::optional<std::size_t> device;  // none: no device above, or a hub
  std::optional<int> interfaceNumber;
  std::optional<std::string> objectClass;  // the parent's
};

bool isDeviceClass(const std::optional<std::string>& objectClass) {
  return objectClass == "IOUSBHostDevice" || objectClass == "IOUSBDevice";
}
bool isInterfaceClass(const std::optional<std::string>& objectClass) {
  return objectClass == "IOUSBHostInterface" || objectClass == "IOUSBInterface";
}

class RegistryReader {
 public:
  // The top level holds what ioreg matched: devices, whatever their class.
  Error readTop(const ptree& array) {
    for (const auto* entry : elementsOf(array)) {
      if (Error failed = readObject(*entry, Above{}, true)) return failed;
    }
    return {};
  }

  UsbRegistry finish() && {
    std::stable_sort(registry_.nodes.begin(), registry_.nodes.end(),
                     [](const RegistryNode& a, const RegistryNode& b) { return a.path < b.path; });
    const auto duplicates =
        std::unique(registry_.nodes.begin(), registry_.nodes.end(),
                    [](const RegistryNode& a, const RegistryNode& b) { return a.path == b.path; });
    registry_.nodes.erase(duplicates, registry_.nodes.end());
    return std::move(registry_);
  }

 private:
  // Recursion stays within the nesting the scan allowed: each level of
  // objects is two levels of elements.
  Error readObject(const ptree::value_type& entry, const Above& above, bool top) {
    if (entry.first != "dict") return malformed("a registry object that is not a dict");
    auto read = Properties::of(entry.second);
    if (!read.ok()) return read.error();
    const Properties& properties = read.value();
    auto objectClass = properties.string("IOObjectClass");
    if (!objectClass.ok()) return objectClass.error();

    Above here{above.device, above.interfaceNumber, objectClass.value()};
    if (top || isDeviceClass(objectClass.value())) {
      auto device = readDevice(properties);
      if (!device.ok()) return device.error();
      here.device = device.value();
      here.interfaceNumber.reset();
    } else if (isInterfaceClass(objectClass.value())) {
      auto number = properties.integer("bInterfaceNumber", 255);
      if (!number.ok()) return number.error();
      here.interfaceNumber.reset();
      if (number.value()) here.interfaceNumber = static_cast<int>(*number.value());
    } else if (objectClass.value() == "IOSerialBSDClient") {
      for (const char* key : {"IOCalloutDevice", "IODialinDevice"}) {
        auto path = properties.string(key);
        if (!path.ok()) return path.error();
        if (!path.value()) continue;
        registry_.nodes.push_back(RegistryNode{
            *path.value(), above.device, above.interfaceNumber, above.objectClass, {}});
      }
    }

    const ptree::value_type* children = properties.find("IORegistryEntryChildren");
    if (children == nullptr) return {};
    if (children->first != "array") return malformed("IORegistryEntryChildren is not an array");
    for (const auto* child : elementsOf(children->second)) {
      if (Error failed = readObject(*child, here, false)) return failed;
    }
    return {};
  }

  // The index of the device, none for a hub; a device seen before (ioreg
  // may show one both below its hub and on its own) keeps its first index.
  Result<std::optional<std::size_t>> readDevice(const Properties& properties) {
    auto vendorId = properties.requiredInteger("idVendor", 0xffff);
    if (!vendorId.ok()) return vendorId.error();
    auto productId = properties.requiredInteger("idProduct", 0xffff);
    if (!productId.ok()) return productId.error();
    auto locationId = properties.requiredInteger("locationID", 0xffffffff);
    if (!locationId.ok()) return locationId.error();
    auto deviceClass = properties.integer("bDeviceClass", 255);
    if (!deviceClass.ok()) return deviceClass.error();
    auto serial = properties.string("kUSBSerialNumberString", "USB Serial Number");
    if (!serial.ok()) return serial.error();
    auto manufacturer = properties.string("kUSBVendorString", "USB Vendor Name");
    if (!manufacturer.ok()) return manufacturer.error();
    auto product = properties.string("kUSBProductString", "USB Product Name");
    if (!product.ok()) return product.error();

    if (deviceClass.value() == kHubClass) return std::optional<std::size_t>();
    const auto [known, added] =
        indexByLocation_.try_emplace(locationId.value(), registry_.devices.size());
    if (!added) return std::optional<std::size_t>(known->second);

    UsbDevice device;
    device.vendorId = static_cast<std::uint16_t>(vendorId.value());
    device.productId = static_cast<std::uint16_t>(productId.value());
    device.serial = std::move(serial).value();
    device.manufacturer = std::move(manufacturer).value();
    device.product = std::move(product).value();
    // Registry names cannot hold "/", the separator of registry paths.
    if (device.product) std::replace(device.product->begin(), device.product->end(), '/', '-');
    char location[16];
    std::snprintf(location, sizeof location, "0x%08x", static_cast<unsigned>(locationId.value()));
    device.location = location;
    registry_.devices.push_back(std::move(device));
    return std::optional<std::size_t>(registry_.devices.size() - 1);
  }

  UsbRegistry registry_;
  std::map<std::uint64_t, std::size_t> indexByLocation_;
};

Result<UsbRegistry> readRegistry(const ptree& document) {
  const auto top = elementsOf(document);
  if (top.size() != 1 || top[0]->first != "plist") return malformed("no plist element");
  const auto values = elementsOf(top[0]->second);
  if (values.size() != 1 || values[0]->first != "array") {
    return malformed("the plist holds no array of devices");
  }
  RegistryReader reader;
  if (Error failed = reader.readTop(values[0]->second)) return failed;
  return std::move(reader).finish();
}

}  // namespace

Result<UsbRegistry> parseIoregDevices(std::string_view plist) {
  if (std::all_of(plist.begin(), plist.end(), isXmlSpace)) return UsbRegistry{};
  // The reader stops at a NUL, which XML never holds.
  if (plist.find('\0') != std::string_view::npos) return malformed("a NUL byte");
  if (Error tooDeep = NestingScan(plist).run()) return tooDeep;
  try {
    ViewBuffer buffer(plist);
    std::istream stream(&buffer);
    ptree document;
    boost::property_tree::read_xml(stream, document, boost::property_tree::xml_parser::no_comments);
    return readRegistry(document);
  } catch (const boost::property_tree::xml_parser_error& failure) {
    return malformed("line " + std::to_string(failure.line()) + ": " + failure.message());
  } catch (const std::exception& failure) {
    return malformed(failure.what());
  }
}

}  // namespace varnel::platform
