#include <libproc.h>
#include <sys/param.h>
#include <sys/proc_info.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "pkg/platform/file_holders.hpp"
#include "pkg/platform/file_holders_detail.hpp"

namespace varnel::platform {

using detail::addOnce;
using detail::deniedError;

namespace {

// Room for the descriptors of most processes in one call.
constexpr std::size_t kFirstDescriptorRoom = 256;

// The open descriptors of pid into descriptors, which grows as needed and is
// kept from one process to the next; -1 with errno set when the process could
// not be listed. The kernel fills what fits and says nothing of the rest, so
// a full buffer may have cut the list short: it is asked again with twice the
// room (libproc's own proc_listpidspath does the same).
int listDescriptors(pid_t pid, std::vector<proc_fdinfo>& descriptors) {
  if (descriptors.size() < kFirstDescriptorRoom) descriptors.resize(kFirstDescriptorRoom);
  for (;;) {
    const int room = static_cast<int>(descriptors.size() * sizeof(proc_fdinfo));
    const int got = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, descriptors.data(), room);
    if (got <= 0) return -1;
    if (static_cast<std::size_t>(got) + sizeof(proc_fdinfo) <= static_cast<std::size_t>(room)) {
      return got / static_cast<int>(sizeof(proc_fdinfo));
    }
    descriptors.resize(descriptors.size() * 2);
  }
}

}  // namespace

FileHolderScan findFileHolders(const FileIdentitySet& files) {
  FileHolderScan scan;
  if (files.empty()) return scan;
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
    const int listed = listDescriptors(pid, descriptors);
    if (listed < 0) {
      if (deniedError(errno)) scan.complete = false;  // otherwise gone (ESRCH)
      continue;
    }
    found.clear();
    for (int i = 0; i < listed; ++i) {
      if (descriptors[i].proc_fdtype != PROX_FDTYPE_VNODE) continue;
      // The vnode's status alone: the variant with the path would look up
      // and copy a path of up to MAXPATHLEN bytes for every open file.
      vnode_fdinfo info;
      const int size = ::proc_pidfdinfo(pid, descriptors[i].proc_fd, PROC_PIDFDVNODEINFO, &info,
                                        PROC_PIDFDVNODEINFO_SIZE);
      if (size != PROC_PIDFDVNODEINFO_SIZE) {
        if (deniedError(errno)) scan.complete = false;
        continue;  // closed meanwhile
      }
      // vst_dev is unsigned 32 bits, as fileIdentity widens a stat's st_dev.
      const FileIdentity id{static_cast<std::uint32_t>(info.pvi.vi_stat.vst_dev),
                            static_cast<std::uint64_t>(info.pvi.vi_stat.vst_ino)};
      if (files.contains(id)) addOnce(found, id);
    }
    if (found.empty()) continue;
    char name[2 * MAXCOMLEN + 1] = {};
    if (::proc_name(pid, name, sizeof name) <= 0) continue;  // ended meanwhile
    for (const auto& id : found) scan.holders.push_back({id, static_cast<int>(pid), name});
  }
  return scan;
}

}  // namespace varnel::platform
