#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace varnel::usb::testing {

// A scratch device directory, removed again with everything in it.
class FixtureDir {
 public:
  FixtureDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-dev-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~FixtureDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FixtureDir(const FixtureDir&) = delete;
  FixtureDir& operator=(const FixtureDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

  // Names are byte strings; a trailing "/" makes a directory and "->target" a
  // symbolic link, anything else an empty regular file.
  FixtureDir& add(const std::string& entry) {
    if (auto arrow = entry.find("->"); arrow != std::string::npos) {
      std::filesystem::create_symlink(entry.substr(arrow + 2),
                                      path_ + "/" + entry.substr(0, arrow));
    } else if (entry.ends_with("/")) {
      std::filesystem::create_directory(path_ + "/" + entry.substr(0, entry.size() - 1));
    } else {
      std::ofstream created(path_ + "/" + entry);
    }
    return *this;
  }
  FixtureDir& addAll(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) add(entry);
    return *this;
  }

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

}  // namespace varnel::usb::testing
