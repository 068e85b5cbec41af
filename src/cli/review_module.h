#pragma once

// What vidrane-cli and its review module agree on. The module holds everything that needs QtGui
// or OpenCV, so that only a batch that makes a contact sheet or a review video loads them.

namespace vidrane {
class ReviewOutputs;
}

namespace vidrane::cli {

// Looked for next to the executable; src/cli/CMakeLists.txt names the module the same way.
#ifdef _WIN32
inline constexpr const char* REVIEW_MODULE_FILE_NAME = "vidrane-cli-review.dll";
#else
inline constexpr const char* REVIEW_MODULE_FILE_NAME = "vidrane-cli-review.so";
#endif

inline constexpr const char* REVIEW_MODULE_ENTRY = "vidrane_cli_open_review_outputs";

// The module's only export, a C function. It answers null to a caller whose build id
// (review_module_build_id in build_id.h) differs from its own, because both sides share the
// core's objects. Otherwise it creates the application object QtGui needs, in the calling thread,
// with `program_path` as Qt's only argument, and returns the review outputs; deleting them
// destroys that application object too. Never throws.
using OpenReviewOutputs = ReviewOutputs* (*)(const char* build_id, const char* program_path);

}  // namespace vidrane::cli
