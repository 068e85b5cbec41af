#pragma once

// The shot list of a scene-cut run as CSV, in the columns scene-detection tools write, plus the
// still that starts each shot. Pure.

#include <filesystem>
#include <optional>
#include <string>

#include "common/batch_events.h"

namespace vidrane::cli {

inline constexpr const char* SCENE_LIST_SUFFIX = "_scenes.csv";

inline constexpr const char* SCENE_LIST_HEADER =
    "Scene Number,Start Frame,Start Timecode,Start Time (seconds),End Frame,End Timecode,"
    "End Time (seconds),Length (frames),Length (timecode),Length (seconds),Still File";

// "{base_name}_scenes.csv" beside the stills folder.
std::filesystem::path scene_list_path(const VideoStills& video);

// One row per still, in time order. A shot ends where the next begins; the last ends at the end
// of the extracted part (Out, or the duration). Frames count from 1 as those tools count them,
// so a shot's End Frame is its last frame and Length (frames) is End Frame - Start Frame + 1.
// Without a frame rate the frame columns stay empty, and without a known end so do the last
// shot's end and length. Stills without a time (found on disk, not made) give no list.
std::optional<std::string> scene_list_csv(const VideoStills& video);

}  // namespace vidrane::cli
