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

std::string renderDirListing(std::vector<DirEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string html =
      "<!doctype html>\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<pre>\n";
  for (const auto& entry : entries) {
    std::string name = entry.name;
    if (entry.isDirectory) name.push_back('/');
    html.append("<a href=\"");
    html.append(htmlEscape(escapeUrlPath(name)));
    html.append("\">");
    html.append(htmlEscape(name));
    html.append("</a>\n");
  }
  html.append("</pre>\n");
  return html;
}

}  // namespace varnel::api
