/*
 * Checks forEachDirEntry on a real scratch directory holding a file, a subdirectory and a symbolic
 * link to that subdirectory. A helper turns the callback's calls into a vector plus the final
 * error, which the tests compare with the expected listing or failure.
 */
#include "pkg/platform/dir_entries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::platform {
namespace {

struct Entry {
  std::string name;
  bool isDirectory = false;

  // Compares name and flag, which lets EXPECT_EQ compare whole vectors.
  bool operator==(const Entry&) const = default;
};

std::pair<std::vector<Entry>, Error> readDirEntries(int fd) {
  std::vector<Entry> entries;
  Error err = forEachDirEntry(fd, [&](std::string_view name, bool isDirectory) {
    // Copies the name, so the entry does not depend on the view after the callback returns.
    entries.push_back({std::string(name), isDirectory});
  });
  return {std::move(entries), err};
}

class ReadDirEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "file.txt") << "x";
    std::filesystem::create_directory_symlink(dir_ / "sub", dir_ / "link-to-sub");
  }
  support::FixtureDir scratch_;
  // Initialised from scratch_, so it must stay declared after it.
  std::filesystem::path dir_ = scratch_.path();
};

TEST_F(ReadDirEntriesTest, ListsEntriesWithoutDotsAndMarksOnlyRealDirectories) {
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto [entries, err] = readDirEntries(fd);
  // The caller's descriptor survives and can be read again.
  auto [again, errAgain] = readDirEntries(fd);
  ::close(fd);
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(errAgain) << errAgain.message();
  // Directory order is unspecified, so the entries are sorted before the comparison. The second
  // listing stays unsorted, and only its size is checked.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // The link points to a directory yet is expected as false: the flag describes the entry itself,
  // not its target.
  const std::vector<Entry> expected = {{"file.txt", false}, {"link-to-sub", false}, {"sub", true}};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(again.size(), expected.size());
}

TEST_F(ReadDirEntriesTest, FailsOnANonDirectory) {
  const int fd = ::open((dir_ / "file.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto [entries, err] = readDirEntries(fd);
  ::close(fd);
  EXPECT_TRUE(err);
  // The text carries no path, as the function is given only a descriptor.
  EXPECT_EQ(err.message(), "not a directory");
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace varnel::platform
