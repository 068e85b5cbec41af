#include "extract/interval_stills.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vidrane {
namespace {

constexpr double NTSC = 30000.0 / 1001.0;
constexpr double FILM = 24000.0 / 1001.0;

IntervalGrid grid_of(double start, double interval, double fps, std::optional<double> end = std::nullopt) {
    IntervalGrid grid;
    grid.start = start;
    grid.interval = interval;
    grid.fps = fps;
    grid.end = end;
    return grid;
}

std::vector<long long> frames_of(const std::vector<IntervalStill>& stills) {
    std::vector<long long> frames;
    for (const auto& still : stills) frames.push_back(still.frame_number);
    return frames;
}

TEST(ListIntervalStills, TheFrameNearestEachStepBeforeTheEnd) {
    struct Case {
        std::string name;
        IntervalGrid grid;
        std::optional<double> duration;
        std::vector<long long> frames;
    };
    const std::vector<Case> cases = {
        {"29.97 every 10 s", grid_of(0, 10, NTSC), 30.03, {0, 300, 599, 899}},
        {"29.97 every 60 s", grid_of(0, 60, NTSC), 125.0, {0, 1798, 3596}},
        {"23.976 every 2.5 s to Out 10.01", grid_of(0, 2.5, FILM, 10.01), 12.5, {0, 60, 120, 180, 240}},
        {"In 17 at 29.97 is frame 509.49", grid_of(17, 0.5, NTSC, 18.2), 20.02, {509, 524, 539}},
        {"exact halves to even", grid_of(0.5, 1, 25), 4.0, {12, 38, 62, 88}},
        {"Out is not a step of its own", grid_of(0, 1, 25, 3.0), 4.0, {0, 25, 50}},
        // The step at 9.99 is frame 249.75 -> 250, which would start at the end of a 10 s video.
        {"last half frame before the end", grid_of(0, 9.99, 25), 10.0, {0}},
        {"interval shorter than a frame",
         grid_of(0, 0.016, 25, 0.5),
         1.0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"tiny interval", grid_of(2, 0.00001, NTSC, 2.2), 20.0, {60, 61, 62, 63, 64, 65, 66}},
        {"In past the end", grid_of(30, 1, 25), 10.0, {}},
        {"no end known", grid_of(0, 1, 25), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stills = list_interval_stills(c.grid, c.duration);
        EXPECT_EQ(frames_of(stills), c.frames);
        // Each still is named by the first step that lands on its frame.
        long long previous = -1;
        for (const auto& still : stills) {
            EXPECT_GT(still.frame_number, previous);
            previous = still.frame_number;
            const long long k = first_step_at_or_after(c.grid, still.frame_number);
            EXPECT_DOUBLE_EQ(still.time_seconds, c.grid.start + static_cast<double>(k) * c.grid.interval);
        }
    }
    EXPECT_DOUBLE_EQ(list_interval_stills(grid_of(17, 0.5, NTSC, 18.2), 20.02).at(1).time_seconds, 17.5);
}

TEST(FirstStepAtOrAfter, FindsTheFirstStepLandingOnAFrame) {
    const IntervalGrid grid = grid_of(0, 0.0625, 4);  // four steps a frame, ties to even
    // Steps 0, 1 and 2 (0.0, 0.25, 0.5 frames) land on frame 0; step 3 (0.75) on frame 1.
    EXPECT_EQ(first_step_at_or_after(grid, 0), 0);
    EXPECT_EQ(first_step_at_or_after(grid, 1), 3);
    EXPECT_EQ(interval_step_frame(grid, 2), 0);
    EXPECT_EQ(interval_step_frame(grid, 6), 2);   // 1.5 -> 2
    EXPECT_EQ(interval_step_frame(grid, 10), 2);  // 2.5 -> 2
    EXPECT_EQ(first_step_at_or_after(grid, 3), 11);
    EXPECT_EQ(first_step_at_or_after(grid_of(10, 5, 25), 3), 0);  // frames before In: the first step
}

TEST(IntervalStillTimes, FrameTimesBecomeTheirSteps) {
    // In 17 at 29.97: FFmpeg's time 0 lies a frame before In, where the run seeked to.
    const IntervalGrid grid = grid_of(17, 0.5, NTSC, 18.2);
    const double origin = 17.0 - 1.0 / NTSC;
    // Frames 509, 524 and 539 as "showinfo" writes their times (six significant digits).
    const std::vector<double> shown = {0.017, 0.5175, 1.018};
    const auto times = interval_still_times(grid, origin, shown);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], 0.0);
    EXPECT_EQ(times[1], 0.5);
    EXPECT_EQ(times[2], 1.0);

    // Far into a long video the times carry only two decimals, a third of a frame at 29.97.
    const IntervalGrid late = grid_of(0, 10, NTSC);
    const auto late_times = interval_still_times(late, 0.0, {5000.0, 5010.01, 5019.99});  // frames 149850...
    EXPECT_EQ(late_times, (std::vector<double>{5000.0, 5010.0, 5020.0}));

    // A frame that lies on no step keeps its own time (from the start of the grid).
    const auto stray = interval_still_times(grid_of(0, 10, 25), 0.0, {0.0, 3.0});
    EXPECT_EQ(stray, (std::vector<double>{0.0, 3.0}));
}

TEST(IntervalSelectExpression, HoldsTheGridAndTheOrigin) {
    const std::string text = interval_select_expression(grid_of(2.0, 0.5, 25.0, 9.0), 1.96);
    EXPECT_EQ(text.rfind("st(1,round((t+1.96)*25.0));st(2,max(0,ceil(((ld(1)-0.5)/25.0-2.0)/0.5)));", 0), 0u)
        << text;
    EXPECT_NE(text.find("lt(2.0+ld(2)*0.5,9.0)"), std::string::npos) << text;
    // No unbalanced parentheses, and no "'" or "," that would end the filter early without quotes.
    int depth = 0;
    for (const char c : text) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(text.find('\''), std::string::npos);
    EXPECT_EQ(interval_select_expression(grid_of(0, 1, 25), 0).find("lt("), std::string::npos);
    EXPECT_EQ(interval_select_expression_without_fps(2.5), "eq(n,0)+gt(floor(t/2.5),floor(prev_t/2.5))");
}

}  // namespace
}  // namespace vidrane
