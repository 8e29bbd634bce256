#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/error.hpp"
#include "pkg/base/result.hpp"
#include "pkg/http/response.hpp"

namespace varnel::api {

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // the entry itself, a symbolic link is not one

  bool operator==(const DirEntry&) const = default;
};

// The HTML listing of a directory, entries sorted by name in byte order,
// directories marked with a trailing "/". It is made piece by piece as the
// client takes it: a directory of a hundred thousand long names gives a page
// of hundreds of megabytes, of which only the names and one piece are held.
class DirListing final : public http::BodySource {
 public:
  explicit DirListing(const std::vector<DirEntry>& entries);
  // The listing of the open directory fd (see platform::forEachDirEntry); a
  // directory that cannot be read gives "readdirent: " + the reason.
  static Result<std::shared_ptr<DirListing>> read(int fd);

  [[nodiscard]] std::uint64_t size() const override { return size_; }
  bool nextPiece(std::string& out) override;
  [[nodiscard]] std::uint64_t heldBytes() const override {
    return names_.capacity() + entries_.capacity() * sizeof(Entry);
  }

 private:
  struct Entry {
    std::uint64_t offset = 0;  // of the name in names_
    std::uint32_t length = 0;
    bool isDirectory = false;
  };
  DirListing() = default;
  void add(std::string_view name, bool isDirectory);
  // Sorts the entries and measures the page.
  void finish();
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
[[nodiscard]] std::string renderDirListing(const std::vector<DirEntry>& entries);

}  // namespace varnel::api
