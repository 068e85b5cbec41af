/*
 * Decides whether interval stills are taken by separate seeks; an empty result leaves them to the
 * single run. Both choosers first rule out what cannot be sought exactly and plan the stills, one
 * from duration and frame rate, the other from read timestamps. Only in automatic mode do they
 * also weigh the cost, with FFprobe started last because it is the dearest check.
 */
#include "extract/seek_choice.h"

#include <algorithm>

#include "extract/extract_command.h"
#include "extract/probe.h"

namespace vidrane {

namespace {

// Whether the keyframe index says that seeking to `still_count` stills pays; runs FFprobe.
bool keyframes_let_seeking_pay(const WorkerContext& context, const std::string& video_path, double start,
                               std::size_t still_count, double part_seconds, double fps,
                               bool rate_is_known_variable) {
    // The path is dereferenced unchecked, so callers test it first. A failed or unreadable probe
    // counts as "does not pay".
    const auto output = run_probe(keyframe_probe_args(*context.ffprobe_path, video_path, start),
                                  PROBE_TIME_LIMIT, nullptr, nullptr, context.start_process);
    if (!output) return false;
    auto sample = parse_keyframe_probe(*output);
    if (!sample) return false;
    // The read timestamps place the frames, so a rate that varies is no reason not to seek.
    if (rate_is_known_variable) sample->constant_rate = true;
    // For 1080p at 30 fps with keyframes 2 s apart, a still costs about 118 frames: 30 to decode
    // on average, 1 for itself and 87 for the start. Over 600 s (18000 frames) 60 stills cost
    // about 7070, under the limit of half, while 120 stills exceed it.
    return seeking_pays(*sample, still_count, part_seconds, fps);
}

}  // namespace

std::vector<SeekStill> choose_seek_stills(const WorkerContext& context, const std::string& video_path,
                                          std::optional<double> interval, std::optional<double> duration,
                                          std::optional<double> fps, std::optional<double> in_sec,
                                          std::optional<double> out_sec,
                                          std::optional<long long> frame_pixels) {
    if (context.seek_choice == SeekChoice::Never ||
        read_extract_mode(context.settings) != ExtractMode::interval || !interval || !duration || !fps ||
        !input_seek_is_exact(video_path))
        return {};
    const double start = in_sec.value_or(0.0);
    const double end = out_sec ? std::min(*out_sec, *duration) : *duration;
    const bool automatic = context.seek_choice == SeekChoice::Automatic;
    // A missing FFprobe rules out seeking only in automatic mode, the one mode that needs the
    // index.
    if (automatic && (!seeking_may_pay(end - start, *interval, *fps, frame_pixels) || !context.ffprobe_path))
        return {};
    IntervalGrid grid;
    grid.start = start;
    grid.interval = *interval;
    grid.fps = *fps;
    grid.end = out_sec;
    std::vector<SeekStill> stills = plan_seek_stills(grid, duration);
    if (stills.empty() || !automatic) return stills;

    // The count is that of the real plan, and false leaves the probe's own finding on a constant
    // rate in force.
    if (!keyframes_let_seeking_pay(context, video_path, start, stills.size(), end - start, *fps, false))
        return {};
    return stills;
}

std::vector<SeekStill> choose_timeline_seek_stills(
    const WorkerContext& context, const std::string& video_path, std::optional<double> interval,
    const FrameTimeline& timeline, const std::vector<TimelineStill>& stills, std::optional<double> in_sec,
    std::optional<double> out_sec, std::optional<long long> frame_pixels) {
    if (context.seek_choice == SeekChoice::Never ||
        read_extract_mode(context.settings) != ExtractMode::interval || !interval || stills.empty() ||
        timeline.times.empty() || !input_seek_is_exact(video_path) || !timeline_seek_is_exact(video_path))
        return {};
    const double start = in_sec.value_or(0.0);
    const std::vector<SeekStill> planned = plan_timeline_seek_stills(timeline, stills, start);
    if (planned.empty() || context.seek_choice != SeekChoice::Automatic) return planned;

    // Without a known end the last frame's start stands in; times was found not empty above.
    const double video_end = timeline.end.value_or(timeline.times.back());
    const double end = out_sec ? std::min(*out_sec, video_end) : video_end;
    const double part_seconds = end - start;
    const long long frames = frames_before(timeline, end) - frames_before(timeline, start);
    // Guards the division below, and an In point at or past the end stops here too.
    if (!(part_seconds > 0.0) || frames <= 0 || !context.ffprobe_path) return {};
    // The average over the part itself: 900 frames in 60 s count as 15 fps, whatever rate the
    // stream declares.
    const double fps = static_cast<double>(frames) / part_seconds;
    if (!seeking_may_pay(part_seconds, *interval, fps, frame_pixels)) return {};
    if (!keyframes_let_seeking_pay(context, video_path, start, planned.size(), part_seconds, fps, true))
        return {};
    return planned;
}

}  // namespace vidrane
