/*
 * Holds version and title strings; both carry the number, so change them together.
 */
#pragma once

namespace vidrane {

inline constexpr const char* APP_VERSION = "v1.22";
inline constexpr const char* APP_TITLE = "Vidrane v1.22";

}  // namespace vidrane
