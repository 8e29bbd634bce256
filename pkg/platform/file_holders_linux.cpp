#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "pkg/base/unique_fd.hpp"
#include "pkg/platform/file_holders.hpp"
#include "pkg/platform/file_holders_detail.hpp"

namespace varnel::platform {

namespace {

using detail::addOnce;
using detail::deniedError;

class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  ~DirCloser() { ::closedir(dir_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* dir_;
};

// The pid a /proc entry names, or 0 for the entries that are not processes.
int pidOfEntry(std::string_view name) {
  int pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size()) return 0;
  return pid;
}

struct ProcessFiles {
  std::vector<FileIdentity> found;
  bool denied = false;
};

// Room for the directory entries of a few thousand descriptors at once.
constexpr std::size_t kEntryBufferBytes = 64 * 1024;
// The largest record getdents64 writes: a name of up to 255 bytes, its
// terminator and the fixed fields, padded.
constexpr std::size_t kLargestEntryBytes = offsetof(dirent64, d_name) + 256 + 8;

// The files of interest that the process's descriptors stand for: each entry
// of /proc/<pid>/fd is a link whose status is that of the open file itself.
// Reads the entries with getdents64 into buffer rather than through a DIR,
// which would cost an allocation and two more system calls per process, and
// system calls are most of the cost of a scan.
ProcessFiles openFilesOf(int procFd, std::string_view pidText, const FileIdentitySet& files,
                         std::vector<char>& buffer) {
  ProcessFiles result;
  char fdPath[32];
  if (pidText.size() + 4 > sizeof fdPath) return result;
  pidText.copy(fdPath, pidText.size());
  std::memcpy(fdPath + pidText.size(), "/fd", 4);
  const UniqueFd fdDir(::openat(procFd, fdPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fdDir.valid()) {
    result.denied = deniedError(errno);  // otherwise gone
    return result;
  }
  const int fdDirFd = fdDir.get();
  for (;;) {
    // An ending process yields fewer entries or ENOENT, which is the same as
    // having been gone a moment earlier.
    const ssize_t filled = ::getdents64(fdDirFd, buffer.data(), buffer.size());
    if (filled <= 0) return result;
    for (std::size_t at = 0; at < static_cast<std::size_t>(filled);) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.') continue;
      // Only the identity is asked, from what the kernel already holds:
      // without AT_STATX_DONT_SYNC a network or FUSE file system is asked to
      // refresh the attributes, and one that has stopped answering (a dead
      // sshfs or NFS mount) would hold the scan for as long as it hangs.
      struct statx status;
      if (::statx(fdDirFd, entry->d_name, AT_STATX_DONT_SYNC, STATX_INO, &status) != 0) {
        // A process whose descriptors may be listed but not followed (one
        // that made itself undumpable) counts as not inspected.
        if (deniedError(errno)) {
          result.denied = true;
          return result;
        }
        continue;  // closed meanwhile
      }
      const FileIdentity id{
          static_cast<std::uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor)),
          static_cast<std::uint64_t>(status.stx_ino)};
      if (files.contains(id)) addOnce(result.found, id);
    }
    // The kernel ends a call early only when the next entry would not fit or
    // a signal is waiting (for this service, a request to stop): with room
    // for any entry left over, the listing is complete, and the call that
    // would return 0 is saved.
    if (static_cast<std::size_t>(filled) + kLargestEntryBytes <= buffer.size()) return result;
  }
}

// The process name from /proc/<pid>/comm into command; false when the process
// ended.
bool readCommand(int procFd, std::string_view pidText, std::string& command) {
  std::string commPath(pidText);
  commPath.append("/comm");
  const UniqueFd comm(::openat(procFd, commPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!comm.valid()) return false;
  char buffer[64];
  const ssize_t n = ::read(comm.get(), buffer, sizeof buffer);
  if (n < 0) return false;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  command.assign(text);
  return true;
}

// Adds to scan the holders among pids.
void scanProcesses(int procFd, const std::vector<int>& pids, const FileIdentitySet& files,
                   FileHolderScan& scan) {
  std::vector<char> entries(kEntryBufferBytes);
  for (std::size_t i = 0; i < pids.size(); ++i) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, pids[i]).ptr;
    const std::string_view pidText(digits, static_cast<std::size_t>(end - digits));
    const ProcessFiles process = openFilesOf(procFd, pidText, files, entries);
    if (process.denied) scan.complete = false;
    if (process.found.empty()) continue;
    std::string command;
    if (!readCommand(procFd, pidText, command)) continue;  // ended meanwhile
    for (const auto& id : process.found) scan.holders.push_back({id, pids[i], command});
  }
}

}  // namespace

FileHolderScan findFileHolders(const FileIdentitySet& files) {
  FileHolderScan scan;
  if (files.empty()) return scan;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    scan.complete = false;
    return scan;
  }
  DirCloser closer(proc);
  std::vector<int> pids;
  while (const dirent* entry = ::readdir(proc)) {
    if (const int pid = pidOfEntry(entry->d_name); pid > 0) pids.push_back(pid);
  }
  // Nearly all the time goes to one status call per descriptor. A second
  // thread halves it only on an idle machine and costs CPU otherwise, so the
  // scan runs on one thread (the service's worker, off its event loop).
  scanProcesses(::dirfd(proc), pids, files, scan);
  return scan;
}

}  // namespace varnel::platform
