#include "pkg/platform/file_holders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#if defined(__APPLE__)
#include <libproc.h>
#include <sys/proc_info.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#endif

namespace varnel::platform {

namespace {

// Whether errno says the process may not be looked at, as opposed to gone.
bool deniedError(int errnum) { return errnum == EACCES || errnum == EPERM; }

void addOnce(std::vector<FileIdentity>& found, const FileIdentity& id) {
  for (const auto& seen : found) {
    if (seen == id) return;
  }
  found.push_back(id);
}

#if !defined(__APPLE__)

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

// The files of interest that the process's descriptors stand for: each entry
// of /proc/<pid>/fd is a link whose status is that of the open file itself.
ProcessFiles openFilesOf(int procFd, std::string_view pidText, const FileIdentitySet& files) {
  ProcessFiles result;
  std::string fdPath(pidText);
  fdPath.append("/fd");
  const int fdDirFd = ::openat(procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDirFd < 0) {
    result.denied = deniedError(errno);  // otherwise gone
    return result;
  }
  DIR* fdDir = ::fdopendir(fdDirFd);
  if (fdDir == nullptr) {
    ::close(fdDirFd);
    return result;
  }
  DirCloser closer(fdDir);
  // An ending process yields fewer entries or ENOENT, which is the same as
  // having been gone a moment earlier.
  while (const dirent* entry = ::readdir(fdDir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat status;
    if (::fstatat(fdDirFd, entry->d_name, &status, 0) != 0) {
      // A process whose descriptors may be listed but not followed (one that
      // made itself undumpable) counts as not inspected.
      if (deniedError(errno)) {
        result.denied = true;
        break;
      }
      continue;  // closed meanwhile
    }
    const FileIdentity id{static_cast<std::uint64_t>(status.st_dev),
                          static_cast<std::uint64_t>(status.st_ino)};
    if (files.contains(id)) addOnce(result.found, id);
  }
  return result;
}

// The process name from /proc/<pid>/comm into command; false when the process
// ended.
bool readCommand(int procFd, std::string_view pidText, std::string& command) {
  std::string commPath(pidText);
  commPath.append("/comm");
  const int fd = ::openat(procFd, commPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) return false;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  command.assign(text);
  return true;
}

#endif

}  // namespace

FileHolderScan findFileHolders(const FileIdentitySet& files) {
  FileHolderScan scan;
  if (files.empty()) return scan;
#if defined(__APPLE__)
  const int estimate = ::proc_listallpids(nullptr, 0);
  if (estimate <= 0) {
    scan.complete = false;
    return scan;
  }
  // Room for processes started since the estimate.
  std::vector<pid_t> pids(static_cast<std::size_t>(estimate) + 64);
  const int count = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (count <= 0) {
    scan.complete = false;
    return scan;
  }
  pids.resize(std::min(pids.size(), static_cast<std::size_t>(count)));
  std::vector<proc_fdinfo> descriptors;
  std::vector<FileIdentity> found;
  for (const pid_t pid : pids) {
    if (pid <= 0) continue;
    const int needed = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (needed <= 0) {
      if (deniedError(errno)) scan.complete = false;  // otherwise gone (ESRCH)
      continue;
    }
    // Room for descriptors opened since the size was asked.
    descriptors.resize(static_cast<std::size_t>(needed) / sizeof(proc_fdinfo) + 16);
    const int got = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, descriptors.data(),
                                   static_cast<int>(descriptors.size() * sizeof(proc_fdinfo)));
    if (got <= 0) {
      if (deniedError(errno)) scan.complete = false;
      continue;
    }
    found.clear();
    const std::size_t listed = static_cast<std::size_t>(got) / sizeof(proc_fdinfo);
    for (std::size_t i = 0; i < listed; ++i) {
      if (descriptors[i].proc_fdtype != PROX_FDTYPE_VNODE) continue;
      vnode_fdinfowithpath info;
      const int size = ::proc_pidfdinfo(pid, descriptors[i].proc_fd, PROC_PIDFDVNODEPATHINFO, &info,
                                        PROC_PIDFDVNODEPATHINFO_SIZE);
      if (size != PROC_PIDFDVNODEPATHINFO_SIZE) {
        if (deniedError(errno)) scan.complete = false;
        continue;  // closed meanwhile
      }
      const FileIdentity id{static_cast<std::uint64_t>(info.pvip.vip_vi.vi_stat.vst_dev),
                            static_cast<std::uint64_t>(info.pvip.vip_vi.vi_stat.vst_ino)};
      if (files.contains(id)) addOnce(found, id);
    }
    if (found.empty()) continue;
    char name[2 * MAXCOMLEN + 1] = {};
    if (::proc_name(pid, name, sizeof name) <= 0) continue;  // ended meanwhile
    for (const auto& id : found) scan.holders.push_back({id, static_cast<int>(pid), name});
  }
#else
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    scan.complete = false;
    return scan;
  }
  DirCloser closer(proc);
  const int procFd = ::dirfd(proc);
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view pidText = entry->d_name;
    const int pid = pidOfEntry(pidText);
    if (pid <= 0) continue;
    const ProcessFiles process = openFilesOf(procFd, pidText, files);
    if (process.denied) scan.complete = false;
    if (process.found.empty()) continue;
    std::string command;
    if (!readCommand(procFd, pidText, command)) continue;  // ended meanwhile
    for (const auto& id : process.found) scan.holders.push_back({id, pid, command});
  }
#endif
  return scan;
}

}  // namespace varnel::platform
