#include "pkg/api/files/dir_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pkg/api/url_escape.hpp"

namespace varnel::api {

std::pair<std::vector<DirEntry>, Error> readDirEntries(int fd) {
  std::vector<DirEntry> entries;
  // fdopendir takes over the descriptor it is given; the caller keeps fd.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return {{}, Error("readdirent: " + osErrorText(errno))};
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(own);
    return {{}, Error("readdirent: " + osErrorText(saved))};
  }
  // A duplicate shares the file offset; start from the top whatever the
  // descriptor read before.
  ::rewinddir(dir);
  Error failure;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failure = Error("readdirent: " + osErrorText(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDirectory = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), isDirectory});
  }
  ::closedir(dir);
  if (failure) return {{}, failure};
  return {std::move(entries), Error()};
}

namespace {

constexpr std::string_view kPrologue =
    "<!doctype html>\n"
    "<meta name=\"viewport\" content=\"width=device-width\">\n"
    "<pre>\n";
constexpr std::string_view kEpilogue = "</pre>\n";
// A piece is cut after the line that makes it at least this long.
constexpr std::size_t kPieceBytes = 32 * 1024;

}  // namespace

DirListing::DirListing(std::vector<DirEntry> entries) {
  std::size_t total = 0;
  for (const auto& entry : entries) total += entry.name.size();
  names_.reserve(total);
  entries_.reserve(entries.size());
  for (const auto& entry : entries) {
    entries_.push_back(
        {names_.size(), static_cast<std::uint32_t>(entry.name.size()), entry.isDirectory});
    names_.append(entry.name);
  }
  entries.clear();
  entries.shrink_to_fit();
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return nameOf(a) < nameOf(b); });
  // The length goes out before the page, so the page is measured first.
  size_ = kPrologue.size() + kEpilogue.size();
  std::string line;
  for (const auto& entry : entries_) {
    line.clear();
    appendLine(line, entry);
    size_ += line.size();
  }
}

void DirListing::appendLine(std::string& out, const Entry& entry) const {
  std::string name(nameOf(entry));
  if (entry.isDirectory) name.push_back('/');
  out.append("<a href=\"");
  out.append(htmlEscape(escapeUrlPath(name)));
  out.append("\">");
  out.append(htmlEscape(name));
  out.append("</a>\n");
}

bool DirListing::nextPiece(std::string& out) {
  if (ended_) return false;
  const std::size_t start = out.size();
  if (!begun_) {
    out.append(kPrologue);
    begun_ = true;
  }
  while (next_ < entries_.size() && out.size() - start < kPieceBytes)
    appendLine(out, entries_[next_++]);
  if (next_ == entries_.size()) {
    out.append(kEpilogue);
    ended_ = true;
  }
  return true;
}

std::string renderDirListing(std::vector<DirEntry> entries) {
  DirListing listing(std::move(entries));
  std::string html;
  while (listing.nextPiece(html)) {
  }
  return html;
}

}  // namespace varnel::api
