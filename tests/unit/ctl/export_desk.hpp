#pragma once

// A small desk of Linux boards with udev's links, for the exports: an
// FT232R with its serial, an FT2232H's two channels without one, a CP2102
// with its factory serial "0001", and the machine's UART.

#include <string>
#include <utility>
#include <vector>

#include "ctl/device.hpp"
#include "tests/unit/ctl/desk.hpp"

namespace varnel::ctl::desk {

inline platform::UsbRegistry exportDesk() {
  platform::UsbRegistry registry;
  registry.devices = {
      device(0x0403, 0x6001, "1-1", "A50285BI", "FT232R USB UART", "FTDI"),
      device(0x0403, 0x6010, "1-2", std::nullopt, "Dual RS232-HS", "FTDI"),
      device(0x10c4, 0xea60, "1-3", "0001", "CP2102 USB to UART Bridge Controller", "Silicon Labs"),
  };
  registry.nodes = {
      {"/dev/ttyS0", std::nullopt, std::nullopt, std::nullopt, {}},
      {"/dev/ttyUSB0",
       0,
       0,
       "ftdi_sio",
       {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"}},
      {"/dev/ttyUSB1",
       1,
       0,
       "ftdi_sio",
       {"/dev/serial/by-id/usb-FTDI_Dual_RS232-HS-if00-port0",
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}},
      {"/dev/ttyUSB2",
       1,
       1,
       "ftdi_sio",
       {"/dev/serial/by-id/usb-FTDI_Dual_RS232-HS-if01-port0",
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.1-port0"}},
      {"/dev/ttyUSB3",
       2,
       0,
       "cp210x",
       {"/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0"}},
  };
  return registry;
}

// The devices of registry's nodes, one per port, as the exports take them.
inline std::vector<Device> portsOf(const platform::UsbRegistry& registry) {
  std::vector<Plug> plugs;
  for (const platform::RegistryNode& node : registry.nodes) plugs.push_back({node.path, 1000});
  return groupTwins(described(plugs, &registry).nodes);
}

}  // namespace varnel::ctl::desk
