/*
 * Maps a file name's extension to the content type sent with the file. The built-in table goes in
 * first; the system's table, when it can be opened, is then read whole and parsed line by line on
 * top, so its entry replaces a built-in one for the same extension. Keys keep their dot and are in
 * lower case, and a lookup lowers its argument the same way; an entry stored in another form would
 * not be found.
 */
#include "pkg/api/files/media_types.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/text.hpp"
#include "pkg/base/unique_fd.hpp"

namespace varnel::api {

namespace {

// The kinds of file a web interface is made of. Text types carry their
// charset so that browsers need not guess it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kBuiltIn = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

constexpr std::string_view kSystemFile = "/etc/mime.types";

// The newline is not listed, since addMimeTypesText has already cut the text there. The carriage
// return is, so a line ending in CRLF leaves no stray byte on its last extension.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// "type/subtype" with token characters on both sides, parameters ignored.
bool isMediaType(std::string_view type) {
  const auto slash = type.find('/');
  return slash != std::string_view::npos && isToken(type.substr(0, slash)) &&
         isToken(type.substr(slash + 1));
}

// Text types from the system's table come without a charset; the service's
// text is UTF-8, and saying so keeps browsers from sniffing an encoding.
std::string withCharset(std::string_view type) {
  std::string lowered = toLowerAscii(type);
  // "TEXT/Plain" comes out as "text/plain; charset=utf-8", while "image/png" gets nothing
  // appended.
  if (lowered.rfind("text/", 0) == 0) lowered.append("; charset=utf-8");
  return lowered;
}

// The words are views into line's own bytes, and none is empty, which lets the caller take front()
// of a word without a check.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

MediaTypes MediaTypes::builtIn() {
  MediaTypes types;
  // The keys of kBuiltIn go in as they stand, so they have to be written in lower case there.
  for (const auto& [ext, type] : kBuiltIn) types.byExtension_.emplace(ext, type);
  return types;
}

MediaTypes MediaTypes::loadSystem() {
  MediaTypes types = builtIn();
  const UniqueFd file(::open(std::string(kSystemFile).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return types;  // macOS has none; the built-in table stands alone
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; what was read up to then is still parsed.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  types.addMimeTypesText(text);
  return types;
}

// The result points into the stored string, so it holds only until that entry is overwritten or
// the table is destroyed.
std::string_view MediaTypes::lookup(std::string_view ext) const {
  if (ext.empty()) return {};
  auto found = byExtension_.find(toLowerAscii(ext));
  return found == byExtension_.end() ? std::string_view() : std::string_view(found->second);
}

void MediaTypes::addMimeTypesText(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a newline. The test for npos is needed because npos + 1 wraps to 0,
    // which would hand back the same text and loop forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    const auto words = fields(line);
    // The size test comes first because it also guards words[0] on a blank line. A type without
    // extensions has nothing to add.
    if (words.size() < 2 || words[0].front() == '#' || !isMediaType(words[0])) continue;
    const std::string type = withCharset(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
      // The rest of the line is a comment: "text/html html htm # pages" adds ".html" and ".htm"
      // only.
      if (words[i].front() == '#') break;
      std::string extension(1, '.');
      extension += toLowerAscii(words[i]);
      byExtension_.insert_or_assign(std::move(extension), type);
    }
  }
}

}  // namespace varnel::api
