#pragma once

#include <utility>

namespace varnel {

// The one owner of an open file descriptor: it closes the descriptor when it
// goes or is reset, hands it on when moved (the source is left empty), and
// gives it up with release(). -1 stands for no descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, still owned here; -1 when there is none.
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // The descriptor, no longer owned: closing it is now the caller's part.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and holds fd from now on.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace varnel
