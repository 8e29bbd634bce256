#pragma once

#include <cstddef>
#include <cstdint>

#include "pkg/platform/send_file.hpp"

// What each system's sendFile falls back on.
namespace varnel::platform::detail {

// What a failed call's errno means for the caller.
[[nodiscard]] SendFileResult failure(int errnum);

// One read and one write of at most 64 KiB, for files the kernel cannot send.
[[nodiscard]] SendFileResult copyThroughMemory(int socketFd, int fileFd, std::uint64_t offset,
                                               std::size_t count);

}  // namespace varnel::platform::detail
