/*
 * Runs the scanner on fixture directories and checks the device records, the time stamps and the
 * errors it gives back. The records must follow the order of the directory listing, and a failed
 * listing must give an error in place of a result. The last test shares one const Scanner between
 * threads, so Scan has to work without disturbing other calls on the same object.
 */
#include "pkg/usb/scanner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/clock.hpp"
#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::usb {
namespace {

using support::FixtureDir;

// With only a path to go on, a record holds it as both product name and port name, and the numeric
// and other text fields stay zero or empty. EXPECT rather than ASSERT lets one run report every
// wrong field.
void expectDeviceRecordFor(const USBDeviceInfo& device, const std::string& path) {
  SCOPED_TRACE(path);
  EXPECT_EQ(device.VID, 0);
  EXPECT_EQ(device.PID, 0);
  EXPECT_EQ(device.VendorName, "");
  EXPECT_EQ(device.ProductName, path);
  EXPECT_EQ(device.SerialNumber, "");
  EXPECT_EQ(device.PortName, path);
  EXPECT_EQ(device.DeviceClass, "serial");
}

TEST(Scanner, BuildsOneSerialRecordPerNodeInEnumerationOrder) {
  FixtureDir dev;
  dev.addAll(support::kExampleNodes).addAll(support::kDistractors).add("tty.link->console");
  const std::string d = dev.path() + "/";
  // Read before the scan so that this value and a second reading afterwards bracket the time stamp
  // without a fixed tolerance.
  const std::int64_t before = unixMillisNow();

  const Result<ScanResult> scanned = NewScanner(dev.path()).Scan();

  const Error& err = scanned.error();
  ASSERT_FALSE(err) << err.message();
  const ScanResult& result = scanned.value();
  const std::vector<std::string> expected = {
      d + "cu.Bluetooth-Incoming-Port", d + "cu.usbserial-1420", d + "tty.Bluetooth-Incoming-Port",
      d + "tty.link", d + "tty.usbserial-1420"};
  ASSERT_EQ(result.Devices.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expectDeviceRecordFor(result.Devices[i], expected[i]);
  }
  EXPECT_GE(result.Timestamp, before);
  EXPECT_LE(result.Timestamp, unixMillisNow());
  EXPECT_GT(result.Duration, 0.0);
}

TEST(Scanner, NoSerialNodesStillStampsTheScan) {
  FixtureDir dev;
  dev.addAll(support::kDistractors);
  const std::int64_t before = unixMillisNow();
  const Result<ScanResult> scanned = NewScanner(dev.path()).Scan();
  ASSERT_FALSE(scanned.error()) << scanned.error().message();
  const ScanResult& result = scanned.value();
  EXPECT_TRUE(result.Devices.empty());
  EXPECT_GE(result.Timestamp, before);
  EXPECT_GT(result.Duration, 0.0);
}

TEST(Scanner, FailedEnumerationGivesNoResultAndAWrappedError) {
  FixtureDir dev;
  const std::string missing = dev.path() + "/missing";
  const Result<ScanResult> scanned = NewScanner(missing).Scan();
  EXPECT_FALSE(scanned.ok());
  const Error& err = scanned.error();
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(err.message(), "扫描设备失败: open " + missing + ": no such file or directory");
  // The outer message already contains the inner text, but cause() must also give the inner error
  // alone, without the prefix. The null check comes first because the next line dereferences the
  // pointer.
  ASSERT_NE(err.cause(), nullptr);
  EXPECT_EQ(err.cause()->message(), "open " + missing + ": no such file or directory");
}

TEST(Scanner, ConcurrentScansEachGetACompleteResult) {
  FixtureDir dev;
  dev.addAll(support::kExampleNodes).addAll(support::kDistractors);
  const Scanner scanner = NewScanner(dev.path());
  // Sized before any thread starts, so the references captured below stay valid, and each thread
  // writes only its own element.
  std::vector<std::size_t> counts(8);
  std::vector<std::thread> threads;
  for (auto& count : counts) {
    threads.emplace_back([&scanner, &count] {
      for (int i = 0; i < 50; ++i) {
        const Result<ScanResult> result = scanner.Scan();
        // Leaving early keeps the count at 0, which the check after the joins reports. The slot
        // becomes 4 only after 50 complete scans.
        if (!result.ok() || result.value().Devices.size() != 4) return;
      }
      count = 4;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t count : counts) EXPECT_EQ(count, 4u);
}

}  // namespace
}  // namespace varnel::usb
