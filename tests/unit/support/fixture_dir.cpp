/*
 * Creates a uniquely named directory under the system's temporary path, fills it from short entry
 * strings, and deletes the whole tree on destruction.
 */
#include "tests/unit/support/fixture_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace varnel::support {

FixtureDir::FixtureDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

FixtureDir::~FixtureDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

FixtureDir& FixtureDir::add(const std::string& entry) {
  // The arrow is looked for first, so a->dir/ makes a link named a and not a directory.
  if (auto arrow = entry.find("->"); arrow != std::string::npos) {
    std::filesystem::create_symlink(entry.substr(arrow + 2), path_ + "/" + entry.substr(0, arrow));
  } else if (entry.ends_with("/")) {
    std::filesystem::create_directory(path_ + "/" + entry.substr(0, entry.size() - 1));
  } else {
    std::ofstream created(path_ + "/" + entry);
  }
  return *this;
}

FixtureDir& FixtureDir::addAll(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) add(entry);
  return *this;
}

}  // namespace varnel::support
