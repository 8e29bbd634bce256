#include "pkg/platform/open_file_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace varnel::platform {
namespace {

// Puts the soft limit back as it was.
class SoftLimitRestorer {
 public:
  SoftLimitRestorer() { saved_ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0; }
  ~SoftLimitRestorer() {
    if (saved_ok_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  SoftLimitRestorer(const SoftLimitRestorer&) = delete;
  SoftLimitRestorer& operator=(const SoftLimitRestorer&) = delete;

  [[nodiscard]] const rlimit& saved() const { return saved_; }

 private:
  rlimit saved_{};
  bool saved_ok_ = false;
};

// The limit reported is the one the kernel enforces, which on macOS is lower
// than the soft limit when kern.maxfilesperproc is: getdtablesize() says
// which, on either system.
TEST(OpenFileLimit, IsTheLimitTheKernelEnforces) {
  const SoftLimitRestorer restorer;
  const rlim_t hard = restorer.saved().rlim_max;
  struct Case {
    const char* name;
    rlim_t soft;
  };
  const Case cases[] = {
      {"a low soft limit", std::min<rlim_t>(256, hard)},
      {"the soft limit as it was", restorer.saved().rlim_cur},
      {"the hard limit", hard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rlimit limit = restorer.saved();
    limit.rlim_cur = c.soft;
    // The hard limit may be more than this system takes as a soft limit.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) continue;
    EXPECT_EQ(openFileLimit(), static_cast<std::uint64_t>(getdtablesize()));
  }

  raiseOpenFileLimit();
  EXPECT_EQ(openFileLimit(), static_cast<std::uint64_t>(getdtablesize()));
}

}  // namespace
}  // namespace varnel::platform
