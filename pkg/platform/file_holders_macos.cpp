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
      const FileIdentity id{static_cast<std::uint32_t>(info.pvip.vip_vi.vi_stat.vst_dev),
                            static_cast<std::uint64_t>(info.pvip.vip_vi.vi_stat.vst_ino)};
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
