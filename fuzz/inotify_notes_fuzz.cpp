// The Linux half of the device watch's drain: notes of an inotify read
// (inotify(7): each a struct inotify_event, then len bytes of name) summed
// up the same as note by note, and a record cut short at the end ignored,
// never read past.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/inotify.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/terminal_safe.hpp"
#include "pkg/platform/device_watch.hpp"

namespace {

using varnel::fuzz::failWith;
using varnel::platform::WatchNews;

constexpr const char* kTarget = "inotify_notes_fuzz";

// What one note tells, as inotify(7) has it: an overflow loses notes; on
// the directory's watch, its own end (deleted, moved, unmounted, or the
// watch removed) or a change of an entry; on a node's watch, an open or a
// close.
void addNote(WatchNews& news, const inotify_event& note, int directoryWatch) {
  if ((note.mask & IN_Q_OVERFLOW) != 0) {
    news.lost = true;
  } else if (note.wd == directoryWatch) {
    if ((note.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
      news.ended = true;
    } else {
      news.entries = true;
    }
  } else if ((note.mask & (IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
    news.opens = true;
  }
}

bool same(const WatchNews& a, const WatchNews& b) {
  return a.entries == b.entries && a.opens == b.opens && a.lost == b.lost && a.ended == b.ended;
}

constexpr std::uint32_t kMasks[] = {IN_CREATE,        IN_DELETE,      IN_MOVED_FROM, IN_MOVED_TO,
                                    IN_ATTRIB,        IN_DELETE_SELF, IN_MOVE_SELF,  IN_UNMOUNT,
                                    IN_IGNORED,       IN_Q_OVERFLOW,  IN_OPEN,       IN_CLOSE_WRITE,
                                    IN_CLOSE_NOWRITE, IN_ISDIR,       IN_MODIFY,     IN_ACCESS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int directoryWatch = in.ConsumeIntegralInRange(-1, 3);
  // Where the read ends: after the last record, or anywhere before.
  const auto cutChoice = in.ConsumeIntegral<std::uint8_t>();
  std::string bytes;
  // The news of the whole records so far, by where each ends.
  std::vector<std::pair<std::size_t, WatchNews>> wholeUpTo{{0, WatchNews{}}};
  while (in.remaining_bytes() > 0) {
    inotify_event note{};
    note.wd = in.ConsumeIntegralInRange(-2, 4);
    if (in.ConsumeBool()) {
      note.mask = in.ConsumeIntegral<std::uint32_t>();
    } else {
      for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        note.mask |= in.PickValueInArray(kMasks);
      }
    }
    note.cookie = in.ConsumeIntegral<std::uint32_t>();
    const std::string name = in.ConsumeRandomLengthString(300);
    // A length that lies, now and then: past the end, or short of the name.
    note.len = in.ConsumeBool() ? static_cast<std::uint32_t>(name.size())
                                : in.ConsumeIntegral<std::uint32_t>();
    std::string record(sizeof note, '\0');
    std::memcpy(record.data(), &note, sizeof note);
    record += name;
    if (note.len > name.size()) {
      // Longer than what is left: the last record, cut short.
      bytes += record;
      break;
    }
    record.resize(sizeof note + note.len);
    bytes += record;
    WatchNews news = wholeUpTo.back().second;
    addNote(news, note, directoryWatch);
    wholeUpTo.emplace_back(bytes.size(), news);
  }
  const std::size_t cut = cutChoice < 128 ? bytes.size() : bytes.size() * (cutChoice - 128) / 127;
  WatchNews expected;
  for (const auto& [end, news] : wholeUpTo) {
    if (end <= cut) expected = news;
  }
  // Exactly the bytes, on the heap, so that a read past them is caught.
  const std::unique_ptr<char[]> copy(new char[cut == 0 ? 1 : cut]);
  std::memcpy(copy.get(), bytes.data(), cut);
  const WatchNews news = varnel::platform::decodeInotifyNotes(copy.get(), cut, directoryWatch);
  if (!same(news, expected)) {
    failWith(kTarget, "other news than the notes tell", bytes.substr(0, cut));
  }
  return 0;
}
