#pragma once

namespace varnel {

// One callable made of several lambdas, for std::visit: each alternative of
// the variant finds its own overload, and an alternative that none takes is
// a compile error rather than a case silently skipped.
template <class... Lambdas>
struct Overloaded : Lambdas... {
  using Lambdas::operator()...;
};
template <class... Lambdas>
Overloaded(Lambdas...) -> Overloaded<Lambdas...>;

}  // namespace varnel
