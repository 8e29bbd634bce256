#include "pkg/platform/link_target_entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnel::platform {
namespace {

TEST(LinkTargetEntry, FollowsOnlyToAnEntryOfTheDirectoryItself) {
  struct Case {
    const char* directory;
    const char* text;
    std::optional<std::string> entry;
  };
  const std::optional<std::string> out;
  const Case cases[] = {
      // Inside, spelled every way a walk can stay on the way to the directory.
      {"/dev", "ttyUSB0", "ttyUSB0"},
      {"/dev", "./cu.x", "cu.x"},
      {"/dev", "/dev/cu.x", "cu.x"},
      {"/dev", "//dev///./cu.x", "cu.x"},
      {"/dev", "../dev/cu.x", "cu.x"},
      {"/dev", "/../../dev/cu.x", "cu.x"},
      {"/dev/", "cu.x", "cu.x"},
      {"/tmp/x/dev", "../../x/dev/tty.a", "tty.a"},
      {"/", "cu.x", "cu.x"},
      {"dev", "cu.x", "cu.x"},
      {"dev", "../dev/cu.x", "cu.x"},
      // Out of the directory.
      {"/dev", "/mnt/fuse/held", out},
      {"/dev", "../cu.x", out},
      {"/dev", "../../../cu.x", out},
      {"/dev", "/devices/cu.x", out},
      {"/dev", "/dev", out},
      {"/dev", "..", out},
      {"dev", "../../dev/cu.x", out},
      // An absolute text against a relative directory cannot be told in or out.
      {"dev", "/dev/cu.x", out},
      // Into a subdirectory, which may be a mount point or a link itself.
      {"/dev", "serial/by-id/usb-FTDI", out},
      {"/dev", "fd/3", out},
      {"/dev", "pts/3", out},
      // Through an unknown entry and back, which may be a link elsewhere.
      {"/dev", "sub/../cu.x", out},
      {"/dev", "/dev/sub/../cu.x", out},
      // A directory by its form, never a node.
      {"/dev", "cu.x/", out},
      {"/dev", "cu.x/.", out},
      {"/dev", ".", out},
      {"/dev", "/", out},
      {"/dev", "", out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " + " + c.text);
    EXPECT_EQ(linkTargetEntry(c.directory, c.text), c.entry);
  }
}

}  // namespace
}  // namespace varnel::platform
