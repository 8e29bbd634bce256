#include "pkg/api/files/dir_listing.hpp"

#include <algorithm>
#include <memory>

#include "pkg/api/url_escape.hpp"
#include "pkg/platform/dir_entries.hpp"

namespace varnel::api {

namespace {

constexpr std::string_view kPrologue =
    "<!doctype html>\n"
    "<meta name=\"viewport\" content=\"width=device-width\">\n"
    "<pre>\n";
constexpr std::string_view kEpilogue = "</pre>\n";
// A piece is cut after the line that makes it at least this long.
constexpr std::size_t kPieceBytes = 32 * 1024;

}  // namespace

DirListing::DirListing(const std::vector<DirEntry>& entries) {
  for (const auto& entry : entries) add(entry.name, entry.isDirectory);
  finish();
}

Result<std::shared_ptr<DirListing>> DirListing::read(int fd) {
  auto listing = std::shared_ptr<DirListing>(new DirListing());
  // Straight into one string: a hundred thousand names as strings of their
  // own would scatter as many small blocks over the heap.
  if (Error failure = platform::forEachDirEntry(
          fd, [&](std::string_view name, bool isDirectory) { listing->add(name, isDirectory); })) {
    return Error::wrap("readdirent: ", std::move(failure));
  }
  listing->finish();
  return listing;
}

void DirListing::add(std::string_view name, bool isDirectory) {
  entries_.push_back({names_.size(), static_cast<std::uint32_t>(name.size()), isDirectory});
  names_.append(name);
}

void DirListing::finish() {
  names_.shrink_to_fit();
  entries_.shrink_to_fit();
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

std::string renderDirListing(const std::vector<DirEntry>& entries) {
  DirListing listing(entries);
  std::string html;
  while (listing.nextPiece(html)) {
  }
  return html;
}

}  // namespace varnel::api
