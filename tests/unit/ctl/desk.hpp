#pragma once

// Nodes as varnelctl gets them, from the service or its own scan: described
// by pkg/usb's rules (usb::describePorts) from a registry, or from names
// alone, then read as the local scan reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ctl/device.hpp"
#include "ctl/snapshot_source.hpp"
#include "pkg/usb/port_model.hpp"

namespace varnel::ctl::desk {

struct Plug {
  std::string path;
  std::int64_t appeared = 0;
  std::vector<Holder> holders{};
};

inline Snapshot described(const std::vector<Plug>& plugs,
                          const platform::UsbRegistry* registry = nullptr) {
  usb::NodeFacts facts;
  for (const Plug& plug : plugs)
    facts.nodes.push_back({plug.path, plug.appeared, plug.holders, {}});
  usb::describePorts(facts, registry);
  return snapshotOfFacts(std::move(facts));
}

inline platform::UsbDevice device(std::uint16_t vid, std::uint16_t pid, std::string location,
                                  std::optional<std::string> serial = std::nullopt,
                                  std::optional<std::string> product = std::nullopt,
                                  std::optional<std::string> manufacturer = std::nullopt) {
  return {vid,
          pid,
          std::move(serial),
          std::move(manufacturer),
          std::move(product),
          std::move(location)};
}

// A desk of Linux boards: a CP2102 with its serial, an FT2232H's two
// channels, an ESP32-S3's own USB, a CH340 without a product string, a
// machine's UART; and without a port a Pico in BOOTSEL and a CH340 whose
// driver is missing.
inline platform::UsbRegistry linuxDesk() {
  platform::UsbRegistry registry;
  registry.devices = {
      device(0x10c4, 0xea60, "1-3", "0001", "CP2102 USB to UART Bridge Controller", "Silicon Labs"),
      device(0x0403, 0x6010, "1-2", std::nullopt, "Dual RS232-HS", "FTDI"),
      device(0x303a, 0x1001, "1-6.2", "F4:12:FA:4F:9D:10", "USB JTAG/serial debug unit",
             "Espressif"),
      device(0x1a86, 0x7523, "1-4"),
      device(0x2e8a, 0x0003, "1-8", "E0C9125B0D9B", "RP2 Boot", "Raspberry Pi"),
      device(0x1a86, 0x7523, "1-9"),
  };
  registry.nodes = {
      {"/dev/ttyACM0", 2, 0, "cdc_acm", {"/dev/serial/by-id/usb-Espressif-if00"}},
      {"/dev/ttyS0", std::nullopt, std::nullopt, std::nullopt, {}},
      {"/dev/ttyUSB0", 0, 0, "cp210x", {"/dev/serial/by-id/usb-Silicon_Labs-0001-if00-port0"}},
      {"/dev/ttyUSB1", 1, 0, "ftdi_sio", {}},
      {"/dev/ttyUSB2", 1, 1, "ftdi_sio", {}},
      {"/dev/ttyUSB3", 3, 0, "ch341", {}},
  };
  return registry;
}

inline std::vector<Plug> linuxPlugs() {
  return {{"/dev/ttyACM0", 5000}, {"/dev/ttyS0", 100},    {"/dev/ttyUSB0", 4000},
          {"/dev/ttyUSB1", 3000}, {"/dev/ttyUSB2", 3000}, {"/dev/ttyUSB3", 2000}};
}

}  // namespace varnel::ctl::desk
