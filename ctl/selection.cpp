#include "ctl/selection.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace varnel::ctl {

namespace {

bool globMatches(const std::string& glob, const std::string& text) {
  return ::fnmatch(glob.c_str(), text.c_str(), 0) == 0;
}

std::string nodeName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool mayBePlugged(const Device& board) {
  return std::none_of(board.keys.begin(), board.keys.end(), [](const std::string& key) {
    return isBuiltinName(key) || isBluetoothLike(key);
  });
}

const Device* latestBoard(const std::vector<Device>& boards) {
  const Device* latest = nullptr;
  for (const Device& board : boards) {
    if (!mayBePlugged(board)) continue;
    if (latest == nullptr || board.appearedMillis > latest->appearedMillis) latest = &board;
  }
  return latest;
}

bool matchesGlob(const Device& board, const std::string& glob) {
  if (glob.empty()) return true;
  for (const std::string& path : board.nodes) {
    if (globMatches(glob, path) || globMatches(glob, nodeName(path))) return true;
  }
  return std::any_of(board.keys.begin(), board.keys.end(),
                     [&](const std::string& key) { return globMatches(glob, key); });
}

std::vector<Device> waitCandidates(const std::vector<Device>& boards,
                                   const std::set<std::string>& known, const std::string& glob) {
  std::vector<Device> candidates;
  for (const Device& board : boards) {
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
