#include "pkg/api/files/file_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "pkg/api/files/byte_ranges.hpp"
#include "pkg/api/files/conditional.hpp"
#include "pkg/api/files/dir_listing.hpp"
#include "pkg/api/path_clean.hpp"
#include "pkg/api/url_escape.hpp"
#include "pkg/base/log.hpp"
#include "pkg/base/result.hpp"
#include "pkg/http/http_date.hpp"
#include "pkg/http/sniff.hpp"
#include "pkg/platform/modification_time.hpp"

namespace varnel::api {

namespace {

using http::Request;
using http::Response;

constexpr std::string_view kIndexPage = "/index.html";

struct HttpFailure {
  int status;
  std::string_view text;
};

// The one mapping from a failure to open or inspect a file to a reply.
HttpFailure failureFor(const std::error_code& code) {
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    return {404, "404 page not found"};
  }
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return {403, "403 Forbidden"};
  }
  return {500, "500 Internal Server Error"};
}

// A plain-text reply that no browser may sniff into something else.
void httpError(Response& w, std::string_view text, int status) {
  w.headers.erase("Content-Length");
  w.headers.set("Content-Type", "text/plain; charset=utf-8");
  w.headers.set("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.clearBody();
  w.write(text);
  w.write("\n");
}

// An error in place of a file: the validators and the coding that described
// the file do not describe the error text.
void serveError(Response& w, std::string_view text, int status) {
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) {
    w.headers.erase(name);
  }
  httpError(w, text, status);
}

void serveError(Response& w, HttpFailure failure) { serveError(w, failure.text, failure.status); }

// Relative, so that the reply stays right wherever the web root is mounted.
void localRedirect(const Request& r, Response& w, std::string location) {
  appendQuery(location, r.query());
  w.headers.set("Location", location);
  w.status = 301;
}

// RFC 9110 section 15.4.5: a 304 carries no representation metadata that the
// cached copy would not have.
void writeNotModified(Response& w) {
  w.headers.erase("Content-Type");
  w.headers.erase("Content-Length");
  w.headers.erase("Content-Encoding");
  w.status = 304;
}

void setLastModified(Response& w, platform::FileTime modified) {
  if (!modified.unknown()) w.headers.set("Last-Modified", http::formatHttpDate(modified.seconds));
}

struct OpenFile {
  std::shared_ptr<const http::FileHandle> handle;
  struct stat st {};
};

// Opens without blocking, so a FIFO in the web root cannot stall the
// connection's thread, and without taking a terminal as controlling one.
Result<OpenFile> openFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error::fromErrno("open " + path, errno);
  OpenFile file{std::make_shared<const http::FileHandle>(fd)};
  if (::fstat(fd, &file.st) != 0) return Error::fromErrno("stat " + path, errno);
  return file;
}

// The last element of a slash-separated path, trailing slashes ignored; "/"
// for a path of slashes only, "." for an empty one.
std::string_view pathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// From the last dot of the last element on; "" when it has none.
std::string_view extension(std::string_view name) {
  const auto dot = name.find_last_of("./");
  if (dot == std::string_view::npos || name[dot] != '.') return {};
  return name.substr(dot);
}

// The element escaped for a Location relative to the current directory; a
// ":" needs no "./" once "../" stands in front.
std::string escapedElement(std::string_view element, bool afterParentStep) {
  std::string escaped = escapeUrlPath(element);
  if (afterParentStep && escaped.rfind("./", 0) == 0) escaped.erase(0, 2);
  return escaped;
}

// Reads up to the first kSniffLength bytes without moving the file position.
// False when the file cannot be read at an offset at all (a pipe).
bool readSniffPrefix(int fd, std::string& head) {
  char buffer[http::kSniffLength];
  std::size_t filled = 0;
  while (filled < sizeof buffer) {
    const ssize_t n =
        ::pread(fd, buffer + filled, sizeof buffer - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ESPIPE) return false;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  head.assign(buffer, filled);
  return true;
}

// A field's value as the client sent it; empty when absent.
std::string_view fieldAsSent(const Request& r, std::string_view name) {
  return r.headers.get(name).value_or(std::string_view());
}

void serveListing(const Request& r, Response& w, int fd, platform::FileTime modified) {
  if (notModifiedSince(r.method, r.headers, modified)) {
    writeNotModified(w);
    return;
  }
  setLastModified(w, modified);
  Result<std::shared_ptr<DirListing>> listing = DirListing::read(fd);
  if (!listing.ok()) {
    logLine("http: error reading directory: " + listing.error().message());
    httpError(w, "Error reading directory", 500);
    return;
  }
  w.headers.set("Content-Type", "text/html; charset=utf-8");
  w.writeSource(std::move(listing).value());
}

void serveContent(const Request& r, Response& w, const MediaTypes& mediaTypes,
                  std::string_view name, const std::shared_ptr<const http::FileHandle>& file,
                  std::uint64_t size, platform::FileTime modified) {
  setLastModified(w, modified);
  const PreconditionResult pre = evaluatePreconditions(r.method, r.headers, modified);
  if (pre.outcome == Precondition::kFailed) {
    w.status = 412;
    return;
  }
  if (pre.outcome == Precondition::kNotModified) {
    writeNotModified(w);
    return;
  }

  std::string contentType(mediaTypes.lookup(extension(name)));
  if (contentType.empty()) {
    std::string head;
    if (!readSniffPrefix(file->fd(), head)) {
      serveError(w, "seeker can't seek", 500);
      return;
    }
    contentType = http::detectContentType(head);
  }
  w.headers.set("Content-Type", contentType);

  const RangeSelection selection =
      selectRanges(pre.rangeAllowed ? fieldAsSent(r, "Range") : std::string_view(), size);
  switch (selection.verdict) {
    case RangeVerdict::kMalformed:
      serveError(w, "invalid range", 416);
      return;
    case RangeVerdict::kNotSatisfiable:
      w.headers.set("Content-Range", "bytes */" + std::to_string(size));
      serveError(w, "invalid range: failed to overlap", 416);
      return;
    case RangeVerdict::kWhole:
      w.writeFile({file, 0, size});
      break;
    case RangeVerdict::kPartial: {
      w.status = 206;
      if (selection.ranges.size() == 1) {
        const ByteRange& range = selection.ranges.front();
        w.headers.set("Content-Range", range.contentRange(size));
        w.writeFile({file, range.start, range.length});
        break;
      }
      writeMultipartRanges(w, file, selection.ranges, size, contentType);
      break;
    }
  }
  w.headers.set("Accept-Ranges", "bytes");
  w.headers.set("Content-Length", std::to_string(w.bodySize()));
  if (r.isHead()) w.clearBody();
}

}  // namespace

void FileServer::serve(const http::Request& r, http::Response& w) const {
  std::string urlPath = percentDecode(r.path());
  if (urlPath.empty() || urlPath.front() != '/') urlPath.insert(0, 1, '/');

  if (urlPath.size() >= kIndexPage.size() &&
      urlPath.compare(urlPath.size() - kIndexPage.size(), kIndexPage.size(), kIndexPage) == 0) {
    localRedirect(r, w, "./");
    return;
  }

  // Cleaning before joining keeps every name inside the root: no ".." is
  // left to climb with, whatever escapes the request used.
  const std::string name = cleanPath(urlPath);
  if (name.find('\0') != std::string::npos) {
    serveError(w, failureFor(std::make_error_code(std::errc::no_such_file_or_directory)));
    return;
  }
  const std::string base = root_.empty() ? "." : root_;
  const std::string path = name == "/" ? base : base + name;

  Result<OpenFile> opened = openFile(path);
  if (!opened.ok()) {
    serveError(w, failureFor(opened.error().code()));
    return;
  }
  OpenFile file = std::move(opened).value();
  bool isDirectory = S_ISDIR(file.st.st_mode);

  if (isDirectory && urlPath.back() != '/') {
    localRedirect(r, w, escapedElement(pathBase(urlPath), false) + "/");
    return;
  }
  if (!isDirectory && urlPath.back() == '/') {
    const std::string_view element = pathBase(urlPath);
    if (element == "/" || element == ".") {
      // The root itself (or "/./") named a file: there is no parent to go to.
      serveError(w, "http: attempting to traverse a non-directory", 500);
      return;
    }
    localRedirect(r, w, "../" + escapedElement(element, true));
    return;
  }

  std::string_view servedName = pathBase(path);
  if (isDirectory) {
    if (Result<OpenFile> index = openFile(path + kIndexPage.data()); index.ok()) {
      file = std::move(index).value();
      isDirectory = S_ISDIR(file.st.st_mode);
      servedName = kIndexPage.substr(1);
    }
  }
  if (isDirectory) {
    serveListing(r, w, file.handle->fd(), platform::modificationTime(file.st));
  } else {
    serveContent(r, w, mediaTypes_, servedName, file.handle,
                 static_cast<std::uint64_t>(file.st.st_size), platform::modificationTime(file.st));
  }
}

}  // namespace varnel::api
