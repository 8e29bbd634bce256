/*
 * Normalizes request paths as text alone, without looking at the file system or decoding percent
 * escapes.
 */
#include "pkg/api/path_clean.hpp"

namespace varnel::api {

std::string cleanPath(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 1);
  out.push_back('/');
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view segment = p.substr(i, end - i);
    i = end;
    if (segment == ".") continue;
    if (segment == "..") {
      if (out.size() > 1) {
        // Cuts at the last slash: "/a/b" becomes "/a", while "/a" becomes empty and needs its root
        // slash back.
        out.resize(out.rfind('/', out.size() - 1));
        if (out.empty()) out.push_back('/');
      }
      continue;
    }
    if (out.size() > 1) out.push_back('/');
    out.append(segment);
  }
  return out;
}

std::string canonicalRequestPath(std::string_view p) {
  std::string clean = cleanPath(p);
  // The root already ends in a slash, so it gets no second one.
  if (!p.empty() && p.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

}  // namespace varnel::api
