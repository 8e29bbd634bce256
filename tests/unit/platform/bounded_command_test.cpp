#include "pkg/platform/bounded_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::platform {
namespace {

constexpr std::int64_t kDeadlineMillis = 200;
// Room for a loaded machine, sanitizers included; a call that waited for a
// program sleeping 60 s would still be caught.
constexpr std::int64_t kMarginMillis = 3000;

class RunBoundedTest : public ::testing::Test {
 protected:
  // An executable sh script in the scratch directory; it writes its pid to
  // NAME.pid first, so that a test can look whether it is gone.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\necho $$ > '" << path << ".pid'\n" << body << "\n";
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  }

  // The script's process is neither running nor a zombie left to reap.
  void expectGone(const std::string& path) {
    std::ifstream in(path + ".pid");
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << path;
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1) << "pid " << pid << " is still there";
    EXPECT_EQ(errno, ESRCH);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  }

  support::FixtureDir dir_;
};

TEST_F(RunBoundedTest, ReturnsTheOutputOrSaysWhyNot) {
  const struct {
    const char* name;
    const char* body;
    std::size_t cap;
    const char* output;  // nullptr: an error
    const char* error;
  } cases[] = {
      {"prints", "printf 'one\\ntwo %s\\n' \"$1\"", 64, "one\ntwo -a\n", ""},
      {"prints_to_stderr_too", "echo out; echo err >&2", 64, "out\n", ""},
      {"exactly_the_cap", "printf 12345678", 8, "12345678", ""},
      {"exits_3", "echo partial; exit 3", 64, nullptr, "exits_3: exit status 3"},
      {"killed", "kill -9 $$", 64, nullptr, "killed: killed by signal 9"},
      {"over_the_cap", "printf 123456789", 8, nullptr, "over_the_cap: output over 8 bytes"},
      {"endless_output", "exec yes varnel", 100000, nullptr,
       "endless_output: output over 100000 bytes"},
      {"sleeps", "exec sleep 60", 64, nullptr, "sleeps: timed out after 200 ms"},
      // Standard output closed, but the program does not end.
      {"closes_and_sleeps", "exec >&-; exec sleep 60", 64, nullptr,
       "closes_and_sleeps: timed out after 200 ms"},
      // Standard input is /dev/null: a program reading it ends at once.
      {"reads_input", "exec cat", 64, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = script(c.name, c.body);
    const auto start = std::chrono::steady_clock::now();
    const auto result = runBounded(path, {"-a", "b"}, kDeadlineMillis, c.cap);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_LT(took, kDeadlineMillis + kMarginMillis);
    if (c.output != nullptr) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(result.value(), c.output);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.error);
    }
    expectGone(path);
  }
}

TEST_F(RunBoundedTest, InheritsNoOtherDescriptor) {
  // A descriptor without close-on-exec, as a careless thread might leave.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string path =
      script("descriptors", "for fd in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                                "; do [ -e /dev/fd/$fd ] && echo $fd; done; exit 0");
  const auto result = runBounded(path, {}, 2000, 1024);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result.value(), "");
}

TEST_F(RunBoundedTest, AMissingProgramIsASpawnError) {
  const std::string path = dir_.path() + "/nowhere";
  const auto result = runBounded(path, {}, kDeadlineMillis, 64);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "nowhere: spawn " + path + ": no such file or directory");
  EXPECT_EQ(result.error().code(), std::errc::no_such_file_or_directory);
}

// As in the service, which ignores SIGCHLD: the system reaps the program,
// whose output still comes, and whose exit status is gone.
TEST_F(RunBoundedTest, WorksWhereChildrenAreReapedBySystem) {
  const auto before = std::signal(SIGCHLD, SIG_IGN);
  const std::string prints = script("prints", "echo hello; exit 3");
  const std::string sleeps = script("sleeps", "exec sleep 60");
  const auto printed = runBounded(prints, {}, 2000, 64);
  const auto start = std::chrono::steady_clock::now();
  const auto slept = runBounded(sleeps, {}, kDeadlineMillis, 64);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  std::signal(SIGCHLD, before);
  ASSERT_TRUE(printed.ok()) << printed.error().message();
  EXPECT_EQ(printed.value(), "hello\n");
  ASSERT_FALSE(slept.ok());
  EXPECT_EQ(slept.error().message(), "sleeps: timed out after 200 ms");
  EXPECT_LT(took, kDeadlineMillis + kMarginMillis);
  expectGone(prints);
  expectGone(sleeps);
}

}  // namespace
}  // namespace varnel::platform
