#include "pkg/app/web_root.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace varnel::app {
namespace {

TEST(InstalledWebRoot, IsShareVarnelWebBesideTheExecutablesDirectory) {
  struct Case {
    const char* executable;
    const char* root;
  };
  const Case cases[] = {
      {"/usr/bin/varneld", "/usr/share/varnel/web"},
      {"/opt/homebrew/Cellar/varnel/0.2.0/bin/varneld",
       "/opt/homebrew/Cellar/varnel/0.2.0/share/varnel/web"},
      {"/tmp/root/usr/bin/varneld", "/tmp/root/usr/share/varnel/web"},
      // At the top of the file system there is no parent to climb to.
      {"/varneld", "/share/varnel/web"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installedWebRoot(c.executable), c.root) << c.executable;
  }
}

TEST(ChooseWebRoot, TakesTheInstalledRootOnlyWhereItIsADirectory) {
  struct Case {
    const char* name;
    const char* executable;
    const char* workingDirectory;
    std::set<std::string> directories;
    const char* root;
  };
  const Case cases[] = {
      {"installed",
       "/usr/bin/varneld",
       "/",
       {"/usr/share/varnel/web", "/web"},
       "/usr/share/varnel/web"},
      {"not installed: the working directory's",
       "/home/u/varnel/build/varneld",
       "/home/u/varnel",
       {"/home/u/varnel/web"},
       "/home/u/varnel/web"},
      // The working directory's is named even where it is missing: the
      // banner says what would be served, and every request finds nothing.
      {"neither", "/usr/bin/varneld", "/", {}, "/web"},
      {"executable unknown", "", "/srv", {"/share/varnel/web"}, "/srv/web"},
      {"working directory unknown", "/usr/bin/varneld", "", {}, "web"},
  };
  for (const Case& c : cases) {
    const std::string chosen =
        chooseWebRoot(c.executable, c.workingDirectory,
                      [&c](const std::string& path) { return c.directories.count(path) > 0; });
    EXPECT_EQ(chosen, c.root) << c.name;
  }
}

}  // namespace
}  // namespace varnel::app
