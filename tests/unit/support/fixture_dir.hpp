#pragma once

#include <string>
#include <vector>

namespace varnel::support {

// A scratch directory of its own for one test (a fake device directory, a web
// root), removed again with everything in it.
class FixtureDir {
 public:
  FixtureDir();
  ~FixtureDir();
  FixtureDir(const FixtureDir&) = delete;
  FixtureDir& operator=(const FixtureDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

  // Names are byte strings; a trailing "/" makes a directory and "->target" a
  // symbolic link, anything else an empty regular file.
  FixtureDir& add(const std::string& entry);
  FixtureDir& addAll(const std::vector<std::string>& entries);

 private:
  std::string path_;
};

// The serial nodes of the usual example, in no particular order.
inline const std::vector<std::string> kExampleNodes = {"tty.usbserial-1420", "cu.usbserial-1420",
                                                       "tty.Bluetooth-Incoming-Port",
                                                       "cu.Bluetooth-Incoming-Port"};

// Entries that are not serial nodes or that must not be listed.
inline const std::vector<std::string> kDistractors = {
    "console", "null", "ttys000", "ttyS0", "cu", "CU.x", "cu.test/", "tty", "xcu.y"};

}  // namespace varnel::support
