#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel::server {

// Completion token for awaiting an operation whose failure is data, not an
// exception: the awaited result is a tuple of the error and the outcome.
inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace varnel::server
