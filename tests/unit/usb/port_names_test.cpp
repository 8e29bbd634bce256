/*
 * Checks the functions that read meaning from a port's name alone. deviceKey cuts a path down to a
 * key, and the other three classify such a key: whether the port is built in, whether it looks
 * like Bluetooth, and how stable its name is. Both tests are tables, so a new kind of name is
 * covered by adding a row.
 */
#include "pkg/usb/port_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::usb {
namespace {

TEST(DeviceKey, DropsTheDirectoryAndTheNodePrefix) {
  // A name with no cu. or tty. prefix passes through whole, and a bare prefix leaves an empty key.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/cu.usbserial-1420", "usbserial-1420"},
      {"/dev/tty.usbserial-1420", "usbserial-1420"},
      {"cu.usbmodem14101", "usbmodem14101"},
      {"/some/dir/tty.x", "x"},
      {"/dev/cu.", ""},
      {"/dev/cu.tty.x", "tty.x"},  // one prefix only
      {"ttyUSB0", "ttyUSB0"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(deviceKey(path), key) << path;
}

TEST(NameKinds, BuiltInBluetoothAndNameStability) {
  // Built-in and Bluetooth are independent answers, and all four combinations occur below. For
  // stability, length alone does not decide: A50285BI is stable while 12345678, also eight
  // characters, is kSocket, and 0001 is kDefault while 1420 is kSocket.
  const struct {
    std::string key;
    bool builtin;
    bool bluetooth;
    NameStability stability;
  } cases[] = {
      {"Bluetooth-Incoming-Port", true, true, NameStability::kUnknown},
      {"bluetooth-modem", true, true, NameStability::kUnknown},
      {"debug-console", true, false, NameStability::kUnknown},
      {"wlan-debug", true, false, NameStability::kUnknown},
      {"MALS", true, false, NameStability::kUnknown},
      {"SOC", true, false, NameStability::kUnknown},
      {"iPhone-WirelessiAP", true, true, NameStability::kUnknown},
      {"JBL-Flip-4-SPPDev", false, true, NameStability::kUnknown},
      {"ESP32test-ESP32SPP", false, true, NameStability::kUnknown},
      {"Galaxy-Buds-SerialPort", false, true, NameStability::kUnknown},
      {"rfcomm0", false, true, NameStability::kUnknown},
      {"ttyUSB0", false, false, NameStability::kUnknown},
      {"usbserial-A50285BI", false, false, NameStability::kStable},
      {"usbserial-A50285BIB", false, false, NameStability::kStable},  // channel B
      {"usbserial-A50285BIE", false, false, NameStability::kUnknown},
      {"usbserial-12345678", false, false, NameStability::kSocket},  // digits: a location
      {"usbserial-0001", false, false, NameStability::kDefault},
      {"usbserial-1420", false, false, NameStability::kSocket},
      {"usbserial-", false, false, NameStability::kUnknown},
      {"usbmodem97B6DC141", false, false, NameStability::kStable},
      {"usbmodem14101", false, false, NameStability::kSocket},
      {"usbmodemfa131", false, false, NameStability::kSocket},
      {"usbmodemzz", false, false, NameStability::kUnknown},
      {"wchusbserial1420", false, false, NameStability::kSocket},
      {"SLAB_USBtoUART", false, false, NameStability::kUnknown},
  };
  for (const auto& c : cases) {
    // Only the presence of a result is compared, not its content. The key is printed on failure to
    // identify the row.
    EXPECT_EQ(builtinPort(c.key).has_value(), c.builtin) << c.key;
    EXPECT_EQ(isBluetoothLike(c.key), c.bluetooth) << c.key;
    EXPECT_EQ(guessNameStability(c.key), c.stability) << c.key;
  }
}

}  // namespace
}  // namespace varnel::usb
