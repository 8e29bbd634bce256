#include "pkg/base/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace varnel {
namespace {

// A pipe whose write end is handed to the code under test: the read end
// tells whether the write end is still open (nothing to read yet) or closed
// (end of file), whichever number the system gives out next.
class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (::pipe(ends) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    reader_ = UniqueFd(ends[0]);
    writer_ = ends[1];
    ::fcntl(reader_.get(), F_SETFL, O_NONBLOCK);
  }
  [[nodiscard]] int writer() const { return writer_; }
  [[nodiscard]] bool writerOpen() const {
    char byte;
    const ssize_t n = ::read(reader_.get(), &byte, 1);
    return n < 0 && errno == EAGAIN;
  }

 private:
  UniqueFd reader_;
  int writer_ = -1;
};

// Each way of letting go closes exactly the descriptors it owns, and an owner
// that handed its descriptor on is left empty.
TEST(UniqueFd, ClosesWhatItOwnsAndNothingElse) {
  struct Case {
    const char* what;
    void (*act)(int first, int second);
    bool firstOpen;
    bool secondOpen;
  };
  const Case cases[] = {
      {"destroyed", [](int first, int second) { UniqueFd a(first), b(second); }, false, false},
      {"reset to none",
       [](int first, int second) {
         UniqueFd a(first);
         a.reset();
         EXPECT_FALSE(a.valid());
         EXPECT_EQ(a.get(), -1);
         ::close(second);
       },
       false, false},
      {"reset to another",
       [](int first, int second) {
         UniqueFd a(first);
         a.reset(second);
         EXPECT_EQ(a.get(), second);
         static_cast<void>(a.release());
       },
       false, true},
      {"moved into a new owner",
       [](int first, int second) {
         UniqueFd a(first);
         UniqueFd b(std::move(a));
         EXPECT_FALSE(a.valid());
         EXPECT_EQ(b.get(), first);
         static_cast<void>(b.release());
         ::close(second);
       },
       true, false},
      {"moved over an owner",
       [](int first, int second) {
         UniqueFd a(first);
         UniqueFd b(second);
         b = std::move(a);
         EXPECT_FALSE(a.valid());
         EXPECT_EQ(b.get(), first);
         static_cast<void>(b.release());
       },
       true, false},
      {"moved onto itself",
       [](int first, int second) {
         UniqueFd a(first);
         UniqueFd& same = a;
         a = std::move(same);
         EXPECT_EQ(a.get(), first);
         static_cast<void>(a.release());
         ::close(second);
       },
       true, false},
      {"released",
       [](int first, int second) {
         UniqueFd a(first);
         EXPECT_EQ(a.release(), first);
         EXPECT_FALSE(a.valid());
         ::close(second);
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pipe first;
    const Pipe second;
    c.act(first.writer(), second.writer());
    EXPECT_EQ(first.writerOpen(), c.firstOpen);
    EXPECT_EQ(second.writerOpen(), c.secondOpen);
    if (first.writerOpen()) ::close(first.writer());
    if (second.writerOpen()) ::close(second.writer());
  }
}

}  // namespace
}  // namespace varnel
