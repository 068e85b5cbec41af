#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vidrane {

// The stills of interval mode. Step k (from 0) stands for the time t = start + k * interval
// and holds the frame nearest t: frame number round(t * fps), an exact half going to the even
// neighbour, which is the number its name carries. Steps are taken while t < end (the Out
// point, or the end of the video); a frame that several steps land on (an interval shorter
// than a frame) is taken once, for the first of them.
struct IntervalGrid {
    double start = 0.0;         // the In point, or 0
    double interval = 1.0;      // seconds, > 0
    double fps = 25.0;          // frames per second, > 0
    std::optional<double> end;  // the Out point; no value: up to the end of the video
};

// The frame that step k lands on: round_half_even((start + k * interval) * fps).
long long interval_step_frame(const IntervalGrid& grid, long long k);

// The first step k >= 0 whose frame is `frame_number` or later.
long long first_step_at_or_after(const IntervalGrid& grid, long long frame_number);

struct IntervalStill {
    double time_seconds;  // start + k * interval, from the start of the video
    long long frame_number;
};

// Every still of a video, in order. `video_duration`, when known, drops the steps whose
// frame would start at or after the video's end (the last half frame before it).
std::vector<IntervalStill> list_interval_stills(const IntervalGrid& grid,
                                                std::optional<double> video_duration);

// FFmpeg "select" expression that passes exactly the frames of list_interval_stills. FFmpeg's
// time 0 lies at `time_origin` seconds of the video (where the run seeked to). Runs with
// "-vsync passthrough", so nothing fills the gaps between the picked frames.
std::string interval_select_expression(const IntervalGrid& grid, double time_origin);

// Without a frame rate: the first frame at or after each step (t counted from the seek point,
// which is the start), for FFmpeg's "select" filter.
std::string interval_select_expression_without_fps(double interval);

// The step times (relative to grid.start, as the frame time rule takes them) of the frames an
// interval run wrote, from their FFmpeg times (relative to time_origin, as "showinfo" reports
// them). A frame that falls on no step keeps its own time.
std::vector<double> interval_still_times(const IntervalGrid& grid, double time_origin,
                                         const std::vector<double>& frame_times);

}  // namespace vidrane
