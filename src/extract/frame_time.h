#pragma once

#include <optional>
#include <vector>

namespace vidrane {

struct FrameTime {
    double time_seconds;
    long long frame_number;
};

// The frame time rule for the n-th still (n from 1). `interval_mode` is whether the mode read
// at this moment is ExtractMode::interval.
FrameTime frame_time_rule(long long n, double start_time, const std::vector<double>* selected_times,
                          bool interval_mode, std::optional<double> interval, std::optional<double> fps);

}  // namespace vidrane
