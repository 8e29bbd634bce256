/*
 * Picks boards out of a list: by whether a user may have plugged them, by age, by glob, by name
 * and by the keys a wait already knows. keysOf builds such a known set, waitCandidates filters a
 * later list by it, and forgetGone trims it as devices leave. latestBoard and findDevice return
 * pointers into the caller's vector, which must outlive them unchanged.
 */
#include "ctl/selection.hpp"

#include <fnmatch.h>

#include <algorithm>

#include "pkg/base/text.hpp"

namespace varnel::ctl {

namespace {

// The glob must cover the whole text, in the same case: "cu.usb*" matches "cu.usbmodem1" but not
// "/dev/cu.usbmodem1", which is why callers try path and name separately.
bool globMatches(const std::string& glob, const std::string& text) {
  return ::fnmatch(glob.c_str(), text.c_str(), 0) == 0;
}

std::string nodeName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool mayBePlugged(const Device& board) {
  if (board.builtin || board.bluetooth) return false;
  // A kernel port with no USB device behind it (ttyS0) is the machine's own
  // UART; a cu./tty. node without one may be a board whose registry is not
  // known.
  return board.usb.has_value() || usb::deviceKey(board.open) != nodeName(board.open);
}

const Device* latestBoard(const std::vector<Device>& boards) {
  const Device* latest = nullptr;
  for (const Device& board : boards) {
    if (!mayBePlugged(board)) continue;
    // Strictly greater keeps the first of a tie: times 5, 9, 9 give the second board.
    if (latest == nullptr || board.appearedMillis > latest->appearedMillis) latest = &board;
  }
  return latest;
}

bool matchesGlob(const Device& board, const std::string& glob) {
  if (glob.empty()) return true;
  for (const std::string& path : board.nodes) {
    if (globMatches(glob, path) || globMatches(glob, nodeName(path))) return true;
  }
  if (std::any_of(board.keys.begin(), board.keys.end(),
                  [&](const std::string& key) { return globMatches(glob, key); })) {
    return true;
  }
  if (!board.usb) return false;
  // A glob without a colon is not tried against VID:PID, so "10c4*" can still match only the texts
  // further down.
  const platform::UsbDevice& device = board.usb->device;
  // VID:PID in hex, of either case: "10C4:EA60", "303a:*".
  if (glob.find(':') != std::string::npos &&
      globMatches(toLowerAscii(glob), vidPidText(device.vendorId, device.productId))) {
    return true;
  }
  for (const std::optional<std::string>* text :
       {&device.serial, &device.product, &device.manufacturer}) {
    // Strings the device lacks are skipped, not matched as empty, which "*" would accept.
    if (*text && globMatches(glob, **text)) return true;
  }
  return board.identity && globMatches(glob, board.identity->name);
}

std::vector<Device> waitCandidates(const std::vector<Device>& boards,
                                   const std::set<std::string>& known, const std::string& glob) {
  std::vector<Device> candidates;
  for (const Device& board : boards) {
    // One known key rules out the whole board: with "a" known, a board with keys "a" and "b" is no
    // candidate.
    const bool seen = std::any_of(board.keys.begin(), board.keys.end(),
                                  [&](const std::string& key) { return known.contains(key); });
    if (!seen && mayBePlugged(board) && matchesGlob(board, glob)) candidates.push_back(board);
  }
  return candidates;
}

std::set<std::string> keysOf(const std::vector<Device>& boards) {
  std::set<std::string> keys;
  for (const Device& board : boards) keys.insert(board.keys.begin(), board.keys.end());
  return keys;
}

void forgetGone(std::set<std::string>& known, const std::vector<Device>& boards) {
  // An empty list of boards empties known, so whatever comes next counts as new.
  const std::set<std::string> present = keysOf(boards);
  std::erase_if(known, [&](const std::string& key) { return !present.contains(key); });
}

const Device* findDevice(const std::vector<Device>& devices, std::string_view name) {
  for (const Device& device : devices) {
    if (device.key == name) return &device;
    for (const std::string& path : device.nodes) {
      if (path == name || nodeName(path) == name) return &device;
    }
  }
  return nullptr;
}

}  // namespace varnel::ctl
