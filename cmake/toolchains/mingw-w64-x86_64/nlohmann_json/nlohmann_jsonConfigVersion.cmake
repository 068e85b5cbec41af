# The version of the host's header-only package decides.
include("${NLOHMANN_JSON_HOST_CMAKE_DIR}/nlohmann_jsonConfigVersion.cmake")
