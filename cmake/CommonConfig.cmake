# One interface target carries the language level and warnings for every target.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

add_library(vidrane_options INTERFACE)
target_compile_features(vidrane_options INTERFACE cxx_std_20)
target_compile_options(vidrane_options INTERFACE -Wall -Wextra)
if(WIN32)
  target_compile_definitions(vidrane_options INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

include(Sanitizers)
