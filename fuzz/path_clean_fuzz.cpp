// Path cleaning yields canonical paths that are fixed points, free of "." and
// ".." segments and empty segments, and equal to a plain stack model of the
// same lexical rules. The router, fed the same bytes as a request target,
// redirects exactly the targets that are not canonical, never to a
// scheme-relative location, and never serves a file from outside its root.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch_dir.hpp"
#include "pkg/api/files/file_server.hpp"
#include "pkg/api/files/media_types.hpp"
#include "pkg/api/path_clean.hpp"
#include "pkg/api/router.hpp"
#include "pkg/api/url_escape.hpp"
#include "pkg/http/request.hpp"
#include "pkg/http/response.hpp"

namespace {

// Written only to secret.txt, which sits beside the web root, so a reply that holds this text came
// from a file the server must not reach.
constexpr std::string_view kOutsideMarker = "outside-the-web-root";

// Aborting is what makes libFuzzer keep the input as a crash. The detail is printed with an
// explicit length because a string_view need not end in a null byte.
[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "path_clean_fuzz: %s\n[%.*s]\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The segments of p after the lexical rules, kept on a stack.
std::string modelClean(std::string_view p) {
  // The views point into p and are copied only when joined below. For "a//b/../c" the stack goes
  // a, then a b, then a again, then a c, which gives "/a/c".
  std::vector<std::string_view> stack;
  std::size_t i = 0;
  // The bound is inclusive so that empty input and a trailing slash each yield a last empty
  // segment, which is skipped. The loop ends because i becomes p.size() + 1 after the final
  // segment.
  while (i <= p.size()) {
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view segment = p.substr(i, end - i);
    i = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" gives "/a" and cannot climb
      // above the root.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(segment);
  }
  std::string out;
  for (std::string_view segment : stack) {
    out.push_back('/');
    out.append(segment);
  }
  return out.empty() ? "/" : out;
}

// Takes the path under test and the fuzz input it came from, which is what a failure prints. A
// trailing slash passes here, since canonicalRequestPath may keep one; checkPaths rules it out for
// cleanPath.
void checkCanonical(std::string_view path, std::string_view input) {
  if (path.empty() || path.front() != '/') fail("does not begin with /", input);
  if (path.find("//") != std::string_view::npos) fail("holds //", input);
  std::size_t i = 1;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(i, end - i);
    if (segment == "." || segment == "..") fail("holds a dot segment", input);
    i = end + 1;
  }
}

void checkPaths(std::string_view p) {
  using varnel::api::canonicalRequestPath;
  using varnel::api::cleanPath;

  const std::string clean = cleanPath(p);
  checkCanonical(clean, p);
  if (clean != "/" && clean.back() == '/') fail("clean path ends in /", p);
  if (clean != modelClean(p)) fail("clean path differs from the stack model", p);
  if (cleanPath(clean) != clean) fail("clean path is not a fixed point", p);
  // A clean path must pass through both functions unchanged, and cleaning the canonical form must
  // give the clean one, so the two can differ only by a trailing slash.
  if (canonicalRequestPath(clean) != clean) fail("clean path is not canonical", p);

  const std::string canonical = canonicalRequestPath(p);
  checkCanonical(canonical, p);
  if (canonicalRequestPath(canonical) != canonical) fail("canonical path is not a fixed point", p);
  if (cleanPath(canonical) != clean) fail("canonical and clean paths disagree", p);
  const bool trailing = !p.empty() && p.back() == '/';
  // The root ends in a slash whatever was received: "/a/.." becomes "/" although the input ends in
  // a dot.
  const bool expected = canonical == "/" || trailing;
  if ((canonical.back() == '/') != expected) fail("trailing slash not kept as received", p);
}

std::string makeTempTree() {
  const std::string dir = makeScratchDir("varnel-path-fuzz");
  const std::string root = dir + "/web";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/app").c_str(), 0755);
  std::ofstream(root + "/index.html") << "<!doctype html><title>x</title>";
  std::ofstream(root + "/app/main.js") << "let x = 1;";
  std::ofstream(root + "/notes") << "plain text";
  // One level above web, where a "/../secret.txt" that escaped the root would land.
  std::ofstream(dir + "/secret.txt") << kOutsideMarker;
  mkdir((dir + "/dev").c_str(), 0755);
  return dir;
}

const varnel::api::Router& router() {
  // Built on the first call and reused for every later input. base must come before instance,
  // whose handlers take their paths from it.
  static const std::string base = makeTempTree();
  static const varnel::api::Router instance(
      varnel::api::NewHandler(base + "/dev"),
      varnel::api::FileServer(base + "/web", varnel::api::MediaTypes::builtIn()));
  return instance;
}

bool bodyHolds(const varnel::http::Response& w, std::string_view needle) {
  // All parts are joined before the search, so a marker split across two parts is still found.
  std::string body;
  for (const auto& part : w.body()) {
    if (const auto* bytes = std::get_if<std::string>(&part)) {
      body += *bytes;
    } else if (const auto* source = std::get_if<std::shared_ptr<varnel::http::BodySource>>(&part)) {
      while ((*source)->nextPiece(body)) {
      }
    } else {
      const auto& segment = std::get<varnel::http::FileSegment>(part);
      std::string chunk(segment.length, '\0');
      const auto n =
          pread(segment.file->fd(), chunk.data(), chunk.size(), static_cast<off_t>(segment.offset));
      // Only the bytes actually read are appended; a failed read returns -1 and adds nothing.
      if (n > 0) body.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
  return body.find(needle) != std::string::npos;
}

void checkRouting(std::uint8_t methodChoice, std::string_view target) {
  static constexpr std::array<const char*, 6> kMethods = {"GET",    "HEAD",    "POST",
                                                          "DELETE", "OPTIONS", "CONNECT"};
  varnel::http::Request r;
  r.method = kMethods[methodChoice % kMethods.size()];
  r.target = std::string(target);
  // One byte picks both method and version: 0x83 is 131, 131 % 6 is 5, so CONNECT, and its top bit
  // selects 10.
  r.version = (methodChoice & 0x80) ? 10 : 11;
  // Static because the request keeps only a pointer to it.
  static const varnel::http::Peer kLoopback{"127.0.0.1:40000", true};
  r.peer = &kLoopback;
  varnel::http::Response w;
  router().serve(r, w);

  const std::string_view path = r.path();
  const bool shouldRedirect =
      r.target != "*" && r.method != "CONNECT" && varnel::api::canonicalRequestPath(path) != path;
  // Compared both ways, so a missing redirect fails as well as a needless one.
  if ((w.status == 307) != shouldRedirect) fail("307 does not match a non-canonical path", target);
  if (auto location = w.headers.get("Location")) {
    // "//host" or "/\host" would send the browser to another host.
    if (location->size() >= 2 && (*location)[0] == '/' &&
        ((*location)[1] == '/' || (*location)[1] == '\\')) {
      fail("redirect to a scheme-relative location", target);
    }
  }
  // Error and redirect bodies may echo the target; only a marker that the
  // request did not carry itself betrays the file outside the root.
  const bool echoed = target.find(kOutsideMarker) != std::string_view::npos ||
                      varnel::api::percentDecode(target).find(kOutsideMarker) != std::string::npos;
  // Inputs that carry the marker, plainly or percent-encoded as in "%6futside-the-web-root", are
  // skipped, because an echo would look like a leak.
  if (!echoed && bodyHolds(w, kOutsideMarker)) {
    fail("served a file from outside the web root", target);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view p(reinterpret_cast<const char*>(data), size);
  checkPaths(p);
  // The first byte chooses the method and the rest is the target, so empty input has nothing to
  // route.
  if (size > 0) checkRouting(data[0], p.substr(1));
  return 0;
}
