#pragma once

namespace varnel::ctl {

// The exit statuses, as scripts test them.
inline constexpr int kExitFound = 0;
inline constexpr int kExitNone = 1;           // nothing to print, or the directory cannot be read
inline constexpr int kExitSeveral = 2;        // wait: several different devices, none picked
inline constexpr int kExitTimedOut = 3;       // wait: --timeout passed
inline constexpr int kExitUsage = 64;         // EX_USAGE of sysexits.h
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

}  // namespace varnel::ctl
