# The host's header-only nlohmann-json for the cross build. Its own package config would add
# the host's include folder (/usr/include) to every compile, and the host's C library headers
# found there break MinGW's; so the headers are reached through a folder that holds nothing else.
set(_vidrane_json_include "${CMAKE_BINARY_DIR}/host-headers")
if(NOT EXISTS "${_vidrane_json_include}/nlohmann/json.hpp")
  file(MAKE_DIRECTORY "${_vidrane_json_include}")
  file(CREATE_LINK "${NLOHMANN_JSON_HOST_INCLUDE_DIR}/nlohmann" "${_vidrane_json_include}/nlohmann"
       SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_vidrane_json_include}")
endif()
set(nlohmann_json_FOUND TRUE)
