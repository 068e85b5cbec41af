#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "extract/worker_context.h"

namespace vidrane {

// A video failed; what() is the text the batch lists after "{filename}: ".
class VideoFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The length of the part to extract: from In (or 0) to the smaller of Out and the duration, at
// least 0.001 s; no value without a duration.
std::optional<double> effective_duration(std::optional<double> duration, std::optional<double> in_sec,
                                         std::optional<double> out_sec);

// One video from its path to its final stills and review outputs. Returns the number of
// final stills, or -1 when the batch was cancelled during an FFmpeg run. Throws VideoFailure
// (FFmpeg failed on the CPU), ProcessStartError or std::filesystem::filesystem_error.
int run_one_video(WorkerContext& context, const std::string& video_path, std::optional<double> interval,
                  std::optional<int> jpg_quality_percent, std::optional<double> in_sec,
                  std::optional<double> out_sec, int file_index, int total_files);

}  // namespace vidrane
