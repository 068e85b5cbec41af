# Cross-compiles the window-free core for 64-bit Windows with Debian's MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann-json is header-only: the host's copy serves, through a package config of our own.
set(NLOHMANN_JSON_HOST_INCLUDE_DIR /usr/include CACHE PATH "Folder holding the host's nlohmann/json.hpp")
set(NLOHMANN_JSON_HOST_CMAKE_DIR /usr/share/cmake/nlohmann_json CACHE PATH
    "Folder of the host's nlohmann_jsonConfigVersion.cmake")
set(nlohmann_json_DIR "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64/nlohmann_json" CACHE PATH "")

# Test executables run under Wine, also for gtest discovery. wine64 itself, not the wrapper
# script, which warns about a missing 32-bit Wine on every start.
# Through wine-run.sh, so that nothing Wine leaves running holds the test's output pipe.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh" /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh" wine)
endif()

# The window-free build links the MinGW runtime in, so nothing needs shipping beside its programs.
# The window's build shares one runtime with the Qt and OpenCV DLLs it loads and ships the
# runtime's DLLs with them.
if(VIDRANE_WINDOWS_DEPS_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VIDRANE_WINDOWS_DEPS_DIR}/qt" "${VIDRANE_WINDOWS_DEPS_DIR}/opencv")
  list(APPEND CMAKE_PREFIX_PATH "${VIDRANE_WINDOWS_DEPS_DIR}/qt" "${VIDRANE_WINDOWS_DEPS_DIR}/opencv")
  # Qt's build tools (moc, rcc, uic) of the same version, from the host.
  set(QT_HOST_PATH /usr CACHE PATH "")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
