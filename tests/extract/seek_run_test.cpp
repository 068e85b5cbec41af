/*
 * Tests taking stills by seeking, with one FFmpeg input per still, as a replacement for the single
 * run. The first tests cover the separate steps: planning stills and seek points, deciding whether
 * seeking pays, building arguments, checking in the showinfo lines that the seeks landed, and
 * dividing the stills among parallel runs. SeekAgainstSingleRun then extracts generated clips both
 * ways and compares the files byte for byte. SeekWithStandIns replaces FFmpeg and FFprobe by
 * scripted processes to check cancelling, the fallback to the single run and the allocator each
 * process is given.
 */
#include "extract/seek_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "common/path_text.h"
#include "extract/index_clips.h"
#include "extract/pipeline.h"
#include "extract/seek_plan.h"
#include "extract/stand_in_tools.h"
#include "process/child_process.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace vidrane {
namespace {

using test::path_text;
using test::TempDir;
namespace fs = std::filesystem;

TEST(PlanSeekStills, TheSingleRunsStillsWithTheirSeekPointsAndSteps) {
    struct Case {
        IntervalGrid grid;
        std::optional<double> duration;
        std::vector<long long> frames;
        std::vector<double> step_times;
    };
    const double ntsc = 30000.0 / 1001.0;
    // Steps are counted from the start and rounded to a frame. In the second case 4.7 s is frame
    // 117.5 and gives 118, while 7.7 s is frame 192.5 and gives 192, so a half goes to the even
    // frame here. The next step, 12.2 s, lies past the end at 11.7 s. A step exactly at the
    // duration is left out as well: the first case stops at 8 s, not 10 s. In the last case the
    // step at 0.09 s rounds to frame 2 again and adds no still.
    const std::vector<Case> cases = {
        {{0.0, 2.0, 25.0, std::nullopt}, 10.0, {0, 50, 100, 150, 200}, {0, 2, 4, 6, 8}},
        {{3.2, 1.5, 25.0, 11.7}, 60.0, {80, 118, 155, 192, 230, 268}, {0, 1.5, 3, 4.5, 6, 7.5}},
        {{0.0, 30.0, ntsc, std::nullopt}, 65.0, {0, 899, 1798}, {0, 30, 60}},
        // Shorter than a frame: each frame once, named by the first step on it.
        {{0.0, 0.03, 25.0, 0.1}, 60.0, {0, 1, 2}, {0, 0.03, 0.06}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "start " << c.grid.start << " every " << c.grid.interval << " at " << c.grid.fps);
        const auto stills = plan_seek_stills(c.grid, c.duration);
        std::vector<long long> frames;
        for (std::size_t i = 0; i < stills.size(); ++i) {
            frames.push_back(stills[i].frame);
            EXPECT_EQ(stills[i].number, static_cast<long long>(i) + 1) << "counters run from 1 without gaps";
            // The seek point lies half a frame before the target, so rounding of timestamps can't
            // push it past the frame. Frame 50 at 25 fps is sought at 49.5 / 25 = 1.98 s; frame 0
            // would give a negative time and is held at 0.
            EXPECT_DOUBLE_EQ(stills[i].seek_seconds,
                             std::max(0.0, (static_cast<double>(stills[i].frame) - 0.5) / c.grid.fps));
            // Must come before the indexing below: a plan with too many stills would otherwise
            // read past the expected times.
            ASSERT_LT(i, c.step_times.size());
            EXPECT_NEAR(stills[i].step_time, c.step_times[i], 1e-9);
        }
        // The loop only visits stills that were planned, so this comparison is what catches a plan
        // that is too short.
        EXPECT_EQ(frames, c.frames);
    }
}

TEST(KeyframeProbe, ReadsSizeRateAndTheLargestKeyframeDistance) {
    // Keyframes lie at 0, 2.002 and 5.005 s, so the gaps are 2.002 and 3.003 s and the larger one
    // is reported. Packets come in decoding order, which is why 1.968633 follows 2.002, and only
    // those flagged K count. One line ends in \r\n to check that the carriage return does no harm.
    const auto sample = parse_keyframe_probe(
        "stream|width=1920|height=1080|r_frame_rate=30000/1001|avg_frame_rate=30000/1001\n"
        "packet|pts_time=0.000000|flags=K_\npacket|pts_time=0.066733|flags=__\n"
        "packet|pts_time=2.002000|flags=K_\npacket|pts_time=1.968633|flags=__\n"
        "packet|pts_time=5.005000|flags=K_\r\npacket|pts_time=5.038367|flags=__\n");
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->width, 1920);
    EXPECT_EQ(sample->height, 1080);
    EXPECT_TRUE(sample->constant_rate);
    ASSERT_TRUE(sample->spacing);
    EXPECT_NEAR(*sample->spacing, 3.003, 1e-9);

    // The two rates differ, 60 against 29.97, which marks the video as variable. The checks after
    // it separate two kinds of gap in the data: without a stream line there is no sample at all,
    // while a stream without a keyframe still gives a sample, only with no spacing.
    const auto variable = parse_keyframe_probe(
        "stream|width=640|height=480|r_frame_rate=60/1|avg_frame_rate=2997/100\n"
        "packet|pts_time=0.0|flags=K_\n");
    ASSERT_TRUE(variable);
    EXPECT_FALSE(variable->constant_rate);
    EXPECT_FALSE(parse_keyframe_probe("").has_value());
    EXPECT_FALSE(parse_keyframe_probe("packet|pts_time=0.0|flags=K_\n").has_value());
    const auto no_key = parse_keyframe_probe(
        "stream|width=640|height=480|r_frame_rate=25/1|avg_frame_rate=25/1\npacket|pts_time=0.0|flags=__\n");
    ASSERT_TRUE(no_key);
    EXPECT_FALSE(no_key->spacing.has_value());
}

TEST(SeekChoiceRule, SeeksOnlyWhereItClearlyPays) {
    // This is the favourable base case. Each variant below changes one property of it, apart from
    // the tiny one that changes both sides of the frame, so a different answer can be traced to
    // that property.
    KeyframeSample full_hd{1920, 1080, true, 2.002};
    const double fps = 30000.0 / 1001.0;
    struct Case {
        const char* what;
        KeyframeSample sample;
        double part_seconds, interval;
        bool pays;
    };
    KeyframeSample variable = full_hd;
    variable.constant_rate = false;
    KeyframeSample unknown_spacing = full_hd;
    unknown_spacing.spacing.reset();
    KeyframeSample long_gop = full_hd;
    // A seek has to decode from the keyframe before its target. With keyframes 40 s apart and a
    // still every 30 s, some stretches between keyframes hold two targets and would be decoded
    // twice.
    long_gop.spacing = 40.0;
    KeyframeSample tiny = full_hd;
    tiny.width = 160;
    tiny.height = 120;
    const std::vector<Case> cases = {
        {"4 min, every 30 s", full_hd, 240.0, 30.0, true},
        {"20 min, every 60 s", full_hd, 1200.0, 60.0, true},
        {"4 min, every 1 s", full_hd, 240.0, 1.0, false},
        {"4 min, every 4 s: about break-even", full_hd, 240.0, 4.0, false},
        {"variable frame rate", variable, 240.0, 30.0, false},
        {"no keyframe seen", unknown_spacing, 240.0, 30.0, false},
        {"keyframes 40 s apart, every 30 s", long_gop, 240.0, 30.0, false},
        {"160x120: decoding is cheaper than starting FFmpeg", tiny, 240.0, 30.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cost depends on the number of stills, so they are planned first. A 240 s part gives
        // 8 stills at 30 s but 60 at 4 s, and each of them needs its own seek.
        const auto stills = plan_seek_stills({0.0, c.interval, fps, std::nullopt}, c.part_seconds);
        EXPECT_EQ(seeking_pays(c.sample, stills.size(), c.part_seconds, fps), c.pays);
    }
    // seeking_may_pay is the cheap question asked before any keyframes are known. It turns down
    // parts that are too short and stills that are too close together, here 0.2 s apart, and
    // leaves the other cases to the probe.
    EXPECT_FALSE(seeking_may_pay(5.0, 1.0, 30.0)) << "a short part is not worth a keyframe probe";
    EXPECT_FALSE(seeking_may_pay(240.0, 0.2, 30.0));
    EXPECT_TRUE(seeking_may_pay(240.0, 30.0, 30.0));
    // With the frame size known, no keyframe probe where even keyframes everywhere would not pay;
    // never a "no" where the probe could have said yes.
    const long long full_hd_pixels = 1920LL * 1080LL;
    EXPECT_FALSE(seeking_may_pay(240.0, 1.0, fps, full_hd_pixels));
    EXPECT_FALSE(seeking_may_pay(240.0, 30.0, fps, 160LL * 120LL));
    EXPECT_TRUE(seeking_may_pay(240.0, 1.0, fps)) << "without a size, the keyframe probe decides";
    // Only one direction is checked, because the two rules may differ in the other. Where the full
    // rule says yes, the early one must not have said no, or the probe would be skipped and a
    // worthwhile seek lost. An early yes followed by a no, as for the variable rate, costs just
    // the probe.
    for (const Case& c : cases) {
        const auto stills = plan_seek_stills({0.0, c.interval, fps, std::nullopt}, c.part_seconds);
        const long long pixels = static_cast<long long>(c.sample.width) * c.sample.height;
        if (seeking_pays(c.sample, stills.size(), c.part_seconds, fps)) {
            EXPECT_TRUE(seeking_may_pay(c.part_seconds, c.interval, fps, pixels)) << c.what;
        }
    }
}

TEST(SeekArgs, OneInputPerStillAndTheSingleRunsOutputOptions) {
    ExtractCommandInput input;
    input.ffmpeg_path = "ffmpeg";
    input.video_path = "/v/clip.mp4";
    // The folder name holds a percent sign on purpose. FFmpeg reads % in an image output name as
    // the start of a number field, so this folder must not become part of the output pattern.
    input.output_dir = "/v/100% - extracted images";
    input.base_name = "clip";
    input.output_format = "jpg";
    input.jpg_quality_percent = 92;
    input.use_gpu = true;
    // Each entry gives the still's number, its frame and its seek point in seconds. The numbers
    // start at 3, as in a later group of a longer plan, so that the arguments must take them from
    // the stills and not count from 1 within the group.
    const std::vector<SeekStill> group = {{3, 60, 1.98}, {4, 90, 2.9833333333333334}};
    // Relative to the stills folder, where FFmpeg runs.
    const std::string pattern = "./clip_tmp_%05d.jpg";
    // FFmpeg applies input options only to the next -i, so -hwaccel and -ss are repeated for both
    // inputs. Each output maps its own input, stops after one frame and sets -start_number to the
    // still's number; still 3 is therefore written as clip_tmp_00003.jpg.
    const std::vector<std::string> expected = {
        "ffmpeg",      "-y",          "-hide_banner", "-loglevel", "info",
        "-hwaccel",    "cuda",        "-ss",          "1.98",      "-i",
        "/v/clip.mp4", "-hwaccel",    "cuda",         "-ss",       "2.9833333333333334",
        "-i",          "/v/clip.mp4", "-map",         "0:v:0",     "-frames:v",
        "1",           "-vf",         "showinfo",     "-pix_fmt",  "rgb24",
        "-q:v",        "3",           "-threads",     "1",         "-start_number",
        "3",           pattern,       "-map",         "1:v:0",     "-frames:v",
        "1",           "-vf",         "showinfo",     "-pix_fmt",  "rgb24",
        "-q:v",        "3",           "-threads",     "1",         "-start_number",
        "4",           pattern};
    EXPECT_EQ(build_seek_args(input, group), expected);
    // A decoder thread count: asked of each input, before its seek.
    const auto three_threads = build_seek_args(input, group, 3);
    EXPECT_EQ(std::count(three_threads.begin(), three_threads.end(), "-threads"), 4);
    for (std::size_t i = 0; i < three_threads.size(); ++i) {
        if (three_threads[i] != "-ss") continue;
        ASSERT_GE(i, 2u);
        EXPECT_EQ(three_threads[i - 2], "-threads");
        EXPECT_EQ(three_threads[i - 1], "3");
    }
    // With existing files bypassed, -y disappears and -hide_banner moves up to the first place
    // after the program name. Without the GPU no input may carry -hwaccel.
    input.bypass_existing = true;
    input.use_gpu = false;
    const auto args = build_seek_args(input, {group[0]});
    EXPECT_EQ(args[1], "-hide_banner");
    EXPECT_EQ(std::count(args.begin(), args.end(), "-hwaccel"), 0);
    // An HDR still's encoder keeps FFmpeg's threads: they also slice the tone-mapping filters,
    // which shapes the picture's last bits.
    input.tone_map = "zscale=t=linear,tonemap=hable,zscale=t=bt709,format=rgb24";
    const auto tone_mapped = build_seek_args(input, {group[0]});
    EXPECT_EQ(std::count(tone_mapped.begin(), tone_mapped.end(), "-threads"), 0);
    // The path is built with the full folder and the number padded to five digits, so it has to
    // agree with the relative pattern FFmpeg gets; otherwise a still that was written would not be
    // found.
    EXPECT_EQ(seek_still_file(input, 12), fs::path("/v/100% - extracted images/clip_tmp_00012.jpg"));
}

TEST(SeekLanding, EachSeekMustPassItsTargetFrameFirst) {
    const double fps = 30000.0 / 1001.0;
    // Builds a showinfo log line as FFmpeg prints it, with the frame counter padded to four
    // places. The address in the brackets names the filter instance, which is what keeps the
    // frames of several outputs in one log apart.
    auto line = [](const std::string& instance, int n, const std::string& time) {
        return "[Parsed_showinfo_0 @ " + instance + "] n:" + std::string(n < 10 ? "   " : "  ") +
               std::to_string(n) + " pts:    500 pts_time:" + time + " pos:     1355 fmt:yuv420p";
    };
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::size_t outputs;
        bool landed;
    };
    // After a seek half a frame early, the target comes out at half a frame: 0.5 / 29.97 is about
    // 0.0167 s. Only the first frame of each instance counts, so 0.0500667 with n:1 is ignored. A
    // first frame at 1.4 s means the target was passed by. With two outputs and lines from just
    // one instance, the other seek gave nothing, and that fails too.
    const std::vector<Case> cases = {
        {"two targets, later frames after them",
         {"[Parsed_showinfo_0 @ 0xa] config in time_base: 1/30000", line("0xa", 0, "0.0166667"),
          line("0xb", 0, "0.0167"), line("0xa", 1, "0.0500667")},
         2,
         true},
        {"one seek passed a later frame first",
         {
             line("0xa", 0, "0.0166667"),
             line("0xb", 0, "1.4"),
         },
         2,
         false},
        {"one seek passed nothing", {line("0xa", 0, "0.0166667")}, 2, false},
        {"no showinfo lines at all", {"frame=    0 fps=0.0"}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(seek_landed_on_targets(c.lines, c.outputs, fps), c.landed);
    }
}

TEST(PlanTimelineSeekStills, EachSeekPointLiesBetweenTheFrameBeforeAndItsFrame) {
    // 30 fps, then 15 fps from 2 s, then a frame 10 ms after one (a rate change's jitter).
    FrameTimeline timeline;
    // Positions 0 to 59 run at 30 fps up to just before 2 s, positions 60 to 89 at 15 fps up to
    // 3.9333 s, and position 90 follows 10 ms later. The timeline therefore holds 91 frames.
    for (int i = 0; i < 60; ++i) timeline.times.push_back(i / 30.0);
    for (int i = 0; i < 30; ++i) timeline.times.push_back(2.0 + i / 15.0);
    timeline.times.push_back(timeline.times.back() + 0.01);
    timeline.end = timeline.times.back() + 1.0 / 15.0;
    struct Case {
        const char* what;
        std::vector<TimelineStill> stills;
        double start;
        double lead;  // half the shortest gap around the stills' frames
    };
    // One lead serves all stills of a plan, taken from the tightest place around them. In the
    // first case the frames at 15 fps also get the 1/60 s lead of the 30 fps part. In the last
    // case the 10 ms gap after frame 89 brings it down to 5 ms, for frame 64 as well.
    const std::vector<Case> cases = {
        {"from frame 0, both rates", {{0.0, 0}, {1.0, 30}, {2.5, 67}, {3.5, 82}}, 0.0, 0.5 / 30.0},
        {"only the 15 fps part, from an In point", {{2.2, 63}, {2.7, 70}, {3.2, 78}}, 2.2, 0.5 / 15.0},
        {"next to the 10 ms gap", {{2.3, 64}, {3.93, 89}}, 2.3, 0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto planned = plan_timeline_seek_stills(timeline, c.stills, c.start);
        ASSERT_EQ(planned.size(), c.stills.size());
        for (std::size_t i = 0; i < planned.size(); ++i) {
            const auto position = static_cast<std::size_t>(c.stills[i].position);
            const double frame_start = timeline.times[position];
            EXPECT_EQ(planned[i].number, static_cast<long long>(i) + 1);
            EXPECT_EQ(planned[i].frame, c.stills[i].position);
            ASSERT_TRUE(planned[i].frame_start);
            EXPECT_EQ(*planned[i].frame_start, frame_start);
            EXPECT_NEAR(planned[i].seek_seconds, std::max(0.0, frame_start - c.lead), 1e-12);
            EXPECT_LE(planned[i].seek_seconds, frame_start);
            // The seek point must lie strictly after the frame before, or that frame would be the
            // first one shown. Frame 0 has no predecessor, and its seek point is held at 0.
            if (position > 0) {
                EXPECT_GT(planned[i].seek_seconds, timeline.times[position - 1]);
            }
            // Step times count from the In point: in the second case the step at 2.7 s with a
            // start of 2.2 s becomes 0.5 s.
            EXPECT_NEAR(planned[i].step_time, c.stills[i].step_time - c.start, 1e-12);
            // The tolerance stays under half of the lead. A neighbouring frame is at least two
            // leads away from the target, so it can't be taken for it.
            EXPECT_NEAR(planned[i].landing_tolerance, 0.45 * c.lead, 1e-12);
        }
    }
    // The last valid position is 90, so 91 is just past the end. An empty plan is the answer for a
    // timeline that can't be sought, here and for the negative frame time below.
    EXPECT_TRUE(plan_timeline_seek_stills(timeline, {{0.0, 91}}, 0.0).empty()) << "no such frame";
    FrameTimeline early = timeline;
    early.times.front() = -0.02;
    EXPECT_TRUE(plan_timeline_seek_stills(early, {{0.0, 0}}, 0.0).empty()) << "a frame before the start";
}

TEST(SeekLanding, OnATimelineEachOutputShowsItsFrameStartLessItsSeekPoint) {
    auto line = [](const std::string& instance, const std::string& time) {
        return "[Parsed_showinfo_0 @ " + instance + "] n:   0 pts:    500 pts_time:" + time +
               " pos:     1355 fmt:yuv420p";
    };
    // Frames at 1.0 (30 fps before it) and at 3.0 (15 fps around it), sought 1/60 s early; and
    // frame 0 at 0, sought at 0.
    const double lead = 1.0 / 60.0;
    std::vector<SeekStill> group(3);
    const double starts[] = {1.0, 3.0, 0.0};
    // The first two stills should show up at 1/60 s, about 0.0167 s, and the third at 0, because
    // its seek point can't go below zero. The tolerance is 0.45 / 60 = 0.0075 s.
    for (std::size_t i = 0; i < group.size(); ++i) {
        group[i].number = static_cast<long long>(i) + 1;
        group[i].frame_start = starts[i];
        group[i].seek_seconds = std::max(0.0, starts[i] - lead);
        group[i].landing_tolerance = 0.45 * lead;
    }
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool landed;
    };
    // A shift from 0.0167 to 0.016 or 0.017 is far inside the 7.5 ms tolerance. One frame late at
    // 15 fps gives 0.0167 + 0.0667 = 0.0833 s, and at 30 fps frame 0 missed gives 0.0333 s, both
    // well outside. The first case lists the instances out of order, since outputs may log in any
    // sequence, and the last one lacks a whole instance.
    const std::vector<Case> cases = {
        {"each on its frame, in any order",
         {line("0xb", "0.0166667"), line("0xc", "0"), line("0xa", "0.0166667")},
         true},
        {"the seek point rounded to a millisecond time base",
         {line("0xa", "0.017"), line("0xb", "0.016"), line("0xc", "0")},
         true},
        {"one seek passed its frame by (the next at 15 fps)",
         {line("0xa", "0.0166667"), line("0xb", "0.0833333"), line("0xc", "0")},
         false},
        {"frame 0 missed: the frame after it came first",
         {line("0xa", "0.0166667"), line("0xb", "0.0166667"), line("0xc", "0.0333333")},
         false},
        {"a seek that landed on the frame before",
         {line("0xa", "0"), line("0xb", "0.0166667"), line("0xc", "0")},
         false},
        {"one output passed nothing", {line("0xa", "0.0166667"), line("0xc", "0")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(seek_landed_on_frames(c.lines, group), c.landed);
    }
    // One still without a frame start is enough to refuse the check, even with log lines that were
    // accepted a moment ago: its expected time can't be worked out.
    std::vector<SeekStill> on_grid = group;
    on_grid[0].frame_start.reset();
    EXPECT_FALSE(seek_landed_on_frames(cases[0].lines, on_grid)) << "not a timeline seek";
}

TEST(SeekRunShapeRule, SpreadsTheStillsOverTheCoresWithinAMemoryBound) {
    struct Case {
        std::string what;
        std::size_t stills;
        unsigned cores;
        std::optional<long long> pixels;
        SeekRunShape expected;  // per run, side by side, decoder threads
    };
    const long long hd = 1920LL * 1080LL;
    // Stills are shared evenly between the cores, 8 on 2 cores giving 4 a run, and then limited.
    // At most 8 go into a run, and large frames lower that: 8 frames at 1080p hold as many pixels
    // as 2 at 4K. An 8K frame still gets a run, as a run can't hold less than one. Spare cores
    // become decoder threads, 15 / 4 = 3, and 0 leaves the number to FFmpeg.
    const std::vector<Case> cases = {
        {"one still: one run on FFmpeg's own threads", 1, 2, hd, {1, 2, 0}},
        {"two stills: a run per core", 2, 2, hd, {1, 2, 1}},
        {"8 stills at 1080p", 8, 2, hd, {4, 2, 1}},
        {"40 stills at 1080p", 40, 2, hd, {8, 2, 1}},
        {"40 stills at 720p: no more than 8 a run", 40, 2, 1280LL * 720LL, {8, 2, 1}},
        {"40 stills at 4K", 40, 2, 3840LL * 2160LL, {2, 2, 1}},
        {"40 stills of 8K: one a run", 40, 2, 7680LL * 4320LL, {1, 2, 1}},
        {"40 stills, size unknown", 40, 2, std::nullopt, {4, 2, 1}},
        {"no core count known", 3, 0, hd, {3, 1, 0}},
        {"11 stills on 15 cores: a thread each", 11, 15, hd, {1, 15, 1}},
        {"4 stills on 15 cores: the cores shared out", 4, 15, hd, {1, 15, 3}},
        {"one still on 15 cores: FFmpeg's own threads", 1, 15, hd, {1, 15, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SeekRunShape shape = seek_run_shape(c.stills, c.cores, c.pixels);
        EXPECT_EQ(shape.stills_per_run, c.expected.stills_per_run);
        EXPECT_EQ(shape.parallel_runs, c.expected.parallel_runs);
        EXPECT_EQ(shape.decoder_threads, c.expected.decoder_threads);
    }
}

TEST(SeekRunShapeRule, GroupsAreEvenAndFillEveryCoreToTheEnd) {
    struct Case {
        std::size_t stills;
        SeekRunShape shape;
        std::vector<std::size_t> sizes;
    };
    // The number of runs is first what the limit demands, then raised to fill all parallel places,
    // but never above the number of stills. For 3 stills at 2 a run, 2 runs would do; 4 places
    // raise that to 4 and the stills bring it back to 3. The remainder goes to the first groups:
    // 40 over 6 runs is 6 each with 4 left over, hence four groups of 7.
    const std::vector<Case> cases = {
        {0, {8, 2, 1}, {}},
        {1, {1, 2, 0}, {1}},
        {3, {3, 1, 0}, {3}},
        {8, {4, 2, 1}, {4, 4}},
        // 40 stills at 8 a run would be 5 runs, the last alone on one core: 6 runs instead.
        {40, {8, 2, 1}, {7, 7, 7, 7, 6, 6}},
        {9, {8, 2, 1}, {5, 4}},
        {5, {1, 2, 1}, {1, 1, 1, 1, 1}},
        {3, {2, 4, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stills);
        const std::vector<std::size_t> sizes = seek_group_sizes(c.stills, c.shape);
        EXPECT_EQ(sizes, c.sizes);
        // Checked apart from the listed sizes: no group may exceed the limit that bounds memory,
        // and the sum shows that no still is lost or taken twice.
        std::size_t total = 0;
        for (const std::size_t size : sizes) {
            EXPECT_LE(size, c.shape.stills_per_run);
            total += size;
        }
        EXPECT_EQ(total, c.stills);
    }
}

std::string file_bytes(const fs::path& file) {
    // Binary mode keeps the bytes as they are on disk, without any newline translation, so the
    // comparison of two images is exact.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Seeking against the single run on clips whose pixels tell each frame's index.
class SeekAgainstSingleRun : public testing::Test {
protected:
    // The clips are made once for the whole suite because encoding them is slow compared with
    // copying. Without the tools clips_ stays null, and SetUp takes that as the sign to skip each
    // test.
    static void SetUpTestSuite() {
        if (!test::system_ffmpeg() || !test::system_ffprobe()) return;
        // In the first clip each frame carries its index as 16 bars of 16 pixels, bar k being
        // white when bit k of the index is set. Frame 5 is binary 101, so bars 0 and 2 are white.
        // The 600 frames need only 10 of the 16 bits.
        clips_ = new TempDir("vidrane-seek-clips");
        // H.264 with B-frames and open GOPs: after each keyframe come, in display order, frames
        // that need the GOP before it. x264 drops B-frames when lossless, so qp 1; the black and
        // white bars survive it.
        test::run_fixture_ffmpeg(
            {"-f", "lavfi", "-i",
             "nullsrc=size=256x16:rate=30000/1001,trim=end_frame=600,geq=lum='255*mod(floor(N/"
             "pow(2\\,floor(X/16)))\\,2)':cb=128:cr=128,format=yuv420p",
             "-c:v", "libx264", "-qp", "1", "-x264-params",
             "keyint=30:min-keyint=30:bframes=3:b-adapt=0:open-gop=1:scenecut=0",
             path_text(*clips_ / "open_gop.mp4")});
        // 1199 frames: the container's rounded duration (40.007 s) would admit a still at 40 s, on
        // frame 1199, which the video does not have; the stream's own end (40.0066 s) does not.
        test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=40",
                                  "-c:v", "libx264", "-g", "60", path_text(*clips_ / "tail.mp4")});
        test::make_index_clip(*clips_ / "intra.mkv", "25", 300);            // every frame a keyframe
        test::make_index_clip(*clips_ / "stream.m2ts", "24000/1001", 300);  // starts at 1.4 s
        // PQ in 10-bit HEVC: each still goes through the tone map, whichever way it is taken.
        test::make_test_clip(*clips_ / "ordinary.mp4", 6.0, 10, 160, 120);
        // The HDR clip is made from ordinary.mp4, so that file has to exist first.
        test::make_hdr_clip(*clips_ / "ordinary.mp4", *clips_ / "pq.mp4", "smpte2084");
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    // Each test gets a new engine. Hardware decoding is off for both ways, and the frame number in
    // the file names is what lets a test compare the name with the picture.
    void SetUp() override {
        if (!clips_) GTEST_SKIP() << "ffmpeg and ffprobe are needed on the PATH";
        engine_ = std::make_unique<VidraneEngine>(test::system_ffmpeg(), test::system_ffprobe());
        engine_->settings.set_flag("use_gpu", false);
        engine_->settings.set_flag("timecode_names", true);
        engine_->settings.set_flag("frame_number_names", true);
        engine_->settings.set_text("extract_mode", "interval");
    }

    // Runs the clip's copy in folder `way` and returns its final stills.
    std::vector<fs::path> extract(const std::string& clip, const std::string& way, SeekChoice choice,
                                  double interval, std::optional<double> in_sec,
                                  std::optional<double> out_sec,
                                  std::vector<ProgressMessage>* messages = nullptr) {
        // Each way works on its own copy in its own folder. The copies share one file name, so the
        // stills' names can be compared directly and neither run overwrites the other's files.
        const fs::path folder = dir_ / way;
        fs::create_directories(folder);
        const fs::path copy = folder / clip;
        if (!fs::exists(copy)) fs::copy_file(*clips_ / clip, copy);
        WorkerContext context = engine_->context();
        context.seek_choice = choice;
        const int saved =
            test::run_video(context, VideoJob{path_text(copy), interval, 92, in_sec, out_sec, 1, 1});
        // The queue is emptied after each run, also when the caller does not want the messages;
        // otherwise those of one run would be mixed into the next.
        auto taken = test::drain(engine_->progress_queue);
        if (messages) *messages = taken;
        std::vector<fs::path> stills;
        for (const auto& entry :
             fs::directory_iterator(folder / (path_text(copy.stem()) + " - extracted images")))
            stills.push_back(entry.path());
        // Directory iteration has no fixed order, and the callers pair the two lists by index. The
        // count below covers every file in the folder, so a temporary file left behind makes it
        // fail.
        std::sort(stills.begin(), stills.end());
        EXPECT_EQ(saved, static_cast<int>(stills.size()));
        return stills;
    }

    static TempDir* clips_;
    TempDir dir_;
    std::unique_ptr<VidraneEngine> engine_;
};

TempDir* SeekAgainstSingleRun::clips_ = nullptr;

TEST_F(SeekAgainstSingleRun, BothWaysGiveTheSameFilesHoldingTheNamedFrames) {
    struct Case {
        std::string clip;
        double interval;
        std::optional<double> in_sec, out_sec;
        std::string format;
    };
    const std::vector<Case> cases = {
        {"open_gop.mp4", 1.0, std::nullopt, std::nullopt, "png"},
        {"open_gop.mp4", 0.7, 2.95, 13.4, "png"},
        {"open_gop.mp4", 2.0, 0.98, std::nullopt, "jpg"},
        {"intra.mkv", 1.3, std::nullopt, 9.0, "png"},
        {"tail.mp4", 10.0, std::nullopt, std::nullopt, "jpg"},
        {"stream.m2ts", 1.5, 4.2, 11.7, "png"},
        {"stream.m2ts", 2.0, std::nullopt, std::nullopt, "exr"},
        {"pq.mp4", 1.0, std::nullopt, std::nullopt, "jpg"},
        {"pq.mp4", 1.5, 0.95, 5.0, "exr"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.clip << " every " << c.interval << " s, in " << c.in_sec.value_or(-1) << ", out "
                     << c.out_sec.value_or(-1) << ", " << c.format);
        engine_->settings.set_text("output_format", c.format);
        // The same clip occurs in several cases, so each round needs fresh folders; stills from an
        // earlier round would be counted again.
        const std::string tag = std::to_string(++round);
        std::vector<ProgressMessage> seek_messages;
        const auto single =
            extract(c.clip, "single" + tag, SeekChoice::Never, c.interval, c.in_sec, c.out_sec);
        const auto seeking = extract(c.clip, "seek" + tag, SeekChoice::Always, c.interval, c.in_sec,
                                     c.out_sec, &seek_messages);
        ASSERT_FALSE(single.empty());
        // A fatal check, because the loops below index both lists with the same counter.
        ASSERT_EQ(seeking.size(), single.size());
        for (std::size_t i = 0; i < single.size(); ++i) {
            SCOPED_TRACE(path_text(single[i].filename()));
            EXPECT_EQ(seeking[i].filename(), single[i].filename());
            // The bytes are compared inside EXPECT_TRUE so that a difference does not print two
            // whole images.
            EXPECT_TRUE(file_bytes(seeking[i]) == file_bytes(single[i])) << "the files differ";
        }
        // Only the PNG cases use clips whose pixels hold the index, and PNG keeps the bars without
        // loss. This check is needed beside the byte comparison, which would also pass if both
        // ways took the same wrong frame.
        if (c.format == "png") {
            const auto shown = test::decode_still_indices(seeking);
            for (std::size_t i = 0; i < seeking.size(); ++i)
                EXPECT_EQ(shown[i], test::frame_number_in_name(seeking[i]).value_or(-1))
                    << path_text(seeking[i]);
        }
        // Equal files don't show which way was used, since a failed seek falls back to the single
        // run. The status text "still N of N" does: it has to appear when the stills came from
        // seeking.
        const auto statuses = test::texts_of(seek_messages, ProgressAction::status);
        const std::size_t planned = single.size();
        const std::string last_still =
            c.clip + ": still " + std::to_string(planned) + " of " + std::to_string(planned);
        const bool seeked = std::find(statuses.begin(), statuses.end(), last_still) != statuses.end();
        // Seeking in an MPEG transport stream lands on other frames than asked for: such a
        // video is never read by seeking. A Matroska file is, to the starts of its read
        // timestamps.
        EXPECT_EQ(seeked, c.clip != "stream.m2ts") << testing::PrintToString(statuses);
    }
}

// Seek runs driven by scripted tools: a 100 s video at 25 fps.
class SeekWithStandIns : public testing::Test {
protected:
    // The video file can stay empty, because duration and frame rate come from the scripted probe.
    // The script refers to the member tools_, so what engine_with sets later still takes effect.
    void SetUp() override {
        video_ = dir_ / "clip.mp4";
        test::write_file(video_, "");
        tools_.duration = "100.0";
        tools_.fps = "25/1";
        fakes_.set_script([this](const std::vector<std::string>& argv) { return tools_(argv); });
    }

    std::unique_ptr<VidraneEngine> engine_with(
        std::function<test::FakeRun(const std::vector<std::string>&)> ffmpeg) {
        tools_.ffmpeg_run = std::move(ffmpeg);
        auto engine = std::make_unique<VidraneEngine>(tools_.ffmpeg, tools_.ffprobe);
        // The fake starter has to be in place before anything is extracted, or the engine would
        // try to start real processes.
        engine->set_process_starter(fakes_.starter());
        engine->settings.set_flag("use_gpu", false);
        engine->settings.set_text("extract_mode", "interval");
        return engine;
    }

    std::size_t started_runs() { return test::ffmpeg_starts(fakes_, tools_.ffmpeg).size(); }

    TempDir dir_;
    fs::path video_;
    test::StandInTools tools_;
    test::FakeProcesses fakes_;
};

TEST_F(SeekWithStandIns, CancelEndsEveryRunningSeekAtOnce) {
    auto engine = engine_with([](const std::vector<std::string>&) {
        test::FakeRun run;
        run.hangs = true;
        return run;
    });
    WorkerContext context = engine->context();
    context.seek_choice = SeekChoice::Always;
    // run_video blocks while the scripted runs hang, so it needs its own thread for this one to
    // call cancel.
    auto result = std::async(std::launch::async, [&] {
        return test::run_video(context,
                               VideoJob{path_text(video_), 10.0, 92, std::nullopt, std::nullopt, 1, 1});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started_runs() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(started_runs(), 2u) << "seek runs side by side";
    // Every run hangs, so once each side-by-side run has started no other start comes before
    // Cancel; a start after it would be a new group, which Cancel must prevent.
    for (std::size_t seen = 0; seen != started_runs() && std::chrono::steady_clock::now() < deadline;) {
        seen = started_runs();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    engine->cancel();
    const std::size_t at_cancel = started_runs();
    // The wait has a limit and comes before get, which would itself wait without one.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "Cancel ended the runs";
    EXPECT_EQ(result.get(), -1);
    EXPECT_EQ(started_runs(), at_cancel) << "no run started after Cancel";
    // The list also holds the FFprobe processes, which end by themselves, so only FFmpeg's are
    // required to have been terminated.
    for (const auto& process : fakes_.processes()) {
        if (process->argv().at(0) != path_text(tools_.ffmpeg)) continue;
        EXPECT_FALSE(process->running());
        EXPECT_TRUE(process->was_terminated());
    }
}

TEST_F(SeekWithStandIns, SeekThatWritesNothingFallsBackToTheSingleRun) {
    // The seek runs end well but write no still; the single run writes two frames.
    auto engine = engine_with([](const std::vector<std::string>& argv) {
        // Seek runs carry -frames:v and the single run does not, so the script can tell them
        // apart. The seek runs report success without a file, which means that the exit code alone
        // can't be what the fallback relies on.
        if (!test::has_argument(argv, "-frames:v")) test::write_frames(argv, 2);
        return test::FakeRun{};
    });
    WorkerContext context = engine->context();
    context.seek_choice = SeekChoice::Always;
    // A video of 100 s with a still every 10 s plans 10 stills, so a result of 2 can only come
    // from the frames the single run wrote.
    EXPECT_EQ(
        test::run_video(context, VideoJob{path_text(video_), 10.0, 92, std::nullopt, std::nullopt, 1, 1}), 2);
    const auto statuses = test::texts_of(test::drain(engine->progress_queue), ProgressAction::status);
    EXPECT_EQ(statuses.back(), "clip.mp4: done on CPU, saved 2 JPG file(s)");
    // A seek run that wrote nothing must not report progress on stills, or the user would see a
    // count for files that don't exist.
    EXPECT_TRUE(std::none_of(statuses.begin(), statuses.end(),
                             [](const std::string& s) { return s.find(": still ") != std::string::npos; }));
    const auto runs = test::ffmpeg_starts(fakes_, tools_.ffmpeg);
    ASSERT_GE(runs.size(), 2u);
    EXPECT_FALSE(test::has_argument(runs.back(), "-frames:v")) << "the single run comes last";
}

TEST_F(SeekWithStandIns, OnlyTheSeekRunsAskForHugePages) {
    // The seek runs write nothing, so the single run follows them on the same video.
    auto engine = engine_with([](const std::vector<std::string>& argv) {
        if (!test::has_argument(argv, "-frames:v")) test::write_frames(argv, 2);
        return test::FakeRun{};
    });
    WorkerContext context = engine->context();
    context.seek_choice = SeekChoice::Always;
    ASSERT_EQ(
        test::run_video(context, VideoJob{path_text(video_), 10.0, 92, std::nullopt, std::nullopt, 1, 1}), 2);
    const auto started = fakes_.started();
    const auto allocators = fakes_.allocators();
    // The two lists are read by the same index, so their lengths have to match before the loop
    // pairs each start with its allocator.
    ASSERT_EQ(allocators.size(), started.size());
    std::size_t seek_runs = 0;
    std::size_t other_starts = 0;
    for (std::size_t i = 0; i < started.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(started[i]));
        const bool seek_run =
            started[i].at(0) == path_text(tools_.ffmpeg) && test::has_argument(started[i], "-frames:v");
        (seek_run ? seek_runs : other_starts) += 1;
        EXPECT_EQ(allocators[i], seek_run ? ChildAllocator::HugePages : ChildAllocator::Default);
    }
    // These counts keep the loop from passing for lack of cases: both kinds of process must really
    // have been started.
    EXPECT_GE(seek_runs, 1u);
    EXPECT_GE(other_starts, 2u) << "FFprobe and the single run";
}

}  // namespace
}  // namespace vidrane
