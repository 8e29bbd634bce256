/*
 * Pins the JSON form of device and serial port records, alone and in lists. Whole strings are
 * compared, so key order, escaping and left-out keys all count.
 */
#include "pkg/api/device_json.hpp"

#include <gtest/gtest.h>

#include "pkg/api/json_writer.hpp"

namespace varnel::api {
namespace {

TEST(DeviceJson, RecordsKeepDeclarationOrderAndOmitOnlyAnEmptyManufacturer) {
  usb::USBDeviceInfo device;
  device.VID = 65535;
  device.PortName = "/dev/cu.a<b>&\"c\"";
  device.DeviceClass = usb::kDeviceClassSerial;
  EXPECT_EQ(toJson(deviceRecord(device)),
            R"({"vid":65535,"pid":0,"vendor_name":"","product_name":"","serial_number":"",)"
            R"("port_name":"/dev/cu.a\u003cb\u003e\u0026\"c\"","device_class":"serial"})");

  // Manufacturer is still empty here, so its key is missing, while the other empty strings are
  // written.
  usb::SerialPortInfo port;
  port.PortName = "/dev/cu.a";
  EXPECT_EQ(toJson(serialPortRecord(port)),
            R"({"port_name":"/dev/cu.a","description":"","vid":0,"pid":0,"serial_number":"",)"
            R"("is_usb":false})");
  port.Manufacturer = "FTDI";
  port.IsUSB = true;
  EXPECT_EQ(toJson(serialPortRecord(port)),
            R"({"port_name":"/dev/cu.a","description":"","vid":0,"pid":0,"serial_number":"",)"
            R"("is_usb":true,"manufacturer":"FTDI"})");

  EXPECT_EQ(toJson(deviceList({})), "[]");
  EXPECT_EQ(toJson(serialPortList({port, port})),
            "[" + toJson(serialPortRecord(port)) + "," + toJson(serialPortRecord(port)) + "]");
}

}  // namespace
}  // namespace varnel::api
