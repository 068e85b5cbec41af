# Run at every build (cmake -P): writes OUTPUT, a header naming the commit the sources come from,
# and touches it only when that changed, so that nothing is rebuilt otherwise.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=40
  OUTPUT_VARIABLE commit
  RESULT_VARIABLE result
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT result EQUAL 0 OR commit STREQUAL "")
  # No git or no repository: both sides of a build still agree on this.
  set(commit "unknown")
endif()
set(content "#pragma once\n\n#define VIDRANE_BUILD_COMMIT \"${commit}\"\n")
set(old_content "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_content)
endif()
if(NOT old_content STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
