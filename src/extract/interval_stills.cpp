#include "extract/interval_stills.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "common/decimal_number.h"

namespace vidrane {

namespace {

// The step's time as a product, computed exactly as the select expression computes it, so that
// both sides agree on every tie.
double step_position(const IntervalGrid& grid, long long k) {
    return (grid.start + static_cast<double>(k) * grid.interval) * grid.fps;
}

long long estimate_first_step(const IntervalGrid& grid, long long frame_number) {
    const double estimate =
        std::ceil(((static_cast<double>(frame_number) - 0.5) / grid.fps - grid.start) / grid.interval);
    if (!(estimate > 0.0)) return 0;
    return static_cast<long long>(estimate);
}

// Appends the parts in order (one buffer, no temporaries).
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text += part;
    return text;
}

// The same half-even rounding as round_half_even, in FFmpeg's expression language
// (round() there goes away from zero).
std::string half_even_text(const std::string& x) {
    return cat({"(round(", x, ")-eq(", x, "-floor(", x, "),0.5)*mod(round(", x, "),2))"});
}

}  // namespace

long long interval_step_frame(const IntervalGrid& grid, long long k) {
    return round_half_even(step_position(grid, k));
}

long long first_step_at_or_after(const IntervalGrid& grid, long long frame_number) {
    long long k = estimate_first_step(grid, frame_number);
    while (k > 0 && interval_step_frame(grid, k - 1) >= frame_number) --k;
    while (interval_step_frame(grid, k) < frame_number) ++k;
    return k;
}

std::vector<IntervalStill> list_interval_stills(const IntervalGrid& grid,
                                                std::optional<double> video_duration) {
    std::vector<IntervalStill> stills;
    if (!(grid.interval > 0.0) || !(grid.fps > 0.0)) return stills;
    const std::optional<double> end = grid.end ? grid.end : video_duration;
    if (!end) return stills;
    long long k = 0;
    while (true) {
        const double t = grid.start + static_cast<double>(k) * grid.interval;
        if (!(t < *end)) break;
        const long long frame = interval_step_frame(grid, k);
        if (video_duration && !(static_cast<double>(frame) / grid.fps < *video_duration)) break;
        stills.push_back({t, frame});
        // Steps that land on this frame again are skipped in one jump.
        k = std::max(k + 1, first_step_at_or_after(grid, frame + 1));
    }
    return stills;
}

std::string interval_select_expression(const IntervalGrid& grid, double time_origin) {
    const std::string fps = float_text(grid.fps);
    const std::string start = float_text(grid.start);
    const std::string interval = float_text(grid.interval);
    const std::string end = grid.end ? float_text(*grid.end) : std::string();
    // Register 1: this frame's number; 2: the estimated first step that can land on it (the
    // true one is within one step of it); 0: one past the last frame passed, so no frame is
    // passed twice.
    const std::string frame = cat({"st(1,round((t+", float_text(time_origin), ")*", fps, "))"});
    // A frame just before the start gives a negative estimate; the first step is 0 then.
    const std::string estimate =
        cat({"st(2,max(0,ceil(((ld(1)-0.5)/", fps, "-", start, ")/", interval, ")))"});
    auto lands = [&](std::string_view k) {
        const std::string step_time = cat({start, "+", k, "*", interval});
        std::string text =
            cat({"gte(", k, ",0)*eq(", half_even_text(cat({"((", step_time, ")*", fps, ")"})), ",ld(1))"});
        if (grid.end) text += cat({"*lt(", step_time, ",", end, ")"});
        return text;
    };
    const std::string any_step =
        cat({"(", lands("(ld(2)-1)"), "+", lands("ld(2)"), "+", lands("(ld(2)+1)"), ")"});
    return cat({frame, ";", estimate, ";if(gte(ld(1),ld(0))*", any_step, ",1+0*st(0,ld(1)+1),0)"});
}

std::string interval_select_expression_without_fps(double interval) {
    const std::string n = float_text(interval);
    return cat({"eq(n,0)+gt(floor(t/", n, "),floor(prev_t/", n, "))"});
}

std::vector<double> interval_still_times(const IntervalGrid& grid, double time_origin,
                                         const std::vector<double>& frame_times) {
    std::vector<double> times;
    times.reserve(frame_times.size());
    long long next_step = 0;
    for (const double frame_time : frame_times) {
        const double position = (frame_time + time_origin) * grid.fps;
        const long long frame = std::llround(position);
        long long k = first_step_at_or_after(grid, frame);
        // FFmpeg writes times with six significant digits, so past a few thousand seconds the
        // frame read back can be one off: take the nearest step's frame then.
        if (interval_step_frame(grid, k) != frame && k > 0 &&
            std::abs(static_cast<double>(interval_step_frame(grid, k - 1)) - position) <
                std::abs(static_cast<double>(interval_step_frame(grid, k)) - position))
            --k;
        if (k >= next_step && std::abs(static_cast<double>(interval_step_frame(grid, k)) - position) <= 1.0) {
            times.push_back(static_cast<double>(k) * grid.interval);
            next_step = first_step_at_or_after(grid, interval_step_frame(grid, k) + 1);
        } else {
            times.push_back(frame_time + time_origin - grid.start);
        }
    }
    return times;
}

}  // namespace vidrane
