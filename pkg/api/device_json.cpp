/*
 * Turns device structs into JSON records, and vectors of them into JSON lists. Both list functions
 * pass their record function to one shared template, so an item has the same form alone or in a
 * list, and the order of the input is kept.
 */
#include "pkg/api/device_json.hpp"

namespace varnel::api {

namespace {

// Item is deduced from the vector and from the function pointer, so the two must agree; an empty
// vector gives an empty list.
template <typename Item>
JsonList recordList(const std::vector<Item>& items, JsonRecord (*toRecord)(const Item&)) {
  JsonList list;
  list.reserve(items.size());
  for (const Item& item : items) list.emplace_back(toRecord(item));
  return list;
}

}  // namespace

JsonRecord deviceRecord(const usb::USBDeviceInfo& device) {
  JsonRecord record;
  record.fields.reserve(7);
  record.fields.emplace_back("vid", device.VID);
  record.fields.emplace_back("pid", device.PID);
  record.fields.emplace_back("vendor_name", device.VendorName);
  record.fields.emplace_back("product_name", device.ProductName);
  record.fields.emplace_back("serial_number", device.SerialNumber);
  record.fields.emplace_back("port_name", device.PortName);
  record.fields.emplace_back("device_class", device.DeviceClass);
  return record;
}

JsonRecord serialPortRecord(const usb::SerialPortInfo& port) {
  JsonRecord record;
  // Room for the six fixed fields and the optional manufacturer, so the count is seven at most.
  record.fields.reserve(7);
  record.fields.emplace_back("port_name", port.PortName);
  record.fields.emplace_back("description", port.Description);
  record.fields.emplace_back("vid", port.VID);
  record.fields.emplace_back("pid", port.PID);
  record.fields.emplace_back("serial_number", port.SerialNumber);
  record.fields.emplace_back("is_usb", port.IsUSB);
  if (!port.Manufacturer.empty()) record.fields.emplace_back("manufacturer", port.Manufacturer);
  return record;
}

JsonList deviceList(const std::vector<usb::USBDeviceInfo>& devices) {
  return recordList(devices, deviceRecord);
}

JsonList serialPortList(const std::vector<usb::SerialPortInfo>& ports) {
  return recordList(ports, serialPortRecord);
}

}  // namespace varnel::api
