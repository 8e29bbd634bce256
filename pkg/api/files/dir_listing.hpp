#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/error.hpp"
#include "pkg/server/response.hpp"

namespace varnel::api {

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // the entry itself, a symbolic link is not one

  bool operator==(const DirEntry&) const = default;
};

// The entries of the open directory fd, without "." and "..", in the order
// the system returns them. fd stays open and owned by the caller.
[[nodiscard]] std::pair<std::vector<DirEntry>, Error> readDirEntries(int fd);

// The HTML listing of a directory, entries sorted by name in byte order,
// directories marked with a trailing "/". It is made piece by piece as the
// client takes it: a directory of a hundred thousand long names gives a page
// of hundreds of megabytes, of which only the names and one piece are held.
class DirListing final : public server::BodySource {
 public:
  explicit DirListing(std::vector<DirEntry> entries);

  [[nodiscard]] std::uint64_t size() const override { return size_; }
  bool nextPiece(std::string& out) override;

 private:
  struct Entry {
    std::uint64_t offset = 0;  // of the name in names_
    std::uint32_t length = 0;
    bool isDirectory = false;
  };
  [[nodiscard]] std::string_view nameOf(const Entry& entry) const {
    return std::string_view(names_).substr(entry.offset, entry.length);
  }
  void appendLine(std::string& out, const Entry& entry) const;

  std::string names_;  // every name, one after another
  std::vector<Entry> entries_;
  std::uint64_t size_ = 0;
  std::size_t next_ = 0;  // the entry the next piece starts with
  bool begun_ = false;
  bool ended_ = false;
};

// The whole listing at once.
[[nodiscard]] std::string renderDirListing(std::vector<DirEntry> entries);

}  // namespace varnel::api
