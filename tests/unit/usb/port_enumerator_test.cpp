#include "pkg/usb/port_enumerator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::usb {
namespace {

using support::FixtureDir;

TEST(ListSerialNodes, KeepsSerialNodesInByteOrderOfNames) {
  FixtureDir dev;
  dev.addAll(support::kExampleNodes)
      .addAll(support::kDistractors)
      .add("tty.link->console")           // a link to a file is listed
      .add("tty.dangling->missing")       // so is one that points nowhere
      .add("cu.dirlink->cu.test")         // and one that points at a directory
      .add("cu.")                         // the bare prefix is a full match
      .add("cu.Zeta")                     // capitals sort before lower case
      .add(std::string("tty.\xff\x01"));  // names are bytes, compared unsigned
  const std::string d = dev.path() + "/";
  // APFS refuses names that are not UTF-8; where the file system took it, it is listed last.
  std::error_code ignored;
  const bool nonUtf8Created = std::filesystem::exists(d + "tty.\xff\x01", ignored);

  const Result<std::vector<std::string>> listed = listSerialNodes(dev.path());

  const Error& err = listed.error();
  ASSERT_FALSE(err) << err.message();
  const std::vector<std::string>& paths = listed.value();
  std::vector<std::string> expected = {
      d + "cu.",
      d + "cu.Bluetooth-Incoming-Port",
      d + "cu.Zeta",
      d + "cu.dirlink",
      d + "cu.usbserial-1420",
      d + "tty.Bluetooth-Incoming-Port",
      d + "tty.dangling",
      d + "tty.link",
      d + "tty.usbserial-1420",
  };
  if (nonUtf8Created) expected.push_back(d + "tty.\xff\x01");
  EXPECT_EQ(paths, expected);
}

TEST(ListSerialNodes, EmptyDirectoryGivesNoPathsAndNoError) {
  FixtureDir dev;
  dev.addAll(support::kDistractors);
  const Result<std::vector<std::string>> listed = listSerialNodes(dev.path());
  ASSERT_FALSE(listed.error()) << listed.error().message();
  EXPECT_TRUE(listed.value().empty());
}

TEST(ListSerialNodes, UnreadableDirectoryFailsWithStepPathAndReason) {
  // Tests may run as root, which reads any directory whatever its mode; a
  // missing directory and a regular file fail for everyone.
  FixtureDir dev;
  dev.add("cu.file");
  struct Case {
    std::string dir;
    std::string message;
  };
  const Case cases[] = {
      {dev.path() + "/missing", "open " + dev.path() + "/missing: no such file or directory"},
      {dev.path() + "/cu.file", "open " + dev.path() + "/cu.file: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const Result<std::vector<std::string>> listed = listSerialNodes(c.dir);
    const Error& err = listed.error();
    EXPECT_TRUE(err.failed());
    EXPECT_EQ(err.message(), c.message);
    // No paths: the failure is all there is.
    EXPECT_FALSE(listed.ok());
  }
}

}  // namespace
}  // namespace varnel::usb
