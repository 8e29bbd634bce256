/*
 * Transfers a watch's descriptors between objects; move assignment and the destructor both give up
 * what they hold through release().
 */
#include "pkg/platform/device_watch.hpp"

#include <unistd.h>

#include <utility>

namespace varnel::platform {

// The -1 left in other keeps its destructor from closing descriptors now owned here.
DeviceWatch::DeviceWatch(DeviceWatch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      directoryFd_(std::exchange(other.directoryFd_, -1)),
      nodeWatches_(std::move(other.nodeWatches_)) {}

DeviceWatch& DeviceWatch::operator=(DeviceWatch&& other) noexcept {
  // Self-assignment would otherwise close the descriptors being kept.
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    directoryFd_ = std::exchange(other.directoryFd_, -1);
    nodeWatches_ = std::move(other.nodeWatches_);
  }
  return *this;
}

DeviceWatch::~DeviceWatch() { release(); }

void DeviceWatch::release() {
  // Closing the inotify descriptor drops every watch on it at once.
  if (fd_ >= 0) ::close(fd_);
#if defined(__APPLE__)
  if (directoryFd_ >= 0) ::close(directoryFd_);
#endif
  // With -1, a repeated release() cannot close a number since reused.
  fd_ = -1;
  directoryFd_ = -1;
  nodeWatches_.clear();
}

}  // namespace varnel::platform
