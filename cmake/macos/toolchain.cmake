# Cross-compiles Varnel for macOS on Linux with Zig's clang, libc++ and its
# copy of Apple's SDK headers and libSystem stubs, so that the Apple code is
# compiled and linked on every run. What it proves stops at compiling and
# linking: the binaries cannot run here.
#
# Set VARNEL_MACOS_ROOT to the folder prepared by ./dev: bin/ with the zig
# wrappers for one target, and the headers and CMake packages of Boost and
# GoogleTest for it.
set(CMAKE_SYSTEM_NAME Darwin)

if(NOT VARNEL_MACOS_ROOT)
  set(VARNEL_MACOS_ROOT "$ENV{VARNEL_MACOS_ROOT}")
endif()
if(NOT VARNEL_MACOS_ROOT)
  message(FATAL_ERROR "set VARNEL_MACOS_ROOT to the folder ./dev prepares for one macOS target")
endif()
# try_compile projects read this file again, without the cache.
set(ENV{VARNEL_MACOS_ROOT} "${VARNEL_MACOS_ROOT}")
file(STRINGS "${VARNEL_MACOS_ROOT}/target" VARNEL_MACOS_TARGET LIMIT_COUNT 1)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${VARNEL_MACOS_TARGET}")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
endif()

set(CMAKE_C_COMPILER "${VARNEL_MACOS_ROOT}/bin/cc")
set(CMAKE_CXX_COMPILER "${VARNEL_MACOS_ROOT}/bin/c++")
set(CMAKE_AR "${VARNEL_MACOS_ROOT}/bin/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${VARNEL_MACOS_ROOT}/bin/ranlib" CACHE FILEPATH "")
# Zig passes the target and the SDK itself: no Xcode to ask for a sysroot.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH "${VARNEL_MACOS_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The unit-test binary is Mach-O: list its tests when ctest runs them (there,
# on a Mac), not after linking it here.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Zig keeps a cache of its own objects; ccache cannot parse "zig c++".
set(VARNEL_COMPILER_CACHES_ITSELF ON)
