# One interface target carries the language level and warnings for every target.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

add_library(vidrane_options INTERFACE)
target_compile_features(vidrane_options INTERFACE cxx_std_20)
if(MSVC)
  # Sources are UTF-8 whatever the system's code page.
  target_compile_options(vidrane_options INTERFACE /W4 /utf-8)
else()
  target_compile_options(vidrane_options INTERFACE -Wall -Wextra)
endif()
if(WIN32)
  target_compile_definitions(vidrane_options INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

include(Sanitizers)

# Platform code lives in files named *_posix.cpp and *_win.cpp; this drops, from the list in
# `sources_var`, the files of the other platform, so no such file needs an #ifdef around it.
function(vidrane_platform_sources sources_var)
  if(WIN32)
    list(FILTER ${sources_var} EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER ${sources_var} EXCLUDE REGEX "_win\\.cpp$")
  endif()
  set(${sources_var} ${${sources_var}} PARENT_SCOPE)
endfunction()
