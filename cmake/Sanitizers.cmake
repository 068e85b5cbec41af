# Sanitizer and fuzzing builds, through the common interface target so that every library,
# program and test of the build is instrumented alike.

option(VIDRANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VIDRANE_FUZZ "Build the fuzz targets in tests/fuzz for libFuzzer (clang only)" OFF)

if(VIDRANE_SANITIZE)
  # Every finding ends the program, so a test that trips one fails instead of printing a line
  # that nobody reads.
  set(vidrane_sanitizers address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Clang's "undefined" has this check already; GCC's does not.
    string(APPEND vidrane_sanitizers ",float-cast-overflow")
  endif()
  target_compile_options(vidrane_options INTERFACE
    -fsanitize=${vidrane_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(vidrane_options INTERFACE -fsanitize=${vidrane_sanitizers})
endif()

if(VIDRANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VIDRANE_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback from all the code a fuzz target reaches; only the fuzz targets link
  # libFuzzer itself (tests/fuzz).
  target_compile_options(vidrane_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
