/*
 * Makes the version and title texts from one macro at compile time.
 */
#pragma once

#include "common/version.h"

namespace vidrane {

inline constexpr const char* APP_VERSION = VIDRANE_VERSION_TEXT;
inline constexpr const char* APP_TITLE = "Vidrane " VIDRANE_VERSION_TEXT;

}  // namespace vidrane
