/*
 * Calls the Handler endpoints straight through member pointers, with no router or socket between,
 * and compares whole reply bodies as text. A device test first fills a FixtureDir and then builds
 * its handler on that path. call() runs one endpoint, checks what the replies share and blanks the
 * varying time; success() and failure() wrap the expected data in an envelope blanked the same
 * way. Since the comparison is exact, key order and spacing are pinned along with the values.
 */
#include "pkg/api/handler.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::api {
namespace {

using support::FixtureDir;

using Endpoint = void (Handler::*)(const http::Request&, http::Response&) const;

// The reply body with its time stamp replaced by T.
std::string call(const Handler& handler, Endpoint endpoint, const char* method = "GET") {
  http::Request r;
  r.method = method;
  r.target = "/api/x?y=1";
  http::Response w;
  (handler.*endpoint)(r, w);
  // These hold for failure replies too: a failed scan is still a 200 with a JSON body, and the
  // client learns of it from the success field.
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), "*");
  std::string body;
  // std::get throws if a part is not a string, so an endpoint that answered with a file segment or
  // a generated part would fail here.
  for (const auto& part : w.body()) body += std::get<std::string>(part);
  // The pattern is tied to the end of the body, so the time must be the last field, followed by a
  // brace and a newline: ,"time_ms":12} becomes ,"time_ms":T}. A body that ends otherwise is left
  // as it is and then fails the comparison with the expected text.
  return std::regex_replace(body, std::regex(",\"time_ms\":\\d+\\}\n$"), ",\"time_ms\":T}\n");
}

// data goes in as ready JSON text, so it must already be compact and have its keys in the order
// the endpoint writes them.
std::string success(const std::string& data) {
  return "{\"success\":true,\"data\":" + data + ",\"time_ms\":T}\n";
}

// error is not escaped here, so it must hold no character that the JSON writer would escape, such
// as a quotation mark or an angle bracket.
std::string failure(const std::string& error) {
  return "{\"success\":false,\"error\":\"" + error + "\",\"time_ms\":T}\n";
}

// The fixtures live outside /dev: text with each occurrence of mark replaced
// by the fixture's directory.
std::string withDir(std::string text, const std::string& dir, std::string_view mark = "$D") {
  // The search resumes behind the inserted directory, so a directory that itself contains the mark
  // cannot make the loop run forever. With dir "/tmp/x", a mark found at 0 is replaced and the
  // next search starts at 6.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + dir.size())) {
    text.replace(at, mark.size(), dir);
  }
  return text;
}

// Endpoints read nothing of the request: every method gets the same reply.
TEST(FixedEndpoints, ReplyWithTheirEnvelopes) {
  // The directory does not exist, so an endpoint that scanned it would answer with an open failure
  // instead of the fixed reply expected below.
  const Handler handler = NewHandler("/nonexistent-device-dir");
  struct Case {
    Endpoint endpoint;
    std::string expected;
  };
  const Case cases[] = {
      {&Handler::HandleHealth, success(R"({"status":"ok","version":"0.2.0"})")},
      {&Handler::HandleDetect, failure("探测功能开发中")},
      {&Handler::HandleCacheClear, success(R"({"message":"缓存已清除"})")},
      {&Handler::HandleHistory, success(R"({"history":[],"total":0})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    for (const char* method : {"GET", "POST", "OPTIONS", "HEAD"}) {
      EXPECT_EQ(call(handler, c.endpoint, method), c.expected);
    }
  }
}

TEST(DeviceEndpoints, TwoNodesOfOneAdapter) {
  FixtureDir dev;
  dev.add("cu.usbserial-1420").add("tty.usbserial-1420").addAll(support::kDistractors);
  const Handler handler = NewHandler(dev.path());

  // Both nodes are listed, each as a port and as a device, and the distractors are not. The
  // entries keep their declared field order here, while the quick-detect entries below have their
  // keys sorted.
  EXPECT_EQ(
      call(handler, &Handler::HandleScan),
      success(withDir(
          R"({"serial_ports":[{"port_name":"$D/cu.usbserial-1420","description":"$D/cu.usbserial-1420","vid":0,"pid":0,"serial_number":"","is_usb":true},{"port_name":"$D/tty.usbserial-1420","description":"$D/tty.usbserial-1420","vid":0,"pid":0,"serial_number":"","is_usb":true}],"usb_devices":[{"vid":0,"pid":0,"vendor_name":"","product_name":"$D/cu.usbserial-1420","serial_number":"","port_name":"$D/cu.usbserial-1420","device_class":"serial"},{"vid":0,"pid":0,"vendor_name":"","product_name":"$D/tty.usbserial-1420","serial_number":"","port_name":"$D/tty.usbserial-1420","device_class":"serial"}]})",
          dev.path())));
  // Each device is probed on its own node.
  EXPECT_EQ(
      call(handler, &Handler::HandleQuickDetect),
      success(withDir(
          R"({"devices":[{"device_class":"serial","needs_probe":true,"pid":0,"port_name":"$D/cu.usbserial-1420","vid":0},{"device_class":"serial","needs_probe":true,"pid":0,"port_name":"$D/tty.usbserial-1420","vid":0}],"total":2})",
          dev.path())));
}

TEST(DeviceEndpoints, QuickDetectListsEveryDeviceOnItsOwnNode) {
  FixtureDir dev;
  dev.addAll(support::kExampleNodes).addAll(support::kDistractors);
  const Handler handler = NewHandler(dev.path());
  std::string devices;
  // This is the order the reply must have: cu before tty, and within each the capital B before the
  // small u, as in byte order.
  for (const char* name : {"cu.Bluetooth-Incoming-Port", "cu.usbserial-1420",
                           "tty.Bluetooth-Incoming-Port", "tty.usbserial-1420"}) {
    if (!devices.empty()) devices += ",";
    devices += R"({"device_class":"serial","needs_probe":true,"pid":0,"port_name":"$D/)" +
               std::string(name) + R"(","vid":0})";
  }
  // The marks are filled in once, over the joined list, so every entry gets the same directory.
  EXPECT_EQ(call(handler, &Handler::HandleQuickDetect),
            success(withDir("{\"devices\":[" + devices + "],\"total\":4}", dev.path())));
}

TEST(DeviceEndpoints, NoSerialNodesGiveEmptyLists) {
  FixtureDir dev;
  dev.addAll(support::kDistractors);
  const Handler handler = NewHandler(dev.path());
  // A readable directory without serial nodes is a success, and the lists are written as [] and
  // not as null.
  EXPECT_EQ(call(handler, &Handler::HandleScan),
            success(R"({"serial_ports":[],"usb_devices":[]})"));
  EXPECT_EQ(call(handler, &Handler::HandleQuickDetect), success(R"({"devices":[],"total":0})"));
}

TEST(DeviceEndpoints, UnreadableDeviceDirectoryIsAFailureReply) {
  FixtureDir dev;
  // An entry that exists but is no directory: opening it as one fails with another system error
  // than the missing path does.
  dev.add("cu.file");
  const std::string missing = dev.path() + "/missing";
  const std::string file = dev.path() + "/cu.file";
  struct Case {
    Handler handler;
    std::string error;
  };
  // A device scan failure is answered before the serial ports are read; a
  // serial port scan failure after a good device scan is answered as well.
  const Case cases[] = {
      {NewHandler(missing), "扫描设备失败: open " + missing + ": no such file or directory"},
      {NewHandler(file), "扫描设备失败: open " + file + ": not a directory"},
      {Handler{usb::NewScanner(dev.path()), usb::SerialScanner(missing)},
       "获取串口列表失败: open " + missing + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Both endpoints must report the same failure in the same words.
    for (Endpoint endpoint : {&Handler::HandleScan, &Handler::HandleQuickDetect}) {
      EXPECT_EQ(call(c.handler, endpoint), failure(c.error));
    }
  }
}

TEST(DeviceEndpoints, DevicesWhoseNodeTheSerialScanDidNotSeeGetNoPort) {
  // The two scans read different directories, as when nodes come and go
  // between the two reads: no serial port carries a device's path.
  FixtureDir devices, ports;
  // cu.b is in both directories, yet its full paths differ. Ports are matched by path and not by
  // file name, so this device gets no port either.
  devices.add("cu.a").add("cu.b");
  ports.add("cu.b").add("tty.c");
  const Handler handler{usb::NewScanner(devices.path()), usb::SerialScanner(ports.path())};

  // A device without a port stays in the list and in the total, with an empty port_name and
  // needs_probe still true.
  EXPECT_EQ(
      call(handler, &Handler::HandleQuickDetect),
      success(
          R"({"devices":[{"device_class":"serial","needs_probe":true,"pid":0,"port_name":"","vid":0},{"device_class":"serial","needs_probe":true,"pid":0,"port_name":"","vid":0}],"total":2})"));
  // The full scan does not join the two lists: each device keeps its own path as port_name. A port
  // that is not USB is described by its path without the cu. or tty. prefix, so cu.b gives "$P/b".
  // The inner withDir fills in the port directory, the outer one the device directory.
  EXPECT_EQ(
      call(handler, &Handler::HandleScan),
      success(withDir(
          withDir(
              R"({"serial_ports":[{"port_name":"$P/cu.b","description":"$P/b","vid":0,"pid":0,"serial_number":"","is_usb":false},{"port_name":"$P/tty.c","description":"$P/c","vid":0,"pid":0,"serial_number":"","is_usb":false}],"usb_devices":[{"vid":0,"pid":0,"vendor_name":"","product_name":"$D/cu.a","serial_number":"","port_name":"$D/cu.a","device_class":"serial"},{"vid":0,"pid":0,"vendor_name":"","product_name":"$D/cu.b","serial_number":"","port_name":"$D/cu.b","device_class":"serial"}]})",
              ports.path(), "$P"),
          devices.path())));
}

}  // namespace
}  // namespace varnel::api
