#pragma once

#include <functional>

#include "pkg/server/request.hpp"
#include "pkg/server/response.hpp"

namespace varnel::server {

// What the server calls for every request that it does not reject itself.
// Built once at start-up and only called afterwards, from any connection.
using RequestHandler = std::function<void(const Request&, Response&)>;

}  // namespace varnel::server
