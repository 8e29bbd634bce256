#pragma once

#include <string>

#include "pkg/api/files/media_types.hpp"
#include "pkg/http/request.hpp"
#include "pkg/http/response.hpp"

namespace varnel::api {

// Serves the files under a web root given as a path relative to the working
// directory ("web"), resolved anew on every request and never cached.
class FileServer {
 public:
  FileServer(std::string root, MediaTypes mediaTypes)
      : root_(std::move(root)), mediaTypes_(std::move(mediaTypes)) {}

  void serve(const http::Request& r, http::Response& w) const;

 private:
  std::string root_;
  MediaTypes mediaTypes_;
};

}  // namespace varnel::api
