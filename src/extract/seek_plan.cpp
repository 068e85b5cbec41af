#include "extract/seek_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/probe.h"

namespace vidrane {

namespace {

// Measured on a 2-core machine: FFmpeg decodes about 1.2e9 pixels of H.264 a second, and one
// run that seeks costs about 0.15 s of start, file opening and seeking before it decodes.
constexpr double DECODE_PIXELS_PER_SECOND = 1.2e9;
constexpr double SEEK_RUN_OVERHEAD_SECONDS = 0.15;
// Seek only when it costs at most this share of the single run; near the break-even point the
// estimate is too rough to be worth the risk of being slower.
constexpr double SEEK_COST_SHARE = 0.5;
constexpr double MIN_PART_SECONDS = 10.0;
constexpr double MIN_FRAMES_PER_INTERVAL = 8.0;

std::optional<std::string_view> field(std::string_view line, std::string_view key) {
    std::size_t at = 0;
    while ((at = line.find(key, at)) != std::string_view::npos) {
        if ((at == 0 || line[at - 1] == '|') && at + key.size() < line.size() &&
            line[at + key.size()] == '=') {
            const std::size_t begin = at + key.size() + 1;
            const std::size_t end = line.find('|', begin);
            return line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        }
        at += key.size();
    }
    return std::nullopt;
}

std::optional<double> rate_value(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return read_decimal_number(text);
    const auto num = read_decimal_number(text.substr(0, slash));
    const auto den = read_decimal_number(text.substr(slash + 1));
    if (!num || !den || *den == 0.0) return std::nullopt;
    return *num / *den;
}

}  // namespace

std::vector<SeekStill> plan_seek_stills(const IntervalGrid& grid, std::optional<double> video_duration) {
    std::vector<SeekStill> stills;
    for (const IntervalStill& step : list_interval_stills(grid, video_duration)) {
        SeekStill still;
        still.number = static_cast<long long>(stills.size()) + 1;
        still.frame = step.frame_number;
        still.seek_seconds = std::max(0.0, (static_cast<double>(step.frame_number) - 0.5) / grid.fps);
        // The first step that lands on the frame names it, computed as the single run computes it.
        still.step_time =
            static_cast<double>(first_step_at_or_after(grid, step.frame_number)) * grid.interval;
        stills.push_back(still);
    }
    return stills;
}

std::vector<SeekStill> plan_timeline_seek_stills(const FrameTimeline& timeline,
                                                 const std::vector<TimelineStill>& stills, double start) {
    const std::vector<double>& times = timeline.times;
    double shortest_gap = std::numeric_limits<double>::infinity();
    for (const TimelineStill& still : stills) {
        if (still.position < 0 || static_cast<std::size_t>(still.position) >= times.size()) return {};
        const auto index = static_cast<std::size_t>(still.position);
        if (times[index] < 0.0) return {};
        // The gap before: the seek point must lie after the frame before. The gap after: a seek
        // that passes this frame by shows the next one at least that much later.
        if (index > 0) shortest_gap = std::min(shortest_gap, times[index] - times[index - 1]);
        if (index + 1 < times.size()) shortest_gap = std::min(shortest_gap, times[index + 1] - times[index]);
    }
    if (!(shortest_gap > 0.0) || !std::isfinite(shortest_gap)) return {};
    const double lead = shortest_gap / 2.0;
    std::vector<SeekStill> planned;
    planned.reserve(stills.size());
    for (const TimelineStill& still : stills) {
        SeekStill seek;
        seek.number = static_cast<long long>(planned.size()) + 1;
        seek.frame = still.position;
        seek.frame_start = times[static_cast<std::size_t>(still.position)];
        seek.seek_seconds = std::max(0.0, *seek.frame_start - lead);
        // As place_on_timeline names the still in the single run.
        seek.step_time = still.step_time - start;
        // A wrong frame lies at least 2 × lead from where this one shows; the rounding of the seek
        // point to the time base is far below it wherever the time base is finer than the frames.
        seek.landing_tolerance = 0.45 * lead;
        planned.push_back(seek);
    }
    return planned;
}

std::vector<std::string> keyframe_probe_args(const std::filesystem::path& ffprobe,
                                             const std::string& video_path, double start) {
    // Packets come from the index alone: nothing is decoded.
    const std::string interval =
        (start > 0.0 ? float_text(start) : std::string()) + "%+#" + std::to_string(KEYFRAME_SAMPLE_PACKETS);
    return video_stream_probe_args(ffprobe, video_path,
                                   "stream=width,height,r_frame_rate,avg_frame_rate:packet=pts_time,flags",
                                   "compact", interval);
}

std::optional<KeyframeSample> parse_keyframe_probe(std::string_view text) {
    KeyframeSample sample;
    bool have_stream = false;
    std::optional<double> last_key;
    std::optional<double> first_time;
    std::optional<double> last_time;
    int keyframes = 0;
    double largest_gap = 0.0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.rfind("stream|", 0) == 0) {
            const auto width = field(line, "width");
            const auto height = field(line, "height");
            const auto r_rate = field(line, "r_frame_rate");
            const auto avg_rate = field(line, "avg_frame_rate");
            if (!width || !height) continue;
            const auto w = read_decimal_number(*width);
            const auto h = read_decimal_number(*height);
            if (!w || !h) continue;
            sample.width = static_cast<int>(*w);
            sample.height = static_cast<int>(*h);
            const double r = r_rate ? rate_value(*r_rate).value_or(0.0) : 0.0;
            const double avg = avg_rate ? rate_value(*avg_rate).value_or(0.0) : 0.0;
            sample.constant_rate = r > 0.0 && std::abs(r - avg) <= 1e-6 * r;
            have_stream = true;
        } else if (line.rfind("packet|", 0) == 0) {
            const auto time_text = field(line, "pts_time");
            const auto flags = field(line, "flags");
            if (!time_text || !flags) continue;
            const auto time = read_decimal_number(*time_text);
            if (!time) continue;
            if (!first_time || *time < *first_time) first_time = time;
            if (!last_time || *time > *last_time) last_time = time;
            if (flags->find('K') == std::string_view::npos) continue;
            ++keyframes;
            if (last_key) largest_gap = std::max(largest_gap, std::abs(*time - *last_key));
            last_key = time;
        }
    }
    if (!have_stream) return std::nullopt;
    if (keyframes >= 2) {
        sample.spacing = largest_gap;
    } else if (keyframes == 1 && first_time && last_time) {
        // One keyframe in the whole sample: the spacing is longer than the sample, by how much
        // is unknown, so twice its span is assumed.
        sample.spacing = 2.0 * (*last_time - *first_time);
    }
    return sample;
}

namespace {

// Both costs in decoded frames of `pixels` each.
bool seek_cost_is_low(double still_count, double spacing, double pixels, double part_seconds, double fps) {
    const double overhead_frames = SEEK_RUN_OVERHEAD_SECONDS * DECODE_PIXELS_PER_SECOND / pixels;
    // On average a still lies half a keyframe spacing after its keyframe.
    const double per_still = spacing * fps / 2.0 + 1.0 + overhead_frames;
    const double seek_cost = still_count * per_still;
    const double single_cost = part_seconds * fps;
    return seek_cost <= SEEK_COST_SHARE * single_cost;
}

}  // namespace

bool seeking_may_pay(double part_seconds, double interval, double fps,
                     std::optional<long long> frame_pixels) {
    if (part_seconds < MIN_PART_SECONDS || interval * fps < MIN_FRAMES_PER_INTERVAL) return false;
    if (!frame_pixels || *frame_pixels <= 0) return true;
    // Fewer stills than the plan can hold, and no keyframe spacing: the cheapest seeking can be.
    const double fewest_stills = std::floor(part_seconds / interval);
    return seek_cost_is_low(fewest_stills, 0.0, static_cast<double>(*frame_pixels), part_seconds, fps);
}

bool seeking_pays(const KeyframeSample& sample, std::size_t still_count, double part_seconds, double fps) {
    if (!sample.constant_rate || !sample.spacing || still_count == 0 || sample.width <= 0 ||
        sample.height <= 0)
        return false;
    const double pixels = static_cast<double>(sample.width) * static_cast<double>(sample.height);
    return seek_cost_is_low(static_cast<double>(still_count), *sample.spacing, pixels, part_seconds, fps);
}

}  // namespace vidrane
