#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "pkg/base/error.hpp"

namespace varnel {

// A value, or the Error that kept it from being made: what an operation that
// can fail returns across a package's boundary (one with nothing to return
// gives a plain Error). The caller has to look: a Result cannot be dropped
// unread, and reading the value of a failed one is a programming error,
// caught by an assert in debug builds.
//
// Ours rather than boost::system::result: the failure is an Error, whose
// wrap() keeps the cause, and boost's result reports a value read on failure
// by throwing, where nothing of ours throws; it is also not [[nodiscard]] in
// Boost 1.81, and would bring Boost into packages that use none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // error must have failed.
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {
    assert(std::get<1>(state_).failed());
  }

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  // The failure; an Error that has not failed when ok().
  [[nodiscard]] const Error& error() const {
    static const Error kNone;
    return ok() ? kNone : std::get<1>(state_);
  }

  [[nodiscard]] T& value() & {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  [[nodiscard]] const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&state_));
  }

 private:
  std::variant<T, Error> state_;
};

}  // namespace varnel
