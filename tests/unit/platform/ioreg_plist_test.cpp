/*
 * Runs parseIoregDevices over stored ioreg dumps and over property lists built in place, and
 * compares whole UsbRegistry values or the start of the error message. The builders device, node,
 * plist and deviceWith keep each case down to what differs; PrintTo makes a mismatch readable.
 * Dumps come in through fixture and carry the realistic layouts, while the strings built in place
 * carry the edges and the refusals. Nodes point to their device by its place in the device list,
 * so the order of devices in an expected value matters to its nodes.
 */
#include "pkg/platform/ioreg_plist.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace varnel::platform {

// Shown when a registry differs: every field, nodes with their device's
// location.
void PrintTo(const UsbRegistry& registry, std::ostream* out) {
  // Ids go out in hex without a prefix. The stream keeps that setting until std::dec, so leaving
  // it out would turn later integers written to the same stream hexadecimal too.
  for (const auto& device : registry.devices) {
    *out << "\n  device " << std::hex << device.vendorId << ":" << device.productId << std::dec
         << " at " << device.location << " serial " << device.serial.value_or("-")
         << " manufacturer " << device.manufacturer.value_or("-") << " product "
         << device.product.value_or("-");
  }
  // The device printed here is the node's index into registry.devices, counted from 0 in the order
  // of the lines above. A dash stands for an absent value, which sets it apart from index 0 or
  // interface 0.
  for (const auto& node : registry.nodes) {
    *out << "\n  node " << node.path << " device "
         << (node.device ? std::to_string(*node.device) : "-") << " interface "
         << (node.interfaceNumber ? std::to_string(*node.interfaceNumber) : "-") << " driver "
         << node.driver.value_or("-");
  }
}

namespace {

// A file that cannot be opened is reported with its path but does not stop the caller, which gets
// an empty string back. The parser takes an empty text for an empty registry, so a dump case then
// also fails on its comparison.
std::string fixture(const std::string& name) {
  const auto path =
      std::filesystem::path(VARNEL_SOURCE_DIR) / "tests/unit/platform/fixtures/ioreg" / name;
  // Binary mode hands the parser the bytes as they are stored, with no translation of line ends.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The serial number, manufacturer and product share one type, so two of them swapped in a call
// still compile. The order is serial, manufacturer, product, with std::nullopt for a string the
// device lacks.
UsbDevice device(std::uint16_t vendorId, std::uint16_t productId, std::optional<std::string> serial,
                 std::optional<std::string> manufacturer, std::optional<std::string> product,
                 std::string location) {
  return UsbDevice{vendorId,           productId,
                   std::move(serial),  std::move(manufacturer),
                   std::move(product), std::move(location)};
}

// Sets device, interface number and driver, all optional in RegistryNode, and leaves the last
// member empty. The device argument is an index into the device list of the same expected
// registry, not a location or an id.
RegistryNode node(std::string path, std::size_t device, int interfaceNumber, std::string driver) {
  return RegistryNode{std::move(path), device, interfaceNumber, std::move(driver), {}};
}

// One dump and the whole registry it must give. Since the lists are compared as vectors, expected
// devices and nodes have to stand in the order the parser returns them; the nodes below are in
// byte order of their paths, so every cu entry precedes the tty ones.
struct DumpCase {
  const char* file;
  UsbRegistry expected;
};

// In a node the first number is the device index and the second the interface. In the hub dump,
// cu.usbserial-00F5C8A11 has 1 and 1: the second device, 0x10c4:0xea70, on its interface 1. The
// entry cu.usbserial-1110 has 0 and 0, the CH340 listed first.
const DumpCase kDumps[] = {
    {"cp2102_slcom.plist",
     {{device(0x10c4, 0xea60, "0001", "Silicon Labs", "CP2102 USB to UART Bridge Controller",
              "0x14200000")},
      {node("/dev/cu.usbserial-0001", 0, 0, "AppleUSBSLCOM"),
       node("/dev/tty.usbserial-0001", 0, 0, "AppleUSBSLCOM")}}},
    {"ft232r_ftdi.plist",
     {{device(0x0403, 0x6001, "A50285BI", "FTDI", "FT232R USB UART", "0x14100000")},
      {node("/dev/cu.usbserial-A50285BI", 0, 0, "AppleUSBFTDI"),
       node("/dev/tty.usbserial-A50285BI", 0, 0, "AppleUSBFTDI")}}},
    // Apple's CDC driver hangs the port off the data interface (1), after
    // the control interface (0); the JTAG interface (2) has no port.
    {"esp32s3_usb_serial_jtag.plist",
     {{device(0x303a, 0x1001, "F4:12:FA:4B:6C:D8", "Espressif", "USB JTAG-serial debug unit",
              "0x01100000")},
      {node("/dev/cu.usbmodem1101", 0, 1, "AppleUSBACMData"),
       node("/dev/tty.usbmodem1101", 0, 1, "AppleUSBACMData")}}},
    // The hub is no device, the two behind it are; the CH340, shown again
    // at the top as ioreg does, counts once, and has neither serial number
    // nor manufacturer. The CP2105 has a port per interface.
    {"hub_with_devices.plist",
     {{device(0x1a86, 0x7523, std::nullopt, std::nullopt, "USB Serial", "0x01110000"),
       device(0x10c4, 0xea70, "00F5C8A1", "Silicon Labs",
              "CP2105 Dual USB to UART Bridge Controller", "0x01140000")},
      {node("/dev/cu.usbserial-00F5C8A10", 1, 0, "AppleUSBSLCOM"),
       node("/dev/cu.usbserial-00F5C8A11", 1, 1, "AppleUSBSLCOM"),
       node("/dev/cu.usbserial-1110", 0, 0, "AppleUSBCHCOM"),
       node("/dev/tty.usbserial-00F5C8A10", 1, 0, "AppleUSBSLCOM"),
       node("/dev/tty.usbserial-00F5C8A11", 1, 1, "AppleUSBSLCOM"),
       node("/dev/tty.usbserial-1110", 0, 0, "AppleUSBCHCOM")}}},
    // A drive and a vendor interface: a device with no node.
    {"rp2040_bootsel.plist",
     {{device(0x2e8a, 0x0003, "E0C9125B0D9B", "Raspberry Pi", "RP2 Boot", "0x14300000")}, {}}},
    // macOS 10.10 and older: IOUSBDevice and IOUSBInterface, and only the
    // spelled-out string keys.
    {"older_key_names.plist",
     {{device(0x2341, 0x0043, "75330303035351D03161", "Arduino (www.arduino.cc)",
              "Arduino Uno-Genuino Uno", "0xfa130000")},
      {node("/dev/cu.usbmodemfa131", 0, 1, "AppleUSBCDCACMData"),
       node("/dev/tty.usbmodemfa131", 0, 1, "AppleUSBCDCACMData")}}},
};

TEST(ParseIoregDevices, ReadsDevicesAndTheirNodesFromDumps) {
  for (const auto& dump : kDumps) {
    SCOPED_TRACE(dump.file);
    const auto registry = parseIoregDevices(fixture(dump.file));
    // A dump that does not parse ends the whole test here, because value() below needs a
    // successful result. A mere difference in the registry is reported and the next dump still
    // runs.
    ASSERT_TRUE(registry.ok()) << registry.error().message();
    EXPECT_EQ(registry.value(), dump.expected);
  }
}

// Everything up to and including the opening plist tag. Cases that need a broken or absent plist
// element pass their text to the parser without it.
constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
    "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

// Closes the element that kHead opens, so the body holds just what stands inside plist.
std::string plist(const std::string& body) { return kHead + body + "\n</plist>\n"; }

// One device dictionary with the given properties after the required ones.
std::string deviceWith(const std::string& extra, const std::string& location = "337641472") {
  // The ids are decimal, as in the format: 1027 is 0x0403 and 24577 is 0x6001, and the default
  // location 337641472 is 0x14200000. The location is passed as text so that a case can also give
  // one that is too large or not a decimal number.
  return "<dict><key>IOObjectClass</key><string>IOUSBHostDevice</string>"
         "<key>idVendor</key><integer>1027</integer><key>idProduct</key><integer>24577</integer>"
         "<key>locationID</key><integer>" +
         location + "</integer>" + extra + "</dict>";
}

TEST(ParseIoregDevices, ReadsEdgesOfTheFormat) {
  // Nothing matched: ioreg prints nothing, or an empty array.
  for (const std::string& empty :
       {std::string(), std::string("\n"), plist("<array/>"), plist("<array>\n</array>")}) {
    // Nothing matched is a success with an empty registry, which a caller can tell from a text
    // that could not be read.
    const auto registry = parseIoregDevices(empty);
    ASSERT_TRUE(registry.ok()) << registry.error().message();
    EXPECT_EQ(registry.value(), UsbRegistry{});
  }
  // Empty strings are none; entities and bytes that are not UTF-8 are kept
  // as the device gave them; the largest location fits.
  const auto registry =
      parseIoregDevices(plist("<array>" +
                              deviceWith("<key>kUSBSerialNumberString</key><string></string>"
                                         "<key>kUSBVendorString</key><string>A&amp;B &#x263A;"
                                         "</string><key>kUSBProductString</key><string>x\xff/y"
                                         "</string><!-- a comment --><key>bDeviceClass</key>"
                                         "<integer> 0 </integer>",
                                         "4294967295") +
                              "</array>"));
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  // The empty serial string becomes an absent one. The entity &amp; turns into an ampersand and
  // &#x263A; into the three UTF-8 bytes e2 98 ba. In the product the lone byte ff stays, while the
  // slash comes out as a dash. Location 4294967295 is written as 0xffffffff, the top of 32 bits.
  EXPECT_EQ(registry.value(), (UsbRegistry{{device(0x0403, 0x6001, std::nullopt, "A&B \xe2\x98\xba",
                                                   "x\xff-y", "0xffffffff")},
                                           {}}));
}

TEST(ParseIoregDevices, RefusesWhatIsNotADumpOfDevices) {
  // As many openings as the bound allows, none of them closed. The case that uses them puts them
  // inside an array inside the plist, so the innermost element lies deeper than the constant.
  std::string nested;
  for (int i = 0; i < kIoregMaxNesting; ++i) nested += "<a>";
  const struct {
    const char* what;
    // Has to be a std::string because one case carries a NUL byte. Its length is given as 16,
    // which is 7 for the opening tag, 1 for the NUL and 8 for the closing tag; a plain literal
    // would end at the NUL.
    std::string text;
  } cases[] = {
      {"not XML", "hello"},
      {"cut short", fixture("cp2102_slcom.plist").substr(0, 3000)},
      {"a NUL byte", plist(std::string("<array>\0</array>", 16))},
      {"unclosed tag", plist("<array><dict>")},
      {"closing tag alone", "</plist>"},
      {"no plist", "<array/>"},
      {"a dict at the top", plist("<dict/>")},
      {"two values", plist("<array/><array/>")},
      {"an entry that is no dict", plist("<array><string>x</string></array>")},
      {"a key without value", plist("<array><dict><key>idVendor</key></dict></array>")},
      {"a value without key", plist("<array><dict><string>x</string></dict></array>")},
      {"vendor over 16 bits",
       plist("<array>" + deviceWith("").replace(deviceWith("").find("1027"), 4, "65536") +
             "</array>")},
      {"negative vendor",
       plist("<array>" + deviceWith("").replace(deviceWith("").find("1027"), 4, "-1") +
             "</array>")},
      {"location over 32 bits", plist("<array>" + deviceWith("", "4294967296") + "</array>")},
      {"location not a number", plist("<array>" + deviceWith("", "0x14200000") + "</array>")},
      {"location as a string",
       plist("<array><dict><key>idVendor</key><integer>1</integer><key>idProduct</key>"
             "<integer>1</integer><key>locationID</key><string>1</string></dict></array>")},
      {"no vendor", plist("<array><dict><key>idProduct</key><integer>1</integer>"
                          "<key>locationID</key><integer>1</integer></dict></array>")},
      {"a product that is no string",
       plist("<array>" + deviceWith("<key>kUSBProductString</key><integer>1</integer>") +
             "</array>")},
      {"an interface number over 255",
       plist("<array>" +
             deviceWith("<key>IORegistryEntryChildren</key><array><dict><key>IOObjectClass"
                        "</key><string>IOUSBHostInterface</string><key>bInterfaceNumber</key>"
                        "<integer>256</integer></dict></array>") +
             "</array>")},
      {"children that are no array",
       plist("<array>" + deviceWith("<key>IORegistryEntryChildren</key><dict/>") + "</array>")},
      {"nested deeper than the bound", plist("<array>" + nested + "</array>")},
      {"an endless nesting", std::string(1 << 20, '<')},
      {"a megabyte of openings",
       [] {
         std::string text;
         // 262,144 openings of three bytes each, 786,432 bytes in all and none closed. Code that
         // recursed once per element without a bound would use up its stack on such a text.
         for (int i = 0; i < (1 << 18); ++i) text += "<a>";
         return text;
       }()},
      {"closings hidden in attributes to pass the bound",
       [] {
         std::string text;
         // Each tag opens an element and hides a closing tag in its attribute value. Counting
         // closings in the raw text would return to depth 0 after every tag, although the real
         // nesting grows to 1000.
         for (int i = 0; i < 1000; ++i) text += "<a b='</a>'>";
         return text;
       }()},
      {"closings hidden in comments",
       [] {
         std::string text;
         // The same trick with a comment after each opening: the closing inside it is not markup,
         // so the depth again grows by one per round.
         for (int i = 0; i < 1000; ++i) text += "<a><!--</a>-->";
         return text;
       }()},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.what);
    const auto registry = parseIoregDevices(bad.text);
    ASSERT_FALSE(registry.ok());
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test for the prefix. The rest of the message is free to differ by cause.
    EXPECT_EQ(registry.error().message().rfind("ioreg property list: ", 0), 0u)
        << registry.error().message();
  }
}

}  // namespace
}  // namespace varnel::platform
