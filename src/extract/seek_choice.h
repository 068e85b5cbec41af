#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extract/seek_plan.h"
#include "extract/worker_context.h"

namespace vidrane {

// The stills to take by seeking, or none when the single run is the better way: not interval
// mode, no duration or frame rate, a part too short, stills too close against the keyframe
// spacing, a frame rate that is not constant, or an index FFprobe cannot read. Runs FFprobe
// over the container index only when seeking may pay (judged by the frame size when known).
std::vector<SeekStill> choose_seek_stills(const WorkerContext& context, const std::string& video_path,
                                          std::optional<double> interval, std::optional<double> duration,
                                          std::optional<double> fps, std::optional<double> in_sec,
                                          std::optional<double> out_sec,
                                          std::optional<long long> frame_pixels = std::nullopt);

}  // namespace vidrane
