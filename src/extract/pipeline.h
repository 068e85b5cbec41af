#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "extract/video_job.h"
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

// What is left of a video once its FFmpeg run has ended: the settle wait, the renaming, the
// record of its stills and (when asked) the review outputs, then the status line (and the batch
// progress when asked). Returns the number of final stills; never called while the video's
// FFmpeg runs.
using VideoFinish = std::function<int(bool post_progress, bool review_outputs)>;

struct ExtractedVideo {
    int saved = 0;       // without `finish`: -1, the batch was cancelled during an FFmpeg run
    VideoFinish finish;  // empty when nothing is left to do
    // The settle wait alone, which `finish` then skips: it touches nothing but the video's own
    // temporary frames, so it may run beside other videos' work. Empty when there is none.
    std::function<void()> settle;
    double progress_percent = 0.0;  // the batch progress once the video is done
};

// One video from its path up to the end of its FFmpeg (or up to finding the stills to reuse);
// `job` as the batch gives it, the rest of it filled here. What is left is in the result's
// `finish`. Throws VideoFailure (FFmpeg failed on the CPU), ProcessStartError or
// std::filesystem::filesystem_error.
ExtractedVideo extract_one_video(WorkerContext& context, VideoJob job);

}  // namespace vidrane
