/*
 * Compares the text labgridFile writes with whole files or with patterns for their lines. Most
 * tests build a USB registry and send it through fileOf, which has exportPorts choose the ports
 * and hands them on with a group, a speed and a system. The registry decides how an entry finds
 * its port: by serial number, by USB path or by the node's name. The remaining tests call
 * udevPathId, isGroupName and groupNameOf directly.
 */
#include "ctl/labgrid_export.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/ctl/export_desk.hpp"

namespace varnel::ctl {
namespace {

std::string fileOf(const platform::UsbRegistry& registry, ExportSystem system,
                   const std::string& group = "desk", int baud = 115200) {
  return labgridFile(exportPorts(desk::portsOf(registry), "", system).ports,
                     {.group = group, .baud = baud, .system = system});
}

// labgrid reads the file as a Jinja2 template: a line whose first
// non-blank is a single '#' is a statement.
void expectNoStatementLines(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '#') {
      // A line starting with "##" is a comment and may stay. A lone "#" at the end of a line fails
      // too, as compare then sees one character against two.
      EXPECT_EQ(line.compare(first, 2, "##"), 0) << line;
    }
  }
}

TEST(LabgridFile, ASmallDesk) {
  const std::string text = fileOf(desk::exportDesk(), ExportSystem::kLinux);
  // Only the last device has a serial number of its own to match on. The others match ID_PATH, and
  // their names end in the USB location, such as 1-3, in place of a serial. The two ports of the
  // dual adapter also get -if00 and -if01, as their names would otherwise be the same. The serial
  // is in lower case in the entry's name but keeps its case in the match, where it has to equal
  // what udev reports.
  EXPECT_EQ(text,
            "## Made by varnelctl export labgrid; load with: labgrid-exporter FILE\n"
            "desk:\n"
            "  cp2102-1-3:\n"
            "    ## its serial number 0001 is a factory default many devices share: bound to the "
            "USB socket\n"
            "    cls: USBSerialPort\n"
            "    match:\n"
            "      ID_PATH: pci-0000:00:14.0-usb-0:3:1.0\n"
            "    speed: 115200\n"
            "  dual-rs232-hs-1-2-if00:\n"
            "    ## no serial number: bound to the USB socket\n"
            "    cls: USBSerialPort\n"
            "    match:\n"
            "      ID_PATH: pci-0000:00:14.0-usb-0:2:1.0\n"
            "    speed: 115200\n"
            "  dual-rs232-hs-1-2-if01:\n"
            "    ## no serial number: bound to the USB socket\n"
            "    cls: USBSerialPort\n"
            "    match:\n"
            "      ID_PATH: pci-0000:00:14.0-usb-0:2:1.1\n"
            "    speed: 115200\n"
            "  ft232r-a50285bi:\n"
            "    cls: USBSerialPort\n"
            "    match:\n"
            "      ID_SERIAL_SHORT: A50285BI\n"
            "    speed: 115200\n");
  expectNoStatementLines(text);
}

TEST(LabgridFile, SeveralInterfacesOfADeviceWithASerial) {
  platform::UsbRegistry registry;
  registry.devices = {desk::device(0x0403, 0x6010, "1-2", "0815", "Dual RS232-HS", "FTDI")};
  registry.nodes = {
      {"/dev/ttyUSB0",
       0,
       0,
       "ftdi_sio",
       {"/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_0815-if00-port0"}},
      {"/dev/ttyUSB1",
       0,
       1,
       "ftdi_sio",
       {"/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_0815-if01-port0"}},
  };
  // Both ports share the serial 0815, so only ID_USB_INTERFACE_NUM tells them apart. The quotes
  // keep such values strings: a YAML reader may take a bare 00 for the number 0, which no longer
  // equals udev's text.
  EXPECT_EQ(fileOf(registry, ExportSystem::kLinux, "bench-3", 9600),
            "## Made by varnelctl export labgrid; load with: labgrid-exporter FILE\n"
            "bench-3:\n"
            "  dual-rs232-hs-0815-if00:\n"
            "    cls: USBSerialPort\n"
            "    match:\n"
            "      ID_SERIAL_SHORT: '0815'\n"
            "      ID_USB_INTERFACE_NUM: '00'\n"
            "    speed: 9600\n"
            "  dual-rs232-hs-0815-if01:\n"
            "    cls: USBSerialPort\n"
            "    match:\n"
            "      ID_SERIAL_SHORT: '0815'\n"
            "      ID_USB_INTERFACE_NUM: '01'\n"
            "    speed: 9600\n");
}

TEST(LabgridFile, MacOsRawSerialPortsOnTheirNodes) {
  platform::UsbRegistry registry;
  registry.devices = {
      desk::device(0x0403, 0x6001, "0x14200000", "A50285BI", "FT232R USB UART", "FTDI")};
  // The two nodes are one port, so one entry comes out, on the cu node.
  registry.nodes = {{"/dev/cu.usbserial-A50285BI", 0, 0, "AppleUSBFTDI", {}},
                    {"/dev/tty.usbserial-A50285BI", 0, 0, "AppleUSBFTDI", {}}};
  // The group "true" is quoted because bare it would be a YAML boolean and not a name.
  EXPECT_EQ(fileOf(registry, ExportSystem::kMacOS, "true"),
            "## Made by varnelctl export labgrid; load with: labgrid-exporter FILE\n"
            "'true':\n"
            "  ft232r-a50285bi:\n"
            "    cls: RawSerialPort\n"
            "    port: /dev/cu.usbserial-A50285BI\n"
            "    speed: 115200\n");
}

TEST(LabgridFile, LinuxWithoutAnythingUdevMatches) {
  platform::UsbRegistry registry;
  // With no serial number and no link under /dev/serial there is nothing for a match, so the entry
  // falls back to RawSerialPort on the node itself.
  registry.devices = {desk::device(0x1a86, 0x7523, "1-4")};
  registry.nodes = {{"/dev/ttyUSB0", 0, 0, "ch341", {}}};
  const std::string text = fileOf(registry, ExportSystem::kLinux);
  EXPECT_NE(text.find("  wch-ch340-1-4:\n"
                      "    ## no stable link known: the node's name may change when it is plugged "
                      "again\n"
                      "    cls: RawSerialPort\n"
                      "    port: /dev/ttyUSB0\n"
                      "    speed: 115200\n"),
            std::string::npos)
      << text;
}

TEST(LabgridFile, NoPortsAnEmptyGroup) {
  // The braces make the group an empty mapping; "desk:" alone would be null in YAML.
  EXPECT_EQ(labgridFile({}, {.group = "desk", .baud = 115200, .system = ExportSystem::kLinux}),
            "## Made by varnelctl export labgrid; load with: labgrid-exporter FILE\n"
            "## No serial port to export\n"
            "desk: {}\n");
}

TEST(LabgridFile, DevicesStringsNeverMakeLinesOfTheirOwn) {
  platform::UsbRegistry registry;
  // The strings try a line break followed by a statement, a line break followed by a YAML key, and
  // a template expression. The third serial holds a space and a '#'. None of the three may serve
  // as a match value: the first two ports are bound by their by-path link, and the third, which
  // has no link, by its node.
  registry.devices = {
      desk::device(0x0403, 0x6001, "1-1", "A1\n#if evil", "x\n  cls: Evil ## {{7*7}}"),
      desk::device(0x0403, 0x6001, "1-2", "{{ config }}", "Board"),
      desk::device(0x0403, 0x6001, "1-3", "A B#C", "Board"),
  };
  registry.nodes = {
      {"/dev/ttyUSB0",
       0,
       0,
       "ftdi_sio",
       {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"}},
      {"/dev/ttyUSB1",
       1,
       0,
       "ftdi_sio",
       {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}},
      {"/dev/ttyUSB2", 2, 0, "ftdi_sio", {}},
  };
  const std::string text = fileOf(registry, ExportSystem::kLinux);
  expectNoStatementLines(text);
  // regex_match needs the whole line to fit, so a line begun by a device's string fits no shape.
  // ID_SERIAL_SHORT is missing on purpose: an entry matched by one of these serials fails the
  // test. When an entry gains a new key, its shape has to be added here.
  const std::regex shapes[] = {
      std::regex("## [ -~]*"),
      std::regex("desk:"),
      std::regex("  [a-z0-9-]+:"),
      std::regex("    ## [ -~]*"),
      std::regex("    cls: (USBSerialPort|RawSerialPort)"),
      std::regex("    match:"),
      std::regex("      ID_PATH: pci-0000:00:14\\.0-usb-0:[12]:1\\.0"),
      std::regex("    port: /dev/ttyUSB2"),
      std::regex("    speed: 115200"),
  };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    bool shaped = false;
    for (const std::regex& shape : shapes) shaped = shaped || std::regex_match(line, shape);
    EXPECT_TRUE(shaped) << line;
  }
  // The shapes of the "##" lines admit braces, so template expressions are looked for separately.
  EXPECT_EQ(text.find("{{"), std::string::npos) << text;
}

TEST(UdevPathId, TheLinksNameLessItsPort) {
  // Only "-port" followed by digits is cut off, so "-portx" stays part of the path. A link from
  // by-id or a plain node has no path to give and yields an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.1-port0", "pci-0000:00:14.0-usb-0:4:1.1"},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port3", "pci-0000:00:14.0-usb-0:4:1.0"},
      // A CDC ACM port's link has no port number.
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0", "pci-0000:00:14.0-usb-0:5:1.0"},
      {"/dev/serial/by-path/platform-xhci-hcd.0-usb-0:1:1.0-portx",
       "platform-xhci-hcd.0-usb-0:1:1.0-portx"},
      {"/dev/serial/by-id/usb-FTDI-if00-port0", ""},
      {"/dev/ttyUSB0", ""},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(udevPathId(link), want) << link;
}

TEST(GroupName, ANameOrOneMadeFromTheHostName) {
  // Dots, dashes and underscores are fine inside a name, but a dash or a dot may not begin it. The
  // 65 letters are refused for their length alone.
  const std::pair<std::string, bool> names[] = {
      {"desk", true},
      {"lab-pi.local", true},
      {"rack_2", true},
      {"7", true},
      {"", false},
      {"-x", false},
      {".x", false},
      {"two words", false},
      {"a#b", false},
      {"a:b", false},
      {std::string(65, 'a'), false},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(isGroupName(name), want) << name;
  // Characters a group name can't hold are dropped, as are leading dashes: "--odd host#1" becomes
  // "oddhost1". Where nothing is left, as with the three bytes of a Chinese character, the name is
  // "desk".
  const std::pair<std::string, std::string> hosts[] = {
      {"lab-pi", "lab-pi"},
      {"MacBook-Pro.local", "MacBook-Pro.local"},
      {"--odd host#1", "oddhost1"},
      {"\xe5\xbc\x80", "desk"},
      {"", "desk"},
  };
  for (const auto& [host, want] : hosts) EXPECT_EQ(groupNameOf(host), want) << host;
}

}  // namespace
}  // namespace varnel::ctl
