#include "extract/seek_choice.h"

#include <algorithm>

#include "extract/extract_command.h"
#include "extract/probe.h"

namespace vidrane {

std::vector<SeekStill> choose_seek_stills(const WorkerContext& context, const std::string& video_path,
                                          std::optional<double> interval, std::optional<double> duration,
                                          std::optional<double> fps, std::optional<double> in_sec,
                                          std::optional<double> out_sec,
                                          std::optional<long long> frame_pixels) {
    if (context.seek_choice == SeekChoice::Never ||
        context.settings.text(keys::EXTRACT_MODE) != INTERVAL_MODE || !interval || !duration || !fps ||
        !input_seek_is_exact(video_path))
        return {};
    const double start = in_sec.value_or(0.0);
    const double end = out_sec ? std::min(*out_sec, *duration) : *duration;
    const bool automatic = context.seek_choice == SeekChoice::Automatic;
    if (automatic && (!seeking_may_pay(end - start, *interval, *fps, frame_pixels) || !context.ffprobe_path))
        return {};
    IntervalGrid grid;
    grid.start = start;
    grid.interval = *interval;
    grid.fps = *fps;
    grid.end = out_sec;
    std::vector<SeekStill> stills = plan_seek_stills(grid, duration);
    if (stills.empty() || !automatic) return stills;

    const auto output = run_probe(keyframe_probe_args(*context.ffprobe_path, video_path, start),
                                  PROBE_TIME_LIMIT, nullptr, nullptr, context.start_process);
    if (!output) return {};
    const auto sample = parse_keyframe_probe(*output);
    if (!sample || !seeking_pays(*sample, stills.size(), end - start, *fps)) return {};
    return stills;
}

}  // namespace vidrane
