/*
 * Answers every request with the same plain-text 404, whatever the path or method.
 */
#include "pkg/api/static_files.hpp"

namespace varnel::api {

void FileServer::serve(const server::Request&, server::Response& w) const {
  w.status = 404;
  w.headers.set("Content-Type", "text/plain; charset=utf-8");
  w.headers.set("X-Content-Type-Options", "nosniff");
  w.write("404 page not found\n");
}

}  // namespace varnel::api
