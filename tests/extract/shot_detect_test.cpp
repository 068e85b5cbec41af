/*
 * Checks how shot starts are found in a run of per-frame luma and difference values, how FFmpeg's
 * log is read into such a run, and which candidate stills are then kept, dropped or fetched.
 * Series builds the frames by hand; the detection tests pass them straight to detect_shots, while
 * log_frame and logged turn them into log lines for a ShotSeriesReader, which plan_shot_stills and
 * ShotCandidatePruner take as input. Expected results are mainly frame indices counted from 0, so
 * changing one hold count shifts every later number in that case.
 */
#include "extract/shot_detect.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vidrane {
namespace {

// A series built frame by frame: each frame's mean luma and its difference from the one before.
class Series {
public:
    // Appends `count` equal frames; a count of 0 adds nothing, which the one-frame flash below
    // relies on. Returning the series lets a case be written as one chain in the order of its
    // frames.
    Series& hold(std::size_t count, double luma, double difference) {
        for (std::size_t k = 0; k < count; ++k) add(luma, difference);
        return *this;
    }
    // Motion whose frames repeat: `repeat` copies after every changing frame, as 25 fps files
    // hold 12.5 or 8.3 fps material.
    Series& repeating(std::size_t count, double luma, double difference, std::size_t repeat) {
        // The pattern starts afresh with a changing frame on each call. With repeat 1 the frames
        // 0, 2, 4 carry `difference` and the others 0.1; with repeat 2 it is frames 0, 3, 6.
        for (std::size_t k = 0; k < count; ++k) add(luma, k % (repeat + 1) == 0 ? difference : 0.1);
        return *this;
    }
    // The timestamp follows from the position: frame 50 gets 50 * 512 = 25600, the spacing of 25
    // fps in a time base of 1/12800. The first frame has nothing before it, so its difference is
    // stored as 0 whatever the caller passes.
    Series& add(double luma, double difference) {
        frames_.push_back(FrameSample{static_cast<long long>(frames_.size()) * 512, luma,
                                      frames_.empty() ? 0.0 : difference});
        return *this;
    }
    std::size_t size() const { return frames_.size(); }
    const std::vector<FrameSample>& frames() const { return frames_; }

private:
    std::vector<FrameSample> frames_;
};

TEST(ShotDetect, FindsCutsAndIgnoresWhatOnlyLooksLikeThem) {
    struct Case {
        std::string what;
        Series series;
        // Indices of the frames that open a shot, in rising order; each case here starts with 0,
        // since the first frame opens a shot without any cut.
        std::vector<std::size_t> starts;
    };
    std::vector<Case> cases;
    // Frames 0 to 49 are held, so the added frame has index 50 and is the first one of the new
    // shot, not the last of the old.
    cases.push_back({"hard cut in steady handheld motion",
                     Series().hold(50, 110, 3.0).add(90, 40.0).hold(50, 90, 3.0),
                     {0, 50}});
    // A difference of 7.0 is enough here because the frames around it differ by only 0.3; the size
    // of a cut has to be judged against its surroundings.
    cases.push_back({"dark cut between two still dark shots",
                     Series().hold(40, 32, 0.3).add(30, 7.0).hold(40, 30, 0.3),
                     {0, 40}});
    cases.push_back(
        {"jump cut within one clip", Series().hold(40, 100, 1.0).add(100, 9.0).hold(40, 100, 1.0), {0, 40}});
    // Size alone cannot decide: differences up to 35 are no cut here, while 9.0 is one in the jump
    // cut above. Here the values climb and sink over eight frames, so no single frame stands out
    // from its neighbours.
    cases.push_back({"whip pan: many large differences in a row",
                     Series()
                         .hold(30, 100, 2.0)
                         .add(100, 5)
                         .add(100, 12)
                         .add(100, 25)
                         .add(100, 35)
                         .add(100, 35)
                         .add(100, 24)
                         .add(100, 11)
                         .add(100, 4)
                         .hold(30, 100, 2.0),
                     {0}});
    // Each changing frame lies between two repeats of 0.1 and so looks as lonely as the 9.0 of the
    // jump cut. Comparing only with the direct neighbours would report a cut at every second
    // frame.
    cases.push_back({"motion in 12.5 fps material", Series().repeating(100, 100, 9.0, 1), {0}});
    cases.push_back({"motion in 8.3 fps material", Series().repeating(100, 100, 12.0, 2), {0}});
    // Frame 49 is a repeat, 50 the cut and 51 already a changing frame again. The 45.0 must stand
    // out from the 9.0 of the motion, not just from the 0.1 of the repeats.
    cases.push_back({"cut in 12.5 fps material",
                     Series().repeating(50, 100, 9.0, 1).add(60, 45.0).repeating(49, 60, 9.0, 1),
                     {0, 50}});
    // The fade out covers frames 30 to 34 and black lasts until 37, so the new shot opens at 38,
    // the first frame to leave black. Neither the larger differences at 39 and 40 nor the drop
    // into black at 34 opens a shot of its own.
    cases.push_back({"fade out to black, black, fade in",
                     Series()
                         .hold(30, 120, 1.0)
                         .add(100, 20)
                         .add(80, 20)
                         .add(60, 20)
                         .add(40, 20)
                         .add(16, 24)
                         .hold(3, 16, 0.1)
                         .add(40, 22)
                         .add(70, 28)
                         .add(100, 28)
                         .hold(30, 100, 1.0),
                     {0, 38}});
    // Black runs from frame 30 to 49, 20 frames or 0.8 s, and is entered and left in one step.
    // Both edges therefore count, unlike in the fade above, where only the way out of black does.
    cases.push_back(
        {"hard cut to black and back is a black shot",
         Series().hold(30, 120, 1.0).add(16, 90).hold(19, 16, 0.1).add(120, 90).hold(30, 120, 1.0),
         {0, 30, 50}});
    // The rise begins at frame 3, but the black before it belongs to the opening shot; a start at
    // 3 would split off a shot of three black frames.
    cases.push_back({"a video that fades in from black",
                     Series().hold(3, 16, 0.1).add(40, 22).add(80, 30).add(110, 25).hold(40, 110, 1.0),
                     {0}});
    // The cuts lie at frames 40 and 43, only 0.12 s apart. The later one wins by its strength, 30
    // against 20, so keeping whichever comes first would fail here.
    cases.push_back(
        {"two cuts closer than the shortest shot: the stronger stays",
         Series().hold(40, 100, 1.0).add(100, 20).add(100, 1).add(100, 1).add(100, 30).hold(40, 100, 1.0),
         {0, 43}});
    // Starts lie 13 frames or 0.52 s apart, which must be far enough for every one of them to
    // stay. This bounds the shortest shot from above, as the case before bounds it from below.
    cases.push_back({"half-second shots",
                     Series()
                         .hold(30, 100, 1)
                         .add(50, 30)
                         .hold(12, 50, 1)
                         .add(150, 30)
                         .hold(12, 150, 1)
                         .add(100, 30)
                         .hold(30, 100, 1),
                     {0, 30, 43, 56}});
    // With differences of exactly 0 between the changes, the surroundings give no motion to
    // measure against, so the rule has to cope with a level of zero.
    cases.push_back({"still pictures of half a second each (slides, screen recordings)",
                     Series()
                         .hold(13, 100, 0.0)
                         .add(60, 30)
                         .hold(12, 60, 0.0)
                         .add(120, 60)
                         .hold(12, 120, 0.0)
                         .add(60, 30)
                         .hold(12, 60, 0.0),
                     {0, 13, 26, 39}});
    // The bright frames start at 40 and the picture returns at 40 + count, so both edges have the
    // strength of a cut, up to 0.16 s apart. What sets this apart from the two close cuts above is
    // the luma: it leaves 90 and comes back to 90. Neither edge may open a shot.
    for (std::size_t count = 1; count <= 4; ++count) {
        Series flash;
        flash.hold(40, 90, 2.0).add(150, 45.0);
        flash.hold(count - 1, 150, 2.0).add(90, 45.0).hold(40, 90, 2.0);
        cases.push_back({"flash of " + std::to_string(count) + " frame(s)", flash, {0}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detect_shots(c.series.frames(), 25.0, shot_rule_for("high")), c.starts);
    }
}

TEST(ShotDetect, WindowsScaleWithTheFrameRate) {
    // The same second of motion around a cut at 25 and at 50 fps: at 50 fps a cut 0.2 s after
    // another is still too close, whatever the frame count.
    for (const double fps : {25.0, 50.0}) {
        SCOPED_TRACE(fps);
        // Truncates to whole frames: 0.2 s gives 5 frames at 25 fps and 10 at 50.
        const auto frames_of = [&](double seconds) { return static_cast<std::size_t>(seconds * fps); };
        Series series;
        // The hold is one frame short because the cut itself is the first frame of the 0.2 s. At
        // 25 fps the cuts fall on 25 and 30, at 50 fps on 50 and 60. A limit of, say, 8 frames
        // would drop the second cut at 25 fps but keep it at 50.
        series.hold(frames_of(1.0), 100, 2.0).add(60, 40.0).hold(frames_of(0.2) - 1, 60, 2.0).add(100, 30.0);
        series.hold(frames_of(1.0), 100, 2.0);
        EXPECT_EQ(detect_shots(series.frames(), fps, shot_rule_for("high")),
                  (std::vector<std::size_t>{0, frames_of(1.0)}));
    }
}

TEST(ShotDetect, SensitivityWordsKeepTheirOrder) {
    // Cuts from faint to plain, each between stretches of steady motion.
    Series series;
    series.hold(40, 100, 2.0);
    // Each cut is followed by 40 steady frames, so the cuts lie 41 frames or 1.64 s apart and none
    // is lost for being too close to another. Only the strength against the motion of 2.0 can make
    // the counts differ.
    for (const double strength : {6.0, 8.0, 10.0, 14.0, 20.0, 40.0})
        series.add(100, strength).hold(40, 100, 2.0);
    std::vector<std::size_t> counts;
    for (const char* word : {"low", "medium", "high", "very high"})
        counts.push_back(detect_shots(series.frames(), 25.0, shot_rule_for(word)).size());
    // Neighbouring words may find the same number of shots, as the loop below allows; this line
    // makes sure that the words do not all behave alike.
    EXPECT_LT(counts[0], counts[3]);
    for (std::size_t k = 1; k < counts.size(); ++k) EXPECT_LE(counts[k - 1], counts[k]) << k;
    // "high" is what unknown words and blanks around a word give.
    EXPECT_EQ(detect_shots(series.frames(), 25.0, shot_rule_for(" High ")),
              detect_shots(series.frames(), 25.0, shot_rule_for("no such word")));
}

TEST(ShotDetect, EmptySeriesHasNoShots) {
    // No frames means no start at all, not the 0 that a series with frames begins with.
    EXPECT_TRUE(detect_shots({}, 25.0, shot_rule_for("high")).empty());
}

TEST(ShotDetect, StatisticsCopyTakesEveryOtherLineWhileThreeLinesPerRowRemain) {
    // The pairs sit on both sides of each step: 216, 432, 864 and 1728 are the first sizes to gain
    // a halving. Each result leaves at least 108 lines, and one halving more would leave fewer:
    // 864 / 8 = 108, but 863 / 8 is just under and so stays at 2. An unknown or zero side is not
    // halved.
    const std::vector<std::pair<std::optional<int>, int>> cases = {
        {std::nullopt, 0}, {0, 0},   {215, 0},  {216, 1},  {360, 1},  {431, 1},  {432, 2},  {720, 2},
        {863, 2},          {864, 3}, {1080, 3}, {1727, 3}, {1728, 4}, {2160, 4}, {4320, 5},
    };
    for (const auto& [side, halvings] : cases) {
        SCOPED_TRACE(side.value_or(-1));
        EXPECT_EQ(small_copy_line_halvings(side), halvings);
    }
}

TEST(ShotDetect, CandidatesOfPicturesTheSceneScoreWouldConvertArePickedByScdet) {
    // Neither bit depth nor chroma layout alone tells the two lists apart: yuv420p10le and yuv422p
    // are kept, yet yuv422p10le is converted. Both lists are therefore spelled out by name.
    for (const std::string_view kept : {"", "yuv420p", "yuvj420p", "yuv422p", "yuv420p10le", "rgb24", "gray"})
        EXPECT_TRUE(shot_scene_score_keeps_picture(kept)) << kept;
    for (const std::string_view converted :
         {"yuv444p", "yuv422p10le", "yuv444p10le", "yuva420p", "gbrp", "nv12"})
        EXPECT_FALSE(shot_scene_score_keeps_picture(converted)) << converted;
    // scdet's score is the scene score times 100 / 2.55; the first frame, never among its picks,
    // is put back before them.
    const std::string chain = shot_filter_chain(0.03, true, 0, ShotCandidatePick::scene_detector);
    EXPECT_TRUE(chain.starts_with("settb=AVTB,split[shots_all][shots_out];"))
        << "interleave's time base for all";
    EXPECT_TRUE(
        chain.ends_with(",nullsink;[shots_out]split[shots_first][shots_cuts];[shots_first]trim=end_frame=1"
                        "[shots_0];[shots_cuts]scdet=threshold=1.1765:sc_pass=1[shots_sc];[shots_0][shots_sc]"
                        "interleave,showinfo=checksum=0"))
        << chain;
    // What it logs for each pick stays out of a failure message, as the statistics do.
    EXPECT_TRUE(is_frame_statistics_line("[scdet @ 0x55d] lavfi.scd.score: 25.359, lavfi.scd.time: 2"));
    // A decoder's error must not pass for statistics, or the failure message would lose the line
    // that explains the failure.
    EXPECT_FALSE(is_frame_statistics_line("[h264 @ 0x55d] error while decoding MB 3 4"));
}

TEST(ShotSeriesReader, ReadsStatisticsAndCandidatesAsFfmpegLogsThem) {
    ShotSeriesReader reader;
    // The order is that of a run: a frame's statistics come first, then its showinfo line if it is
    // a candidate. The config line carries no frame, and the last two lines, a progress line and a
    // value without a filter's prefix, must change nothing.
    const char* lines[] = {
        "[Parsed_showinfo_12 @ 0x55] config in time_base: 1/12800, frame_rate: 25/1",
        "[Parsed_metadata_4 @ 0x56] frame:0    pts:0       pts_time:0",
        "[Parsed_metadata_4 @ 0x56] lavfi.signalstats.YAVG=126.371",
        "[Parsed_metadata_5 @ 0x57] frame:0    pts:0       pts_time:0",
        "[Parsed_metadata_5 @ 0x57] lavfi.signalstats.YDIF=0",
        "[Parsed_showinfo_12 @ 0x55] n:   0 pts:      0 pts_time:0       duration:    512 fmt:yuv420p",
        "[Parsed_metadata_4 @ 0x56] frame:1    pts:512     pts_time:0.04",
        "[Parsed_metadata_4 @ 0x56] lavfi.signalstats.YAVG=60.5",
        "[Parsed_metadata_5 @ 0x57] frame:1    pts:512     pts_time:0.04",
        "[Parsed_metadata_5 @ 0x57] lavfi.signalstats.YDIF=30.25",
        "[Parsed_metadata_6 @ 0x58] frame:1    pts:512     pts_time:0.04",
        "[Parsed_metadata_6 @ 0x58] lavfi.signalstats.UDIF=4",
        "[Parsed_metadata_7 @ 0x59] frame:1    pts:512     pts_time:0.04",
        "[Parsed_metadata_7 @ 0x59] lavfi.signalstats.VDIF=2",
        "[Parsed_showinfo_12 @ 0x55] n:   1 pts:    512 pts_time:0.04    duration:    512 fmt:yuv420p",
        "frame=    2 fps=0.0 q=-0.0 size=N/A time=00:00:00.08 bitrate=N/A speed=N/A",
        "lavfi.signalstats.YDIF=99",
    };
    for (const char* line : lines) reader.read(line);
    ASSERT_EQ(reader.frames().size(), 2u);
    EXPECT_EQ(reader.frames()[0].pts, 0);
    EXPECT_DOUBLE_EQ(reader.frames()[0].luma, 126.371);
    EXPECT_DOUBLE_EQ(reader.frames()[0].difference, 0.0);
    EXPECT_EQ(reader.frames()[1].pts, 512);
    EXPECT_DOUBLE_EQ(reader.frames()[1].luma, 60.5);
    // The 3.0 is the mean of UDIF 4 and VDIF 2, added to the luma difference. The stray 99 at the
    // end of the log has not replaced the 30.25.
    EXPECT_DOUBLE_EQ(reader.frames()[1].difference, 30.25 + 3.0);
    EXPECT_EQ(reader.candidate_pts(), (std::vector<long long>{0, 512}));
}

TEST(ShotSeriesReader, KnowsTheCandidatesPictureWhileItStaysTheSame) {
    const std::string frame0 =
        "[Parsed_showinfo_12 @ 0x55] n:   0 pts:      0 pts_time:0       pos:       48 fmt:yuv420p10le "
        "sar:4/3 s:1440x1080 i:P iskey:1 type:I ";
    const std::string colours =
        "[Parsed_showinfo_12 @ 0x55] color_range:tv color_space:bt2020nc color_primaries:bt2020 "
        "color_trc:arib-std-b67";
    const std::string frame1 =
        "[Parsed_showinfo_12 @ 0x55] n:   1 pts:    512 pts_time:0.04    pos:   122863 fmt:yuv420p10le "
        "sar:4/3 s:1440x1080 i:P iskey:0 type:B ";
    ShotSeriesReader reader;
    // Before any candidate has been logged there is no picture to report.
    EXPECT_FALSE(reader.candidate_picture());
    for (const std::string& line : {frame0, colours, frame1, colours}) reader.read(line);
    const std::optional<CandidatePicture> picture = reader.candidate_picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixel_format, "yuv420p10le");
    EXPECT_EQ(picture->width, 1440);
    EXPECT_EQ(picture->height, 1080);
    EXPECT_EQ(picture->sample_aspect, "4/3");
    EXPECT_EQ(picture->color_range, "tv");
    EXPECT_EQ(picture->color_space, "bt2020nc");
    EXPECT_EQ(picture->color_primaries, "bt2020");
    EXPECT_EQ(picture->color_trc, "arib-std-b67");

    // A stream that changes size or colours midway has no one picture for its raw frames.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"s:1440x1080", "s:1920x1080"}, {"fmt:yuv420p10le", "fmt:yuv420p"}, {"sar:4/3", "sar:1/1"}};
    for (const auto& [from, to] : changes) {
        SCOPED_TRACE(to);
        // Only the second frame is changed; the first keeps the values the reader already holds,
        // so the mismatch shows up between two candidates.
        std::string changed = frame1;
        changed.replace(changed.find(from), from.size(), to);
        ShotSeriesReader two;
        for (const std::string& line : {frame0, colours, changed, colours}) two.read(line);
        EXPECT_FALSE(two.candidate_picture());
    }
    ShotSeriesReader uncoloured;
    for (const std::string& line : {frame0, frame1}) uncoloured.read(line);
    EXPECT_FALSE(uncoloured.candidate_picture()) << "colours not shown are not known to be unset";
    ShotSeriesReader recoloured;
    std::string other = colours;
    // 12 is the length of arib-std-b67; the rest of the line stays, so the transfer function is
    // the only thing that differs.
    other.replace(other.find("arib-std-b67"), 12, "smpte2084");
    for (const std::string& line : {frame0, colours, frame1, other}) recoloured.read(line);
    EXPECT_FALSE(recoloured.candidate_picture());
}

TEST(CandidatesToKeep, KeepsTheStillAtEachShotStart) {
    Series series;
    // The cut is at frame 50. Frame 81 is a flash of one frame and 82 the return from it, so
    // neither opens a shot and their candidates are not wanted.
    series.hold(50, 110, 3.0).add(90, 40.0).hold(30, 90, 3.0).add(150, 45).add(90, 45).hold(30, 90, 3.0);
    const auto pts = [&](std::size_t frame) { return series.frames()[frame].pts; };
    struct Case {
        std::string what;
        std::vector<long long> candidates;
        // Runs parallel to `candidates`: entry k says whether candidate k stays. In the second
        // case frame 52 stands in for the cut at 50; in the third, 53 is one frame too late and is
        // dropped.
        std::vector<bool> keep;
    };
    const std::vector<Case> cases = {
        {"cut and flash written",
         {pts(0), pts(12), pts(50), pts(81), pts(82)},
         {true, false, true, false, false}},
        {"the cut's own frame not written: the next within two frames",
         {pts(0), pts(52), pts(81)},
         {true, true, false}},
        {"nothing near the cut", {pts(0), pts(53)}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(candidates_to_keep(series.frames(), c.candidates, 25.0, shot_rule_for("high")), c.keep);
    }
    // Without statistics (an FFmpeg that logged none) every candidate stays.
    EXPECT_EQ(candidates_to_keep({}, {0, 512, 1024}, 25.0, shot_rule_for("high")),
              (std::vector<bool>{true, true, true}));
}

// Feeds `reader` the lines FFmpeg logs for frame i of `series` at `pts`, with those of candidate
// number `candidate` when it is one.
void log_frame(ShotSeriesReader& reader, const Series& series, std::size_t i, long long pts,
               std::optional<std::size_t> candidate) {
    // pts_time is 0 on every line, whatever the frame, so the times expected by the PlanShotStills
    // tests can only come from pts and the time base.
    const std::string frame = "frame:" + std::to_string(i) + " pts:" + std::to_string(pts) + " pts_time:0";
    reader.read("[Parsed_metadata_4 @ 0x2] " + frame);
    reader.read("[Parsed_metadata_4 @ 0x2] lavfi.signalstats.YAVG=" +
                std::to_string(series.frames()[i].luma));
    reader.read("[Parsed_metadata_5 @ 0x3] " + frame);
    reader.read("[Parsed_metadata_5 @ 0x3] lavfi.signalstats.YDIF=" +
                std::to_string(series.frames()[i].difference));
    if (candidate) {
        reader.read("[Parsed_showinfo_9 @ 0x1] n:" + std::to_string(*candidate) +
                    " pts:" + std::to_string(pts) + " pts_time:0");
    }
}

// What a capturing run logs for `series` on a 90 kHz clock: 25 fps up to frame 60, then 50 fps
// (a phone's variable rate), with the candidates at `candidates`.
ShotSeriesReader logged(const Series& series, const std::vector<std::size_t>& candidates,
                        bool with_time_base) {
    // One frame is 3600 ticks (0.04 s) up to frame 60 and 1800 ticks (0.02 s) after it. Frame 81
    // lies at 216000 + 21 * 1800 = 253800 ticks, which is 2.82 s.
    const auto pts = [](std::size_t i) { return i < 60 ? 3600LL * i : 3600LL * 60 + 1800LL * (i - 60); };
    ShotSeriesReader reader;
    if (with_time_base)
        reader.read("[Parsed_showinfo_9 @ 0x1] config in time_base: 1/90000, frame_rate: 0/0");
    std::size_t next_candidate = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        // `candidates` must be in rising order without repeats. The index moves on only after a
        // match, so an entry that comes too late would never match and would hold back all those
        // behind it.
        const bool candidate = next_candidate < candidates.size() && candidates[next_candidate] == i;
        log_frame(reader, series, i, pts(i),
                  candidate ? std::optional<std::size_t>(next_candidate++) : std::nullopt);
    }
    return reader;
}

TEST(PlanShotStills, FetchesTheCutsWhoseOwnFrameWroteNoCandidate) {
    Series series;
    series.hold(50, 110, 3.0).add(90, 40.0).hold(30, 90, 3.0).add(60, 40.0).hold(30, 60, 3.0);
    // The cases below name the frames 50 and 81 directly; if detection moved them, stopping here
    // points to the cause instead of a row of failed plans.
    ASSERT_EQ(detect_shots(series.frames(), 25.0, shot_rule_for("high")),
              (std::vector<std::size_t>{0, 50, 81}));
    // The frame rate changes at frame 60, so t50 is 2.0 s but t81 is 2.4 + 0.42 = 2.82 s; dividing
    // the index by 25 would give 3.24 s and seek to the wrong frame.
    const double t50 = 50 * 0.04;
    const double t81 = 60 * 0.04 + 21 * 0.02;
    struct Case {
        std::string what;
        std::vector<std::size_t> candidates;
        std::vector<bool> keep;
        std::vector<long long> fetched_frames;
        std::vector<double> times;
        // Half the distance between frames around the fetched cuts: 0.02 s where they are 0.04 s
        // apart, 0.01 s where they are 0.02 s apart. When both are fetched the smaller holds for
        // both, as a wider window could take in a neighbouring frame at 50 fps. With nothing to
        // fetch it is half of 1/25 s.
        double landing_window;
    };
    const std::vector<Case> cases = {
        {"the cut at 50 Hz fetched: half its gap", {0, 50}, {true, true}, {81}, {t81}, 0.01},
        {"the cut at 25 Hz fetched, a candidate that opens no shot dropped",
         {0, 12, 81},
         {true, false, true},
         {50},
         {t50},
         0.02},
        {"both fetched: the smaller half gap", {0}, {true}, {50, 81}, {t50, t81}, 0.01},
        {"every cut written", {0, 50, 81}, {true, true, true}, {}, {}, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fetched stills are numbered on from the candidates: with two candidates the first
        // fetched one is number 3.
        const long long first_number = static_cast<long long>(c.candidates.size()) + 1;
        ShotStillChoice choice;
        choice.time_origin = 10.0;
        choice.first_number = first_number;
        const auto plan =
            plan_shot_stills(logged(series, c.candidates, true), 25.0, shot_rule_for("high"), choice);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->keep, c.keep);
        ASSERT_EQ(plan->fetch.size(), c.fetched_frames.size());
        for (std::size_t k = 0; k < plan->fetch.size(); ++k) {
            EXPECT_EQ(plan->fetch[k].number, first_number + static_cast<long long>(k));
            EXPECT_EQ(plan->fetch[k].frame, c.fetched_frames[k]);
            EXPECT_NEAR(plan->fetch[k].step_time, c.times[k], 1e-12);
            // The run's time 0 lies at the In point, 10 s into the video.
            EXPECT_NEAR(plan->fetch[k].seek_seconds, 10.0 + c.times[k], 1e-12);
        }
        EXPECT_NEAR(plan->landing_window, c.landing_window, 1e-12);
    }
    // Without the time base the frames' times are unknown: nothing is fetched.
    EXPECT_FALSE(
        plan_shot_stills(logged(series, {0}, false), 25.0, shot_rule_for("high"), ShotStillChoice{}));
}

TEST(PlanShotStills, ANearCandidateStandsInAndDeletedOnesDoNot) {
    Series series;
    series.hold(50, 110, 3.0).add(90, 40.0).hold(30, 90, 3.0).add(60, 40.0).hold(30, 60, 3.0);
    const ShotSeriesReader reader = logged(series, {0, 52, 80, 83}, true);
    ShotStillChoice choice;
    // Four candidates come before, so the first fetched still is number 5.
    choice.first_number = 5;
    // 52 and 83 are two frames after the cuts at 50 and 81; 80 lies before a hard cut, in the
    // shot it ends.
    auto plan = plan_shot_stills(reader, 25.0, shot_rule_for("high"), choice);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->keep, (std::vector<bool>{true, true, false, true}));
    EXPECT_TRUE(plan->fetch.empty());
    // Candidates deleted during the run count for nothing: the cut at 50 is fetched, 83 stands
    // in for 81, and nothing is fetched where fetching is not allowed.
    const std::vector<bool> available = {true, false, false, true};
    // Only the address is handed over, so `available` has to outlive the calls that use `choice`.
    // Its entries run parallel to the candidates 0, 52, 80 and 83.
    choice.available = &available;
    plan = plan_shot_stills(reader, 25.0, shot_rule_for("high"), choice);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->keep, (std::vector<bool>{true, false, false, true}));
    ASSERT_EQ(plan->fetch.size(), 1u);
    EXPECT_EQ(plan->fetch[0].frame, 50);
    EXPECT_EQ(plan->fetch[0].number, 5);
    // Turning fetching off still yields a plan, unlike a missing time base, which yields none;
    // only its fetch list is empty.
    choice.fetch = false;
    plan = plan_shot_stills(reader, 25.0, shot_rule_for("high"), choice);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->fetch.empty());
}

TEST(ShotCandidatePruner, DeletesOnlyWhatNoCutOfTheWholeRunWants) {
    // Two minutes at 25 fps with a cut, a flash, a fade through black and a dissolve; every
    // frame a candidate, as a run at a low floor on moving footage comes close to.
    Series series;
    series.hold(400, 110, 3.0).add(60, 40.0).hold(300, 60, 3.0);
    series.hold(5, 60, 3.0).add(90, 30.0).add(60, 30.0).hold(400, 60, 3.0);  // a flash
    // Each ramp ends on the level of the hold after it, 60 - 5.5 * 8 = 16, then 16 + 80 = 96 and
    // 96 + 32 = 128, so no extra jump in luma arises where a ramp ends.
    for (int k = 1; k <= 8; ++k) series.add(60 - 5.5 * k, 6.0);              // fade to black
    series.hold(20, 16, 0.0);
    for (int k = 1; k <= 8; ++k) series.add(16 + 10 * k, 9.0);  // and up again
    series.hold(400, 96, 3.0);
    for (int k = 1; k <= 8; ++k) series.add(96 + 4 * k, 12.0);  // dissolve
    // Leaves 56 s after the last change, so every start can be judged inside the loop; the test
    // makes no closing call for what is still open.
    series.hold(1400, 128, 3.0);
    const std::vector<std::size_t> starts = detect_shots(series.frames(), 25.0, shot_rule_for("high"));
    // Guards the comparison further down: with hardly any starts found, a pruner that judges
    // little would pass as well.
    ASSERT_GE(starts.size(), 4u);

    ShotSeriesReader reader;
    ShotCandidatePruner pruner(25.0, shot_rule_for("high"));
    std::vector<int> times_given(series.size(), 0);
    std::vector<int> times_wanted(series.size(), 0);
    std::size_t most_on_disk = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Each frame is its own candidate, so the candidate number and the frame index are the
        // same and the judged indices can be compared with `starts` directly.
        log_frame(reader, series, i, 512LL * static_cast<long long>(i), i);
        // Called after each frame with a reader that keeps growing, so a judgement must rest on
        // the frames seen so far and cannot be taken back later.
        const ShotCandidatePruner::Judgement judged = pruner.judge(reader);
        for (const std::size_t k : judged.unwanted) ++times_given[k];
        for (const std::size_t k : judged.wanted) ++times_wanted[k];
        std::size_t on_disk = 0;
        // Counts the candidates up to frame i with no judgement yet, wanted or not; these are the
        // raw frames that would still take up space at this moment.
        for (std::size_t k = 0; k <= i; ++k) on_disk += times_given[k] + times_wanted[k] == 0 ? 1 : 0;
        most_on_disk = std::max(most_on_disk, on_disk);
    }
    // Each shot's own frame is judged wanted (to be encoded at once), every other one judged
    // unwanted or left to the end; none twice.
    std::vector<std::size_t> wanted;
    for (std::size_t k = 0; k < series.size(); ++k) {
        EXPECT_LE(times_given[k] + times_wanted[k], 1) << k;
        if (times_wanted[k] > 0) wanted.push_back(k);
    }
    // Judging as the run goes must end in the same starts as detection over the finished series,
    // in the same order.
    EXPECT_EQ(wanted, starts);
    // The raw frames waiting for a judgement are a few seconds' worth, not the run's: at the
    // end, the last seconds.
    EXPECT_LE(most_on_disk, 6u * 25);
    std::size_t left = 0;
    for (std::size_t k = 0; k < series.size(); ++k) left += times_given[k] + times_wanted[k] == 0 ? 1 : 0;
    EXPECT_LE(left, 5u * 25);
}

TEST(PlanShotStills, SeeksPayUpToOneMoreDecodeAndASecond) {
    // 60 s at 25 fps, Full HD: decoding takes about 2.6 s, a seek 0.15 s of start plus a second
    // of frames (0.04 s).
    EXPECT_TRUE(shot_fetch_pays(18, 1500, 25.0, 1920LL * 1080));
    EXPECT_FALSE(shot_fetch_pays(19, 1500, 25.0, 1920LL * 1080));
    // FFmpeg's start weighs more against smaller frames.
    EXPECT_TRUE(shot_fetch_pays(12, 1500, 25.0, 1280LL * 720));
    EXPECT_FALSE(shot_fetch_pays(13, 1500, 25.0, 1280LL * 720));
    // A short small clip still fetches a few.
    EXPECT_TRUE(shot_fetch_pays(5, 150, 25.0, 320LL * 180));
    EXPECT_FALSE(shot_fetch_pays(7, 150, 25.0, 320LL * 180));
}

}  // namespace
}  // namespace vidrane
