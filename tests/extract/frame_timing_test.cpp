/*
 * Tests the path from a file's probe answer to the frames taken from it. The probe answer tells
 * whether timestamps must be read; the packet list is then parsed into a FrameTimeline of sorted
 * start times and an end, and leading frames the decoder does not show are dropped. Positions in
 * that list drive the rest: finding a frame, planning stills at an interval, cutting at In and Out
 * points, and writing the FFmpeg select expression.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/frame_timing.h"
#include "extract/probe.h"

namespace vidrane {
namespace {

// The probe answers of real kinds of files, and whether time × rate places their frames.
TEST(TimingReadReason, TellsWhichFilesNeedTheirTimestampsRead) {
    struct Case {
        std::string what;
        std::string path;
        std::string json;
        std::string reason;  // empty: time × rate holds
    };
    // Both durations are fixed, so rows differ in rates and start times. The answer names no
    // format, so a container reason can come only from the path.
    const auto answer = [](const std::string& rate, const std::string& avg, const std::string& stream_start,
                           const std::string& format_start) {
        return R"({"streams":[{"r_frame_rate":")" + rate + R"(","avg_frame_rate":")" + avg +
               R"(","start_time":")" + stream_start + R"(","duration":"3.0"}],"format":{"duration":"3.0",)" +
               R"("start_time":")" + format_start + R"("}})";
    };
    // The rows also pin the order of the checks. An .avi with rate 0/0 gives no reason, so a
    // missing rate is settled before the container, and 90000/1 is called clock-like although its
    // average differs too. The tolerance is narrow: 30000/1001 against 29.97 passes, 30 against
    // 29.98 does not.
    const std::vector<Case> cases = {
        {"constant 25 fps MP4", "a.mp4", answer("25/1", "25/1", "0.000000", "0.000000"), ""},
        {"NTSC MOV", "a.mov", answer("30000/1001", "30000/1001", "0.000000", "0.000000"), ""},
        {"transport stream, both start at 1.4 s", "a.m2ts", answer("25/1", "25/1", "1.400000", "1.400000"),
         ""},
        {"start-offset MP4 (empty edit): times count from the first frame", "a.mp4",
         answer("30/1", "30/1", "1.500000", "1.500000"), ""},
        {"30 then 15 fps MP4", "a.mp4", answer("30/1", "2700/119", "0.000000", "0.000000"),
         "variable frame rate"},
        {"25 fps H.264 with dropped frames", "a.mp4", answer("25/1", "300/13", "0.000000", "0.000000"),
         "variable frame rate"},
        {"phone clip on a 90 kHz clock", "a.mp4", answer("90000/1", "253125/8443", "0.000000", "0.000000"),
         "clock-like frame rate"},
        {"30 fps with 4 ms of jitter (average 29.98)", "a.mp4",
         answer("30/1", "253125/8443", "0.000000", "0.000000"), "variable frame rate"},
        {"NTSC with a rounded average", "a.mp4", answer("30000/1001", "2997/100", "0.000000", "0.000000"),
         ""},
        {"no average rate (a raw stream)", "a.h264", answer("25/1", "0/0", "0.000000", "0.000000"), ""},
        {"video starting after its audio", "a.mp4", answer("25/1", "25/1", "0.200000", "0.000000"),
         "video starts after the container"},
        {"Matroska", "a.MKV", answer("24000/1001", "24000/1001", "0.000000", "0.000000"),
         "Matroska timestamps"},
        {"WebM", "a.webm", answer("30/1", "30/1", "0.000000", "0.000000"), "Matroska timestamps"},
        {"webcam AVI", "a.avi", answer("15/1", "15/1", "0.000000", "0.000000"), "AVI index"},
        {"no frame rate at all", "a.avi", answer("0/0", "0/0", "0.000000", "0.000000"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(timing_read_reason(parse_probe_output(c.json), c.path), c.reason);
    }
}

TEST(TimelineSeek, IsTakenOnlyWhereFfmpegsSeekFindsTheReadFrames) {
    // Letter case in the extension does not matter, and a path without one gets false. Matroska is
    // true here although its timestamps have to be read.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/v/phone.MP4", true},  {"/v/clip.mov", true},      {"/v/a.m4v", true},    {"/v/b.3gp", true},
        {"/v/film.mkv", true},   {"/v/web.WebM", true},      {"/v/cam.avi", false}, {"/v/old.flv", false},
        {"/v/tape.m2ts", false}, {"/v/no_extension", false},
    };
    for (const auto& [path, exact] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(timeline_seek_is_exact(path), exact);
    }
}

// The first answer must give 3.0: the stream starts together with the container and lasts 3 s.
// Taking the container's 4.5 would put the end 1.5 s too late. "N/A" has to count as a missing
// value, not as zero.
TEST(VideoEndTime, IsTheVideoStreamsOwnEnd) {
    // First frame at 1.5 s of the file, 3 s of video: the container says 4.5 s from its zero.
    EXPECT_EQ(
        video_end_time(parse_probe_output(R"({"streams":[{"start_time":"1.500000","duration":"3.000000"}],)"
                                          R"("format":{"start_time":"1.500000","duration":"4.500000"}})")),
        std::optional<double>(3.0));
    // Matroska gives no stream length: the container's stands in.
    EXPECT_EQ(
        video_end_time(parse_probe_output(
            R"({"streams":[{"start_time":"0.000000","duration":"N/A"}],"format":{"duration":"3.966000"}})")),
        std::optional<double>(3.966));
}

// A packet row holds presentation time, decode time, duration, size and flags, where K marks a
// keyframe and D a discarded packet. Times are in ticks and cannot become seconds until the stream
// row, which comes last, gives the time base.
TEST(ParseTimelineProbe, ListsTheFramesADecoderShowsInTimeOrder) {
    // Decode order with a B-frame; a packet an edit list discards; the time base after them.
    const std::string csv =
        "packet,-512,-1024,512,900,KD\n"
        "packet,0,-512,512,800,K_\n"
        "packet,1024,0,512,70,__\n"
        "packet,512,512,512,60,__\n"
        "packet,1536,1024,1024,65,__\n"
        "stream,1/15360\n";
    const auto timeline = parse_timeline_probe(csv, 0.0, 0);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->times, (std::vector<double>{0.0, 512.0 / 15360, 1024.0 / 15360, 1536.0 / 15360}));
    // The end is the last frame's start plus its own duration: 1536 + 1024 = 2560 ticks.
    EXPECT_EQ(timeline->end, std::optional<double>(2560.0 / 15360));
}

TEST(ParseTimelineProbe, FramesBeforeTheFirstKeyframeAreDecodedToTellWhichAreShown) {
    // A stream cut in the middle of a GOP: two P-frames, then a keyframe with two B-frames
    // before it that are decoded after it.
    const std::string csv =
        "packet,0,0,512,90,__\n"
        "packet,512,512,512,40,__\n"
        "packet,2048,1024,512,800,K_\n"
        "packet,1024,1536,512,30,__\n"
        "packet,1536,2048,512,30,__\n"
        "packet,2560,2560,512,60,__\n"
        "stream,1/15360\n";
    auto timeline = parse_timeline_probe(csv, 0.0, 0);
    ASSERT_TRUE(timeline);
    // Counted by presentation time: 0, 512, 1024 and 1536 come before the keyframe at 2048. The
    // next count is in file order and includes the keyframe, hence 3.
    EXPECT_EQ(timeline->leading_before_keyframe, 4u);
    EXPECT_EQ(timeline->packets_to_keyframe, 3u);
    // The decoder showed the keyframe and what follows it, and one B-frame before it.
    EXPECT_TRUE(
        drop_unshown_leading_frames(*timeline, "stream,1/15360\nframe,1536\nframe,2048\nframe,2560\n", 0.0));
    EXPECT_EQ(timeline->times, (std::vector<double>{1536.0 / 15360, 2048.0 / 15360, 2560.0 / 15360}));
    // Parsed again because the first timeline was edited in place. A decoder answer without frames
    // must return false, not pass as a normal result.
    auto nothing_decoded = parse_timeline_probe(csv, 0.0, 0);
    EXPECT_FALSE(drop_unshown_leading_frames(*nothing_decoded, "stream,1/15360\n", 0.0));
    // A keyframe an edit list discards still starts the GOP: the frames after it are shown.
    const auto edited = parse_timeline_probe(
        "packet,-512,-512,512,800,KD\npacket,0,0,512,50,__\npacket,512,512,512,50,__\nstream,1/15360\n", 0.0,
        0);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->leading_before_keyframe, 0u);
}

TEST(ParseTimelineProbe, AviFramesShowInSlotOrderAfterTheReorderDelay) {
    // Empty slots hold no frame; packed B-frames leave presentation times out.
    const std::string csv =
        "packet,N/A,0,1,107,K_\n"
        "packet,N/A,1,1,0,__\n"
        "packet,N/A,2,1,15,__\n"
        "packet,3,3,1,11,__\n"
        "stream,1/15\n";
    // The last argument delays frames by that many slots: decode slots 0, 2 and 3 become 1, 3 and
    // 4. The zero-size packet gives no frame but still uses up slot 1. Taking the last packet's
    // presentation time, 3, would put two frames at the same time.
    const auto timeline = parse_timeline_probe(csv, 0.0, 1);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->times, (std::vector<double>{1.0 / 15, 3.0 / 15, 4.0 / 15}));
    EXPECT_FALSE(parse_timeline_probe("stream,1/15\n", 0.0, 0));
    EXPECT_FALSE(parse_timeline_probe("packet,0,0,1,10,K_\n", 0.0, 0)) << "no time base";
}

TEST(ParseTimelineProbe, CountsTimeFromTheContainersStart) {
    // 135000 / 90000 is 1.5 s, and less the container's start of 1.5 s that leaves 0.
    const auto timeline = parse_timeline_probe("packet,135000,135000,3000,10,K_\nstream,1/90000\n", 1.5, 0);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->times, std::vector<double>{0.0});
}

// From 2 s on, time t sits at position 60 + (t - 2) * 15, so 3.0 s is frame 75; a fixed 30 fps
// would give 90.
FrameTimeline thirty_then_fifteen() {
    FrameTimeline timeline;
    for (int i = 0; i < 60; ++i) timeline.times.push_back(i / 30.0);
    for (int i = 0; i < 30; ++i) timeline.times.push_back(2.0 + i / 15.0);
    timeline.end = 4.0;
    return timeline;
}

TEST(FramePosition, FindsTheFrameStartingAtATime) {
    const FrameTimeline timeline = thirty_then_fifteen();
    EXPECT_EQ(frame_position(timeline, 0.0), std::optional<long long>(0));
    EXPECT_EQ(frame_position(timeline, 3.0), std::optional<long long>(75));
    // A small tolerance absorbs rounded times: 0.4 ms off still matches, but half a 15 fps frame
    // off, as in the next check, does not.
    EXPECT_EQ(frame_position(timeline, 3.0 + 0.0004), std::optional<long long>(75));
    EXPECT_EQ(frame_position(timeline, 3.0 + 1.0 / 30.0), std::nullopt) << "between two frames";
    EXPECT_EQ(frame_position(timeline, 9.0), std::nullopt);
    EXPECT_EQ(frame_position(FrameTimeline{}, 0.0), std::nullopt);
    // Counts the frames that start strictly earlier, so the frame at 3.0 s is left out; at 4.0 s
    // all 90 count.
    EXPECT_EQ(frames_before(timeline, 3.0), 75);
    EXPECT_EQ(frames_before(timeline, 4.0), 90);
}

TEST(PlanTimelineStills, EachStepGetsTheNearestFrameThatExists) {
    struct Case {
        std::string what;
        FrameTimeline timeline;
        double start, interval;
        std::optional<double> out;
        // Zero-based indexes into timeline.times. The steps below are the grid times, which can
        // differ from the start of the frame chosen.
        std::vector<long long> positions;
        std::vector<double> steps;
    };
    FrameTimeline gaps;  // frames only in the first half of every second
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 5; ++i) gaps.times.push_back(s + i * 0.1);
    gaps.end = 3.5;
    // Position p starts at (p + 1) / 10 s. With steps of 0.04 s, those from 0 to 0.12 s are
    // nearest to position 0 and give one still; 0.16 s is the first step nearest to position 1.
    FrameTimeline late;  // the first frame one slot late, as an AVI with a B-frame delay shows it
    for (int i = 1; i <= 20; ++i) late.times.push_back(i / 10.0);
    late.end = 2.1;
    // In the first row 2.5 s is position 60 + 7.5 = 67.5 and goes to 68, while 3.5 s is 82.5 and
    // goes to 82. Out is exclusive: steps of 0.5 s from 1.9 s reach 3.4 s, which is not taken.
    const std::vector<Case> cases = {
        {"30 then 15 fps",
         thirty_then_fifteen(),
         0.0,
         0.5,
         std::nullopt,
         // 2.5 s and 3.5 s lie midway between two 15 fps frames: the even one, as on a grid.
         {0, 15, 30, 45, 60, 68, 75, 82},
         {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5}},
        {"In and Out", thirty_then_fifteen(), 1.9, 0.5, 3.4, {57, 66, 74}, {1.9, 2.4, 2.9}},
        {"gaps: the nearest frame on either side; none past the middle of the last",
         gaps,
         0.0,
         0.8,
         std::nullopt,
         {0, 5, 9, 14, 17},
         {0.0, 0.8, 1.6, 2.4, 3.2}},
        {"a first frame after 0 still takes the 0 s step",
         late,
         0.0,
         0.5,
         std::nullopt,
         {0, 4, 9, 14, 19},
         {0.0, 0.5, 1.0, 1.5, 2.0}},
        {"steps closer than frames: each frame once, under its first step",
         late,
         0.0,
         0.04,
         0.3,
         {0, 1, 2},
         {0.0, 0.16, 0.28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stills = plan_timeline_stills(c.timeline, c.start, c.interval, c.out);
        std::vector<long long> positions;
        std::vector<double> steps;
        for (const auto& still : stills) {
            positions.push_back(still.position);
            steps.push_back(still.step_time);
        }
        EXPECT_EQ(positions, c.positions);
        ASSERT_EQ(steps.size(), c.steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], c.steps[i], 1e-9);
    }
}

// A cut halfway between two frame starts keeps a slightly rounded time from moving a frame across
// it. With In 0.07 the frames around it start at 0.067 and 0.133, so from is 0.1 and seek is
// 0.067, the frame before. Out 0.2 gives (0.133 + 0.2) / 2 = 0.1665.
TEST(TimelinePart, CutsMidwayBetweenTheLastFrameOutsideAndTheFirstInside) {
    FrameTimeline timeline;
    timeline.times = {0.0, 0.033, 0.067, 0.133, 0.2};
    timeline.end = 0.267;
    struct Case {
        std::string what;
        std::optional<double> in_sec, out_sec;
        std::optional<double> seek, from, before;
    };
    const std::vector<Case> cases = {
        {"Out just after a frame's start keeps it", std::nullopt, 0.07, std::nullopt, std::nullopt, 0.1},
        {"Out just before a frame's start leaves it out", std::nullopt, 0.13, std::nullopt, std::nullopt,
         0.1},
        {"Out on a frame's start leaves it out", std::nullopt, 0.133, std::nullopt, std::nullopt, 0.1},
        {"Out past the last frame cuts nothing", std::nullopt, 0.25, std::nullopt, std::nullopt,
         std::nullopt},
        {"In on a frame's start keeps it; the run reads from the frame before", 0.067, std::nullopt, 0.033,
         0.05, std::nullopt},
        {"In just after a frame's start leaves it out", 0.07, 0.2, 0.067, 0.1, 0.1665},
        {"In before the first frame cuts nothing", 0.0, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TimelinePart part = timeline_part(timeline, c.in_sec, c.out_sec);
        // Presence is asserted before the value is read, because dereferencing an empty optional
        // is undefined behaviour.
        ASSERT_EQ(part.seek.has_value(), c.seek.has_value());
        if (c.seek) {
            EXPECT_NEAR(*part.seek, *c.seek, 1e-9);
        }
        ASSERT_EQ(part.from.has_value(), c.from.has_value());
        if (c.from) {
            EXPECT_NEAR(*part.from, *c.from, 1e-9);
        }
        ASSERT_EQ(part.before.has_value(), c.before.has_value());
        if (c.before) {
            EXPECT_NEAR(*part.before, *c.before, 1e-9);
        }
    }
    // An In point past the last frame, or an Out point before the first, leaves nothing inside.
    const TimelinePart late = timeline_part(timeline, 0.25, std::nullopt);
    // With no frame inside there is no midpoint to take, yet the cut must still be set: an empty
    // value means no cut and would keep every frame.
    ASSERT_TRUE(late.from);
    EXPECT_GT(*late.from, timeline.times.back());
    const TimelinePart early = timeline_part(timeline, std::nullopt, -0.5);
    ASSERT_TRUE(early.before);
    EXPECT_LT(*early.before, timeline.times.front());
}

// Three or more positions with an equal step fold into one between term, while two stay as eq
// terms. The run from 0 takes 60 with it, so the next one starts at 68 with step 7. An empty list
// gives 0, which selects nothing.
TEST(PositionSelectExpression, WritesEvenRunsAsOneTerm) {
    EXPECT_EQ(position_select_expression({}), "0");
    EXPECT_EQ(position_select_expression({7}), "eq(n,7)");
    EXPECT_EQ(position_select_expression({0, 15}), "eq(n,0)+eq(n,15)");
    EXPECT_EQ(position_select_expression({0, 15, 30, 45, 60, 68, 75, 82}),
              "between(n,0,60)*not(mod(n-0,15))+between(n,68,82)*not(mod(n-68,7))");
    EXPECT_EQ(position_select_expression({0, 15, 30, 31, 50}),
              "between(n,0,30)*not(mod(n-0,15))+eq(n,31)+eq(n,50)");
    // Past 16 terms (FFmpeg refuses a sum of more than about 100), a tree split by position.
    std::vector<long long> seventeen;
    std::string left, right;
    // The gaps between squares keep growing, so no three form an even run and all 17 terms remain.
    // They split into eight and nine, and lt(n,64) picks the half that can hold the frame.
    for (long long k = 0; k < 17; ++k) {
        seventeen.push_back(k * k);
        std::string& half = k < 8 ? left : right;
        if (!half.empty()) half += '+';
        half += "eq(n," + std::to_string(k * k) + ")";
    }
    EXPECT_EQ(position_select_expression(seventeen), "if(lt(n,64)," + left + "," + right + ")");
}

}  // namespace
}  // namespace vidrane
