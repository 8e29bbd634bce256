/*
 * Writes a ser2net configuration as text and judges the addresses that go into it. ser2netFile
 * copies address, names and paths as they stand, with no quoting or checking, so an address has to
 * pass isListenAddress before it gets there. isLoopbackAddress only chooses which notice heads the
 * file.
 */
#include "ctl/ser2net_export.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "pkg/base/text.hpp"

namespace varnel::ctl {

bool isListenAddress(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  in6_addr v6{};
  // The numeric forms come first because the colons of an IPv6 address would fail the host name
  // rules below.
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return true;
  // A host name of RFC 1123 labels.
  if (text.empty() || text.size() > 253) return false;
  std::size_t label = 0;
  // i runs one past the last character so that the end closes the last label as a dot does. In
  // "a.bc" the labels close at i = 1 and i = 4, with lengths 1 and 2; "a." ends in an empty label
  // and is refused. Testing the length first keeps text[i - 1] within the string.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      const std::size_t length = i - label;
      if (length == 0 || length > 63 || text[label] == '-' || text[i - 1] == '-') return false;
      label = i + 1;
      continue;
    }
    if (!isAsciiAlphanumeric(text[i]) && text[i] != '-') return false;
  }
  return true;
}

bool isLoopbackAddress(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    // Comparing the parsed bytes accepts other spellings of ::1, such as 0:0:0:0:0:0:0:1.
    return std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr));
  }
  return equalsIgnoreCase(address, "localhost");
}

std::string ser2netFile(const std::vector<ExportPort>& ports, const Ser2netOptions& options) {
  std::string text =
      "%YAML 1.1\n"
      "---\n"
      "# Made by varnelctl export ser2net; load with: ser2net -c FILE\n";
  if (isLoopbackAddress(options.address)) {
    const bool v6 = options.address.find(':') != std::string::npos;
    // ssh separates the parts of -L with colons, so ::1 has to be written as [::1] there; the
    // accepter line takes it bare.
    const std::string target = v6 ? "[" + options.address + "]" : options.address;
    text += "# Listens on " + options.address +
            " only: from another machine, forward a port first (ssh -L PORT:" + target +
            ":PORT HOST)\n";
  } else {
    text += "# Listens on " + options.address +
            ": the ports are shared with the network, with no password; anyone who reaches "
            "this address can open them\n";
  }
  text +=
      "# Each port is telnet with RFC 2217: open rfc2217://HOST:PORT (pyserial, esptool, "
      "PlatformIO), which sets the speed itself\n";
  if (ports.empty()) text += "# No serial port to export\n";
  const std::string baud = std::to_string(options.baud);
  for (const ExportPort& port : ports) {
    text += '\n';
    if (!port.why.empty()) text += "# " + port.why + "\n";
    text += "connection: &" + port.name + "\n";
    text += "  accepter: telnet(rfc2217),tcp," + options.address + "," +
            std::to_string(port.tcpPort) + "\n";
    text += "  connector: serialdev," + port.path + "," + baud + "n81,local\n";
    text += "  options:\n";
    // A new client takes the port over from the one connected, instead of being turned away.
    text += "    kickolduser: true\n";
  }
  return text;
}

}  // namespace varnel::ctl
