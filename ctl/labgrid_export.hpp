#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl/export_names.hpp"

namespace varnel::ctl {

struct LabgridOptions {
  std::string group;  // the resource group: the host name unless asked
  int baud = 115200;
  ExportSystem system = ExportSystem::kLinux;
};

// Whether name can be a group's name as it is: letters, digits, '.', '_'
// and '-', starting with a letter or digit, at most 64 characters.
[[nodiscard]] bool isGroupName(std::string_view name);

// A group's name from a host name: itself where isGroupName takes it, else
// its bytes that it takes; "desk" when none is left.
[[nodiscard]] std::string groupNameOf(std::string_view hostName);

// labgrid exporter's YAML for the ports, one resource each in one group:
// on Linux a USBSerialPort that udev's properties find wherever it is (its
// serial number, else the socket's ID_PATH, said in a comment), on macOS
// and where udev knows nothing a RawSerialPort on its node. Every comment
// line starts with "##": labgrid reads the file as a Jinja2 template whose
// line statements start with '#'.
[[nodiscard]] std::string labgridFile(const std::vector<ExportPort>& ports,
                                      const LabgridOptions& options);

// udev's ID_PATH from a by-path link: its name less a "-portN" ending
// ("/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.1-port0" is
// "pci-0000:00:14.0-usb-0:4:1.1"); empty when it is no by-path link.
[[nodiscard]] std::string udevPathId(std::string_view byPathLink);

}  // namespace varnel::ctl
