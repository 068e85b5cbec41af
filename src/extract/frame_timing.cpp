#include "extract/frame_timing.h"

#include <algorithm>
#include <cmath>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/probe.h"

namespace vidrane {

namespace {

// Above this a rate is a clock, not frames (a phone file's 90000/1, a stream's 1000/1).
constexpr double HIGHEST_FRAME_RATE = 240.0;

// A logged frame time and a packet's time of one frame agree within this (both come from the same
// timestamp; FFmpeg's shift by the container's start rounds to one tick of the time base).
constexpr double MATCH_TOLERANCE_SECONDS = 0.002;

// Reading the packets of a long file takes seconds, far less than decoding it.
constexpr std::chrono::milliseconds TIMELINE_TIME_LIMIT{600'000};

std::string extension_of(std::string_view video_path) {
    const std::size_t point = video_path.rfind('.');
    if (point == std::string_view::npos) return {};
    return to_lower_ascii(video_path.substr(point));
}

bool is_avi(std::string_view video_path) { return extension_of(video_path) == ".avi"; }

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = line.find(',', at);
        fields.push_back(
            line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) return fields;
        at = comma + 1;
    }
}

std::optional<long long> whole_number(std::string_view text) {
    const std::optional<double> value = read_decimal_number(trim_whitespace(text));
    if (!value || !std::isfinite(*value) || std::floor(*value) != *value || std::abs(*value) > 9e15)
        return std::nullopt;
    return static_cast<long long>(*value);
}

// A time base "N/D" as seconds per tick; nothing for a text that is not one.
std::optional<double> tick_seconds(std::string_view time_base) {
    const std::size_t slash = time_base.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto num = whole_number(time_base.substr(0, slash));
    const auto den = whole_number(time_base.substr(slash + 1));
    if (!num || !den || *num <= 0 || *den <= 0) return std::nullopt;
    return static_cast<double>(*num) / static_cast<double>(*den);
}

}  // namespace

std::string timing_read_reason(const ProbeAnswers& answers, std::string_view video_path) {
    if (!answers.fps) return {};
    const std::string extension = extension_of(video_path);
    if (extension == ".mkv" || extension == ".webm") return "Matroska timestamps";
    if (extension == ".avi") return "AVI index";
    if (*answers.fps > HIGHEST_FRAME_RATE) return "clock-like frame rate";
    // Some streams give no average ("0/0"); their rate is taken as it is.
    // A constant-rate file's average is its rate (to rounding); jitter of a few milliseconds
    // already moves it by more than 0.01 %.
    if (answers.avg_fps && std::abs(*answers.avg_fps / *answers.fps - 1.0) > 0.0001)
        return "variable frame rate";
    if (answers.stream_start &&
        std::abs(*answers.stream_start - answers.start_time.value_or(0.0)) > 0.5 / *answers.fps)
        return "video starts after the container";
    return {};
}

bool timeline_seek_is_exact(std::string_view video_path) {
    const std::string extension = extension_of(video_path);
    for (const std::string_view exact : {".mp4", ".m4v", ".mov", ".3gp", ".3g2", ".mkv", ".webm"}) {
        if (extension == exact) return true;
    }
    return false;
}

std::vector<std::string> timeline_probe_args(const std::filesystem::path& ffprobe,
                                             const std::string& video_path) {
    return video_stream_probe_args(ffprobe, video_path, "packet=pts,dts,duration,size,flags:stream=time_base",
                                   "csv");
}

std::optional<FrameTimeline> parse_timeline_probe(std::string_view csv_text, double start_time,
                                                  int reorder_delay) {
    struct Packet {
        long long time;
        long long duration;
    };
    std::vector<Packet> packets;
    std::optional<long long> keyframe_time;
    std::size_t listed = 0;
    std::size_t packets_to_keyframe = 0;
    std::optional<double> tick;  // seconds per tick of the stream's time base
    std::size_t at = 0;
    while (at < csv_text.size()) {
        std::size_t end = csv_text.find('\n', at);
        if (end == std::string_view::npos) end = csv_text.size();
        const std::string_view line = trim_whitespace(csv_text.substr(at, end - at));
        at = end + 1;
        const std::vector<std::string_view> fields = split_fields(line);
        if (fields.size() == 2 && fields[0] == "stream") {
            if (const auto seconds = tick_seconds(fields[1])) tick = *seconds;
            continue;
        }
        if (fields.size() < 6 || fields[0] != "packet") continue;
        const std::optional<long long> pts = whole_number(fields[1]);
        const std::optional<long long> dts = whole_number(fields[2]);
        const std::optional<long long> duration = whole_number(fields[3]);
        const std::optional<long long> size = whole_number(fields[4]);
        ++listed;
        if (!keyframe_time && fields[5].find('K') != std::string_view::npos && (pts || dts)) {
            keyframe_time = pts ? pts : dts;
            packets_to_keyframe = listed;
        }
        if (fields[5].find('D') != std::string_view::npos || (size && *size == 0)) continue;
        std::optional<long long> time = pts ? pts : dts;
        // Slot order: the decoder shows each frame `reorder_delay` slots after it was stored.
        if (reorder_delay > 0)
            time = dts ? std::optional<long long>(*dts + reorder_delay * duration.value_or(1)) : std::nullopt;
        if (!time) continue;
        packets.push_back({*time, duration.value_or(0)});
    }
    if (packets.empty() || !tick) return std::nullopt;
    std::sort(packets.begin(), packets.end(),
              [](const Packet& a, const Packet& b) { return a.time < b.time; });
    packets.erase(std::unique(packets.begin(), packets.end(),
                              [](const Packet& a, const Packet& b) { return a.time == b.time; }),
                  packets.end());
    const double base = *tick;
    FrameTimeline timeline;
    // AVI frames show in slot order and each is its own keyframe or follows one: not checked.
    if (keyframe_time && reorder_delay == 0) {
        for (const Packet& packet : packets) {
            if (packet.time < *keyframe_time) ++timeline.leading_before_keyframe;
        }
        timeline.packets_to_keyframe = packets_to_keyframe;
    }
    timeline.times.reserve(packets.size());
    for (const Packet& packet : packets)
        timeline.times.push_back(static_cast<double>(packet.time) * base - start_time);
    if (packets.back().duration > 0)
        timeline.end = static_cast<double>(packets.back().time + packets.back().duration) * base - start_time;
    return timeline;
}

std::vector<std::string> leading_frames_probe_args(const std::filesystem::path& ffprobe,
                                                   const std::string& video_path, std::size_t packets) {
    return video_stream_probe_args(ffprobe, video_path, "frame=best_effort_timestamp:stream=time_base", "csv",
                                   "%+#" + std::to_string(packets));
}

bool drop_unshown_leading_frames(FrameTimeline& timeline, std::string_view csv_text, double start_time) {
    std::vector<long long> shown;
    std::optional<double> tick;  // seconds per tick of the stream's time base
    std::size_t at = 0;
    while (at < csv_text.size()) {
        std::size_t end = csv_text.find('\n', at);
        if (end == std::string_view::npos) end = csv_text.size();
        const std::vector<std::string_view> fields =
            split_fields(trim_whitespace(csv_text.substr(at, end - at)));
        at = end + 1;
        if (fields.size() < 2) continue;
        if (fields[0] == "stream") {
            if (const auto seconds = tick_seconds(fields[1])) tick = *seconds;
        } else if (fields[0] == "frame") {
            if (const auto time = whole_number(fields[1])) shown.push_back(*time);
        }
    }
    if (shown.empty() || !tick) return false;
    const double base = *tick;
    // The first `leading_before_keyframe` frames in time order are those before the keyframe.
    std::vector<double> kept;
    kept.reserve(timeline.times.size());
    for (std::size_t i = 0; i < timeline.times.size(); ++i) {
        const double time = timeline.times[i];
        const bool leading = i < timeline.leading_before_keyframe;
        const bool was_shown = std::any_of(shown.begin(), shown.end(), [&](long long ticks) {
            return std::abs(static_cast<double>(ticks) * base - start_time - time) <= MATCH_TOLERANCE_SECONDS;
        });
        if (!leading || was_shown) kept.push_back(time);
    }
    timeline.times = std::move(kept);
    timeline.leading_before_keyframe = 0;
    return !timeline.times.empty();
}

std::optional<FrameTimeline> read_frame_timeline(const WorkerContext& context, const std::string& video_path,
                                                 const ProbeAnswers& answers) {
    if (!context.ffprobe_path) return std::nullopt;
    try {
        const std::string file = tool_file_argument(path_from_utf8(video_path));
        const std::optional<std::string> out =
            run_probe(timeline_probe_args(*context.ffprobe_path, file), TIMELINE_TIME_LIMIT, nullptr,
                      &context.cancel_requested, context.start_process);
        if (!out) return std::nullopt;
        std::optional<FrameTimeline> timeline = parse_timeline_probe(
            *out, answers.start_time.value_or(0.0), is_avi(video_path) ? answers.reorder_delay : 0);
        if (!timeline || timeline->leading_before_keyframe == 0) return timeline;
        // Past the keyframe, its own B-frames (up to the reorder delay) and one frame more.
        const std::size_t packets =
            timeline->packets_to_keyframe + static_cast<std::size_t>(std::max(0, answers.reorder_delay)) + 2;
        const std::optional<std::string> decoded =
            run_probe(leading_frames_probe_args(*context.ffprobe_path, file, packets), TIMELINE_TIME_LIMIT,
                      nullptr, &context.cancel_requested, context.start_process);
        if (!decoded || !drop_unshown_leading_frames(*timeline, *decoded, answers.start_time.value_or(0.0)))
            return std::nullopt;
        return timeline;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<long long> frame_position(const FrameTimeline& timeline, double time) {
    const std::vector<double>& times = timeline.times;
    if (times.empty()) return std::nullopt;
    const auto after = std::lower_bound(times.begin(), times.end(), time);
    auto nearest = after;
    if (after == times.end() || (after != times.begin() && time - *(after - 1) < *after - time))
        nearest = after - 1;
    const std::size_t index = static_cast<std::size_t>(nearest - times.begin());
    double tolerance = MATCH_TOLERANCE_SECONDS;
    if (index > 0) tolerance = std::min(tolerance, 0.45 * (times[index] - times[index - 1]));
    if (index + 1 < times.size()) tolerance = std::min(tolerance, 0.45 * (times[index + 1] - times[index]));
    if (std::abs(times[index] - time) > tolerance) return std::nullopt;
    return static_cast<long long>(index);
}

long long frames_before(const FrameTimeline& timeline, double time) {
    return std::lower_bound(timeline.times.begin(), timeline.times.end(), time) - timeline.times.begin();
}

TimelinePart timeline_part(const FrameTimeline& timeline, std::optional<double> in_sec,
                           std::optional<double> out_sec, int lead_frames) {
    const std::vector<double>& times = timeline.times;
    TimelinePart part;
    if (times.empty()) return part;
    // The first frame that starts at `time` or later; a read time within rounding of it counts as
    // starting there.
    auto first_at_or_after = [&](double time) {
        return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), time - 1e-6) -
                                        times.begin());
    };
    if (in_sec) {
        const std::size_t first = first_at_or_after(*in_sec);
        if (first > 0 && first < times.size()) {
            const std::size_t lead = static_cast<std::size_t>(std::max(0, lead_frames)) + 1;
            if (first >= lead) part.seek = times[first - lead];
            part.from = (times[first - 1] + times[first]) / 2.0;
        } else if (first == times.size()) {
            part.seek = times.back();
            part.from = times.back() + 1.0;  // nothing is inside
        }
    }
    if (out_sec) {
        const std::size_t first_out = first_at_or_after(*out_sec);
        if (first_out == 0)
            part.before = times.front() - 1.0;  // nothing is inside
        else if (first_out < times.size())
            part.before = (times[first_out - 1] + times[first_out]) / 2.0;
    }
    return part;
}

std::vector<TimelineStill> plan_timeline_stills(const FrameTimeline& timeline, double start, double interval,
                                                std::optional<double> out_point) {
    std::vector<TimelineStill> stills;
    const std::vector<double>& times = timeline.times;
    if (times.empty() || !(interval > 0.0)) return stills;
    // Past the middle of the last frame the nearest frame would be one that does not exist.
    const double last = times.back();
    const double last_middle =
        timeline.end && *timeline.end > last ? last + (*timeline.end - last) / 2.0 : last;
    for (long long k = 0;; ++k) {
        const double t = start + static_cast<double>(k) * interval;
        if ((out_point && !(t < *out_point)) || t > last_middle || (t == last_middle && t != last)) break;
        const auto after = std::lower_bound(times.begin(), times.end(), t);
        std::size_t index = static_cast<std::size_t>(after - times.begin());
        if (after == times.end()) {
            index = times.size() - 1;
        } else if (index > 0) {
            const double before_gap = t - times[index - 1];
            const double after_gap = times[index] - t;
            // Midway (within rounding) goes to the even position, as on a regular grid.
            const bool midway = std::abs(before_gap - after_gap) <= 1e-9;
            if ((!midway && before_gap < after_gap) || (midway && (index - 1) % 2 == 0)) --index;
        }
        const long long position = static_cast<long long>(index);
        if (!stills.empty() && stills.back().position >= position) continue;
        stills.push_back({t, position});
    }
    return stills;
}

std::string position_select_expression(const std::vector<long long>& positions) {
    if (positions.empty()) return "0";
    // Each term passes one position, or a run of evenly spaced ones.
    struct Term {
        long long first;
        std::string text;
    };
    std::vector<Term> terms;
    std::size_t i = 0;
    while (i < positions.size()) {
        std::size_t j = i;
        if (i + 2 < positions.size()) {
            const long long step = positions[i + 1] - positions[i];
            while (j + 1 < positions.size() && positions[j + 1] - positions[j] == step) ++j;
            if (j - i < 2) j = i;
        }
        const std::string first = std::to_string(positions[i]);
        if (j == i) {
            terms.push_back({positions[i], "eq(n," + first + ")"});
            ++i;
            continue;
        }
        const std::string step = std::to_string(positions[i + 1] - positions[i]);
        terms.push_back({positions[i], "between(n," + first + "," + std::to_string(positions[j]) +
                                           ")*not(mod(n-" + first + "," + step + "))"});
        i = j + 1;
    }
    // FFmpeg's expression parser refuses a sum of more than about 100 terms, and a sum is
    // evaluated whole for every frame. Past a few terms they are split by position into a
    // balanced tree of if(lt(n,...)) whose leaves are short sums: FFmpeg evaluates only the
    // branch taken, and the nesting grows with the logarithm of the count.
    constexpr std::size_t LEAF_TERMS = 16;
    const auto tree = [&terms](const auto& self, std::size_t begin, std::size_t end) -> std::string {
        std::string text;
        if (end - begin <= LEAF_TERMS) {
            for (std::size_t k = begin; k < end; ++k) {
                if (k > begin) text += "+";
                text += terms[k].text;
            }
            return text;
        }
        const std::size_t middle = begin + (end - begin) / 2;
        return "if(lt(n," + std::to_string(terms[middle].first) + ")," + self(self, begin, middle) + "," +
               self(self, middle, end) + ")";
    };
    return tree(tree, 0, terms.size());
}

}  // namespace vidrane
