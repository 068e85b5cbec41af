#pragma once

#include <string_view>

namespace vidrane {

// A name that Vidrane gives its review videos: "{base_name}_review_h265_{width_label}_{fps}fps.mp4"
// with one of the width labels ("800px", "1280px", "1920px", "3840px", "vertical_centercrop",
// "vertical_facecrop") and one of the rates (1, 2, 4, 8, 12, 24). Folder scans pass these over,
// so a review video written next to its source is not taken for a new source.
bool is_review_video_name(std::string_view file_name);

}  // namespace vidrane
