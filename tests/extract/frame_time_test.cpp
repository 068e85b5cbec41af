/*
 * Runs a table of inputs through frame_time_rule and compares both the time and the frame number
 * it gives the n-th still. The rows pin the order of the rules: a selected time for that frame,
 * then the interval, then the frame rate, then one second per frame. Rows share no state, so they
 * can be added in any order. A second test holds the rate rule to exact double arithmetic.
 */
#include "extract/frame_time.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vidrane {
namespace {

// n counts from 1, so a frame lies n - 1 steps after start. The third frame with start 10 and
// interval 5 is at 10 + 2 * 5 = 20 s, which at 25 fps is frame 500.
struct FrameTimeCase {
    std::string name;
    long long n;
    double start;
    std::optional<std::vector<double>> selected;
    bool interval_mode;
    std::optional<double> interval;
    std::optional<double> fps;
    double time;
    long long frame_number;
};

TEST(FrameTimeRule, FirstApplyingRowGivesTheTime) {
    const std::vector<FrameTimeCase> cases = {
        {"interval mode from S=10, third frame", 3, 10.0, std::nullopt, true, 5.0, 25.0, 20.0, 500},
        {"first interval frame sits at S", 1, 10.0, std::nullopt, true, 5.0, 25.0, 10.0, 250},
        {"selected time, second frame", 2, 0.0, std::vector<double>{0.0, 4.2}, false, std::nullopt, 25.0, 4.2,
         105},
        {"past the selected times falls to the rate row", 3, 0.0, std::vector<double>{0.0, 4.2}, false,
         std::nullopt, 25.0, 0.08, 2},
        {"selected times are relative to S", 2, 10.0, std::vector<double>{0.0, 4.2}, false, std::nullopt,
         25.0, 14.2, 355},
        {"selected times win over interval mode", 2, 0.0, std::vector<double>{0.0, 4.2}, true, 5.0, 25.0, 4.2,
         105},
        {"empty selected times fall through", 2, 0.0, std::vector<double>{}, true, 5.0, 25.0, 5.0, 125},
        {"interval without interval mode uses the rate", 3, 0.0, std::nullopt, false, 5.0, 25.0, 0.08, 2},
        {"interval mode without interval uses the rate", 3, 0.0, std::nullopt, true, std::nullopt, 25.0, 0.08,
         2},
        {"no rate: one second per frame, number is n", 4, 2.0, std::nullopt, false, std::nullopt,
         std::nullopt, 5.0, 4},
        {"zero rate counts as none", 4, 0.0, std::nullopt, false, std::nullopt, 0.0, 3.0, 4},
        {"negative rate counts as none", 4, 0.0, std::nullopt, false, std::nullopt, -25.0, 3.0, 4},
        {"interval mode without rate: number is n", 3, 0.0, std::nullopt, true, 5.0, std::nullopt, 10.0, 3},
        {"a half frame goes to the even number (2.5 -> 2)", 1, 0.0, std::vector<double>{0.25}, false,
         std::nullopt, 10.0, 0.25, 2},
        {"a half frame goes to the even number (3.5 -> 4)", 1, 0.0, std::vector<double>{0.35}, false,
         std::nullopt, 10.0, 0.35, 4},
        {"frame numbers count from the video start", 2, 60.0, std::nullopt, true, 0.5, 30.0, 60.5, 1815},
    };
    for (const FrameTimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing list becomes a null pointer, while an empty list keeps a valid one, so the
        // rule is tried with both forms.
        const std::vector<double>* selected = c.selected ? &*c.selected : nullptr;
        const FrameTime got = frame_time_rule(c.n, c.start, selected, c.interval_mode, c.interval, c.fps);
        EXPECT_DOUBLE_EQ(got.time_seconds, c.time);
        EXPECT_EQ(got.frame_number, c.frame_number);
    }
}

TEST(FrameTimeRule, TimesAreComputedInFloatingPoint) {
    // S + (n - 1) / fps, exactly as a double sum, so the names match frame by frame.
    const double fps = 30000.0 / 1001.0;
    // Frame 101 lies 100 steps after the start, at about 4.837 s. Times the rate that is 144.955,
    // which rounds to 145.
    const FrameTime got = frame_time_rule(101, 1.5, nullptr, false, std::nullopt, fps);
    EXPECT_EQ(got.time_seconds, 1.5 + 100.0 / fps);
    EXPECT_EQ(got.frame_number, 145);
}

}  // namespace
}  // namespace vidrane
