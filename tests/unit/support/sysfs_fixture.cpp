/*
 * Turns the lines of a tree description into directories, files and links under a scratch
 * directory. The constructor reads a file and passes its text to apply, which tests can call again
 * to change the tree. The base path set by an "at" line is kept between calls, so later "./" paths
 * still refer to it. A bad line is reported as a test failure and the lines after it are still
 * carried out.
 */
#include "tests/unit/support/sysfs_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace varnel::support {

namespace {

namespace fs = std::filesystem;

// TEXT of a file line: \n a newline, \\ a backslash, \xHH the byte HH.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char kind = text[i + 1];
      if (kind == 'n' || kind == '\\') {
        out += kind == 'n' ? '\n' : '\\';
        ++i;
        continue;
      }
      // An escape cut short by the end of the text, such as \x4, is copied as written.
      if (kind == 'x' && i + 3 < text.size()) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
        // Together with the loop's own step this passes all four characters of \xHH.
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

SysfsFixture::SysfsFixture(const std::string& treeFile) {
  std::ifstream in(treeFile);
  if (!in) ADD_FAILURE() << "cannot read " << treeFile;
  std::ostringstream text;
  text << in.rdbuf();
  apply(text.str());
}

SysfsFixture& SysfsFixture::apply(std::string_view lines) {
  std::istringstream in{std::string(lines)};
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    const std::size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    std::string path = space == std::string::npos ? "" : line.substr(space + 1);
    std::string value;
    bool hasValue = false;
    // Only the first space after the path separates, so "file a/b one two" gives the path a/b and
    // the value "one two".
    if (const std::size_t next = path.find(' '); next != std::string::npos) {
      value = path.substr(next + 1);
      path.resize(next);
      hasValue = true;
    }
    // With at_ as "sys/x", "./idVendor" becomes "sys/x/idVendor". An "at" line may itself start
    // with "./" and then goes down from the previous base.
    if (path.starts_with("./")) path = at_ + path.substr(1);
    if (kind == "at") {
      at_ = path;
      continue;
    }
    const bool known =
        kind == "dir" || kind == "file" || kind == "link" || kind == "node" || kind == "remove";
    if (!known || path.empty() || (kind == "link" && !hasValue)) {
      ADD_FAILURE() << "not an entry: " << line;
      continue;
    }
    const fs::path where = fs::path(dir_.path()) / path;
    std::error_code failed;
    if (kind == "remove") {
      fs::remove_all(where, failed);
    } else {
      fs::create_directories(kind == "dir" ? where : where.parent_path(), failed);
    }
    if (kind == "file") {
      std::ofstream(where, std::ios::binary) << unescaped(value) << '\n';
    } else if (kind == "node") {
      std::ofstream created(where);
    } else if (kind == "link") {
      // A tree path is written relative to the link's directory, as the
      // kernel and udev write theirs.
      const std::string target =
          value.starts_with("/")
              ? fs::path(value.substr(1)).lexically_relative(fs::path(path).parent_path()).string()
              : value;
      // For the link sys/bus/usb/devices/1-2, the value /sys/devices/x becomes ../../../devices/x.
      // An existing link is not replaced but reported as a failure, so it needs a "remove" line
      // first.
      fs::create_symlink(target, where, failed);
    }
    if (failed) ADD_FAILURE() << line << ": " << failed.message();
  }
  return *this;
}

}  // namespace varnel::support
