#pragma once

#include <string>
#include <string_view>

#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::support {

// A sysfs fixture tree, such as tests/fixtures/sysfs/boards.tree (whose first
// lines say the format), built in a scratch directory of its own: the tree's
// sys/ and dev/ under it. tests/blackbox/sysfs_fixture.py builds the same
// trees for the black-box tests.
class SysfsFixture {
 public:
  // Builds the tree of the file treeFile; a line it cannot make fails the test.
  explicit SysfsFixture(const std::string& treeFile);

  [[nodiscard]] std::string sysRoot() const { return dir_.path() + "/sys"; }
  [[nodiscard]] std::string devRoot() const { return dir_.path() + "/dev"; }

  // Makes more entries, lines of the same format, over what is there.
  SysfsFixture& apply(std::string_view lines);

 private:
  FixtureDir dir_;
  std::string at_;
};

}  // namespace varnel::support
