/*
 * Checks the ser2net configuration text made from a desk of serial ports, and the rules for the
 * address it listens on. Ports flow from a registry through deskPorts, which picks them by glob
 * and gives each a TCP port, into ser2netFile, which renders them with the options. The tests
 * compare that text whole, search it for single lines, or match each line with a list of allowed
 * shapes when the devices' strings are hostile. The last two tests are plain tables of addresses
 * and need no registry.
 */
#include "ctl/ser2net_export.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/ctl/export_desk.hpp"

namespace varnel::ctl {
namespace {

// A failed assignment marks the test as failed and yields an empty list instead of reading a value
// that is not there. The caller then goes on and fails on its text as well.
std::vector<ExportPort> deskPorts(const platform::UsbRegistry& registry, const std::string& glob,
                                  int base = 20000) {
  Result<std::vector<ExportPort>> ports =
      assignTcpPorts(exportPorts(desk::portsOf(registry), glob, ExportSystem::kLinux).ports, base);
  EXPECT_TRUE(ports.ok());
  return ports.ok() ? ports.value() : std::vector<ExportPort>{};
}

// The header for the default options. Its address lines hold for loopback, so a test with another
// address has to look for its own line.
const std::string kHeader =
    "%YAML 1.1\n"
    "---\n"
    "# Made by varnelctl export ser2net; load with: ser2net -c FILE\n"
    "# Listens on 127.0.0.1 only: from another machine, forward a port first (ssh -L "
    "PORT:127.0.0.1:PORT HOST)\n"
    "# Each port is telnet with RFC 2217: open rfc2217://HOST:PORT (pyserial, esptool, "
    "PlatformIO), which sets the speed itself\n";

// The whole text is compared, so block order and blank lines count: the device at 1-3 comes before
// the one at 1-2, so blocks do not follow the USB location. A port with a serial number of its own
// is named by it in lower case and opened by its by-id link; the others are named by location and
// opened by by-path. Two channels of one device are told apart by if00 and if01.
TEST(Ser2netFile, ASmallDesk) {
  // The TCP ports are 20000 plus FNV-1a 32 of each path mod 1000.
  EXPECT_EQ(ser2netFile(deskPorts(desk::exportDesk(), ""), {}),
            kHeader +
                "\n"
                "# its serial number 0001 is a factory default many devices share: bound to the "
                "USB socket\n"
                "connection: &cp2102-1-3\n"
                "  accepter: telnet(rfc2217),tcp,127.0.0.1,20573\n"
                "  connector: serialdev,/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0,"
                "115200n81,local\n"
                "  options:\n"
                "    kickolduser: true\n"
                "\n"
                "# no serial number: bound to the USB socket\n"
                "connection: &dual-rs232-hs-1-2-if00\n"
                "  accepter: telnet(rfc2217),tcp,127.0.0.1,20182\n"
                "  connector: serialdev,/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0,"
                "115200n81,local\n"
                "  options:\n"
                "    kickolduser: true\n"
                "\n"
                "# no serial number: bound to the USB socket\n"
                "connection: &dual-rs232-hs-1-2-if01\n"
                "  accepter: telnet(rfc2217),tcp,127.0.0.1,20805\n"
                "  connector: serialdev,/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.1-port0,"
                "115200n81,local\n"
                "  options:\n"
                "    kickolduser: true\n"
                "\n"
                "connection: &ft232r-a50285bi\n"
                "  accepter: telnet(rfc2217),tcp,127.0.0.1,20986\n"
                "  connector: serialdev,/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-"
                "port0,115200n81,local\n"
                "  options:\n"
                "    kickolduser: true\n");
}

TEST(Ser2netFile, NoPortsTheCommentsAlone) {
  EXPECT_EQ(ser2netFile({}, {}), kHeader + "# No serial port to export\n");
}

// The glob leaves the one port whose serial number ends the match. Its offset is the 986 it has in
// the small desk, so base 4000 gives 4986 where base 20000 gave 20986.
TEST(Ser2netFile, AnAddressOfTheNetworkAndABaudRate) {
  const std::string text = ser2netFile(deskPorts(desk::exportDesk(), "*A50285BI", 4000),
                                       {.address = "192.168.1.20", .baud = 921600});
  EXPECT_NE(text.find("\n# Listens on 192.168.1.20: the ports are shared with the network, with "
                      "no password; anyone who reaches this address can open them\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  accepter: telnet(rfc2217),tcp,192.168.1.20,4986\n"
                      "  connector: serialdev,/dev/serial/by-id/"
                      "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0,921600n81,local\n"),
            std::string::npos)
      << text;
  // The search covers the whole text, so the header's ssh hint has to go too, not just the
  // accepter's address.
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
}

// Every line is one the file's shape allows, whatever the devices' strings.
TEST(Ser2netFile, DevicesStringsNeverMakeLinesOfTheirOwn) {
  platform::UsbRegistry registry;
  registry.devices = {
      desk::device(0x0403, 0x6001, "1-1", "A1\nconnection: &evil", "x\n  connector: evil #",
                   "FTDI, Inc."),
      desk::device(0x1a86, 0x7523, "1-2", "'{{7*7}}'", "\"quoted\": yes"),
  };
  registry.nodes = {
      {"/dev/ttyUSB0",
       0,
       0,
       "ftdi_sio",
       {"/dev/serial/by-id/usb-FTDI_x\\x0a_A1-if00-port0",
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"}},
      {"/dev/ttyUSB1",
       1,
       0,
       "ch341",
       {"/dev/serial/by-id/usb-1a86_,evil,_-if00-port0",
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0,evil"}},
  };
  const std::string text = ser2netFile(deskPorts(registry, ""), {});
  // regex_match needs the whole line to fit, so text added at either end fails. Comments may hold
  // any printable ASCII, while the connector's path admits no comma, because commas part its
  // fields. The port shape 20[0-9]{3} is base 20000 plus an offset below 1000.
  const std::regex shapes[] = {
      std::regex("%YAML 1\\.1"),
      std::regex("---"),
      std::regex("# [ -~]*"),
      std::regex(""),
      std::regex("connection: &[a-z0-9-]+"),
      std::regex("  accepter: telnet\\(rfc2217\\),tcp,127\\.0\\.0\\.1,20[0-9]{3}"),
      std::regex("  connector: serialdev,/[A-Za-z0-9/._:+-]+,115200n81,local"),
      std::regex("  options:"),
      std::regex("    kickolduser: true"),
  };
  std::istringstream lines(text);
  int connections = 0;
  for (std::string line; std::getline(lines, line);) {
    bool shaped = false;
    for (const std::regex& shape : shapes) shaped = shaped || std::regex_match(line, shape);
    EXPECT_TRUE(shaped) << line;
    // The shapes alone would let a stray "connection: &evil" pass, since it looks like a real one.
    // The count shows it: two devices must give two connections, not three.
    if (line.starts_with("connection: ")) ++connections;
  }
  EXPECT_EQ(connections, 2) << text;
  // The escaped by-id link gives way to by-path; a by-path link with a comma
  // to the node itself.
  EXPECT_NE(text.find("serialdev,/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("serialdev,/dev/ttyUSB1,"), std::string::npos) << text;
}

TEST(IsListenAddress, AddressesAndHostNames) {
  // The address is written unquoted into the accepter line, so a comma, a space, a # or a line
  // break must be refused. The last case is one character over the 63 that a DNS label may have.
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},
      {"0.0.0.0", true},
      {"192.168.1.20", true},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"localhost", true},
      {"lab-pi.local", true},
      {"", false},
      {"127.0.0.1,2000", false},
      {"host name", false},
      {"-host", false},
      {"host-", false},
      {"a..b", false},
      {"host\n", false},
      {"[::1]", false},
      {"h#st", false},
      {std::string(64, 'a'), false},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(isListenAddress(address), want) << address;
}

TEST(IsLoopbackAddress, OnlyThisMachine) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},  {"127.1.2.3", true}, {"::1", true}, {"localhost", true},
      {"LocalHost", true},  {"0.0.0.0", false},  {"::", false}, {"192.168.1.20", false},
      {"128.0.0.1", false}, {"lab-pi", false},
  };
  for (const auto& [address, want] : cases) {
    EXPECT_EQ(isLoopbackAddress(address), want) << address;
  }
}

}  // namespace
}  // namespace varnel::ctl
