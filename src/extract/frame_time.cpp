/*
 * Turns a still's position into its time and frame number, using the first source available:
 * listed times, the interval, the frame rate, then one-second steps.
 */
#include "extract/frame_time.h"

#include "common/decimal_number.h"

namespace vidrane {

FrameTime frame_time_rule(long long n, double start_time, const std::vector<double>* selected_times,
                          bool interval_mode, std::optional<double> interval, std::optional<double> fps) {
    const double steps = static_cast<double>(n - 1);
    const bool has_fps = fps && *fps > 0.0;

    double t = 0.0;
    if (selected_times && !selected_times->empty() && n >= 1 &&
        static_cast<unsigned long long>(n) <= selected_times->size())
        t = start_time + (*selected_times)[static_cast<std::size_t>(n - 1)];
    else if (interval_mode && interval)
        t = start_time + steps * *interval;
    else if (has_fps)
        t = start_time + steps / *fps;
    else
        t = start_time + steps;

    // Start 10, n 4 and 25 fps give t = 10.12 and number 253; without a rate the position serves
    // as number.
    const long long frame_number = has_fps ? round_half_even(t * *fps) : n;
    return {t, frame_number};
}

}  // namespace vidrane
