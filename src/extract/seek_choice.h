#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extract/frame_timing.h"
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

// The same judgement on a file whose timestamps were read: `stills` are the single run's
// (plan_timeline_stills), the part ends at the Out point or the timeline's end, and its rate is
// the number of frames in it over its length. None where FFmpeg's seek does not find the
// timeline's frames (timeline_seek_is_exact).
std::vector<SeekStill> choose_timeline_seek_stills(
    const WorkerContext& context, const std::string& video_path, std::optional<double> interval,
    const FrameTimeline& timeline, const std::vector<TimelineStill>& stills, std::optional<double> in_sec,
    std::optional<double> out_sec, std::optional<long long> frame_pixels = std::nullopt);

}  // namespace vidrane
