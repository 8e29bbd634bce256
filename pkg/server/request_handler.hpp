#pragma once

#include <functional>

#include "pkg/http/request.hpp"
#include "pkg/http/response.hpp"

namespace varnel::server {

// What the server calls for every request that it does not reject itself.
// Built once at start-up and only called afterwards, from any connection.
using RequestHandler = std::function<void(const http::Request&, http::Response&)>;

}  // namespace varnel::server
