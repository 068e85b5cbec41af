/*
 * Checks how FFmpeg's stderr is turned into progress, frame times and a short tail of lines for
 * failure messages. The first tests feed single lines to the parsing functions and to
 * ShowinfoClock, which carries a time base from one line to the next. The FfmpegRunTest cases then
 * call run_ffmpeg_once with a scripted process: its stderr text goes through the same kind of
 * parsing, posts messages to the fixture's queue and comes back as a result with exit status, kept
 * lines and selected times. The fixture's cancel flag and current-process slot are shared with the
 * run, so a test can stop a run or look at its process afterwards.
 */
#include "extract/ffmpeg_run.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "common/stream_lines.h"
#include "extract/event_messages.h"
#include "extract/worker_context.h"
#include "process/child_process.h"
#include "support/fake_process.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace vidrane {
namespace {

using test::TempDir;

// The digits must follow the equals sign directly, so a blank, a minus sign or N/A gives no match,
// while text behind the digits is ignored. The key may stand anywhere in the line and is
// case-sensitive. A number too large for long long is held at the largest value instead of
// wrapping or failing.
TEST(MatchOutTimeMs, FindsTheDigitsAfterTheKey) {
    struct Case {
        std::string line;
        // No value means the line holds no usable time, which differs from 0, a valid position at
        // the start of the clip.
        std::optional<long long> expected;
    };
    const std::vector<Case> cases = {
        {"out_time_ms=5000000", 5000000},
        {"out_time_ms=0", 0},
        {"frame=12 out_time_ms=1234567 speed=2x", 1234567},
        {"out_time_ms=42abc", 42},
        {"out_time_ms=007", 7},
        // The first key with digits behind it counts, as a regular expression search finds it.
        {"out_time_ms=N/A out_time_ms=15", 15},
        {"out_time_ms=3 out_time_ms=4", 3},
        {"out_time_ms=N/A", std::nullopt},
        {"out_time_ms=-5000", std::nullopt},
        {"out_time_ms=", std::nullopt},
        {"out_time_ms= 5", std::nullopt},
        {"out_time_us=5000", std::nullopt},
        {"OUT_TIME_MS=5", std::nullopt},
        {"out_time=00:00:05.000000", std::nullopt},
        {"", std::nullopt},
        {"out_time_ms=99999999999999999999999999", 9223372036854775807LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_out_time_ms(c.line), c.expected) << c.line;
    }
}

// A line counts when it starts with a known key followed by an equals sign, and the value may be
// empty. The per-stream keys need two numbers and a known name: stream_0_0_q passes, but
// stream_0_q lacks the second number and stream_0_0_ lacks the name. A wrong true here would drop
// an error line from the failure message, and a wrong false would let progress lines crowd it out.
TEST(IsProgressLine, KnowsTheKeysOfTheProgressBlock) {
    struct Case {
        std::string line;
        bool progress;
    };
    const std::vector<Case> cases = {
        {"frame=12", true},
        {"fps=0.00", true},
        {"stream_0_0_q=-0.0", true},
        {"stream_1_12_psnr_y=38.20", true},
        {"stream_0_0_psnr_all=40.01", true},
        {"bitrate=N/A", true},
        {"bitrate=  12.3kbits/s", true},
        {"total_size=N/A", true},
        {"out_time_us=1000000", true},
        {"out_time_ms=1000000", true},
        {"out_time=00:00:01.000000", true},
        {"dup_frames=0", true},
        {"drop_frames=0", true},
        {"speed=  10x", true},
        {"speed=N/A", true},
        {"progress=continue", true},
        {"progress=end", true},
        {"frame=", true},
        // The running statistics line opens with a progress key too, and says no more.
        {"frame=  100 fps= 25 q=-0.0 Lsize=N/A time=00:00:04.00 bitrate=N/A speed=2x", true},
        // What FFmpeg says about a failure, and look-alikes.
        {"av_interleaved_write_frame(): No space left on device", false},
        {"[image2 @ 0x55] Could not open file : /ro/clip_tmp_00001.jpg", false},
        {"Conversion failed!", false},
        {"", false},
        {"=5", false},
        {"progress", false},
        {" frame=1", false},
        {"Frame=1", false},
        {"frames=1", false},
        {"stream_0_q=1", false},
        {"stream_0_0_=1", false},
        {"stream_a_0_q=1", false},
        {"key=value", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_progress_line(c.line), c.progress) << c.line;
}

// A time is taken only from lines containing "showinfo" in lower case, since other filters log
// pts_time too. The whole run of time characters must form one number: "12." and ".5" do, "1.2.3",
// "1-2" and "12e" do not.
TEST(MatchShowinfoTime, TakesTheFirstPtsTimeOfShowinfoLines) {
    struct Case {
        std::string line;
        std::optional<double> expected;
    };
    // The plain "pts:" field with 105 stands before pts_time in each prefixed case, so taking the
    // wrong field would show up as 105.
    const std::string prefix = "[Parsed_showinfo_1 @ 0x5581] n:   1 pts:    105 ";
    const std::vector<Case> cases = {
        {prefix + "pts_time:4.2     duration:1", 4.2},
        {prefix + "pts_time:0       duration:1", 0.0},
        {prefix + "pts_time:-0.04 pos:100", -0.04},
        {prefix + "pts_time:12.", 12.0},
        {prefix + "pts_time:.5", 0.5},
        {prefix + "pts_time:7 and pts_time:9", 7.0},
        // The first "pts_time:" followed by a time character is the match.
        {prefix + "pts_time: 3 pts_time:8.5", 8.5},
        {prefix + "pts_time:1.2.3", std::nullopt},
        {prefix + "pts_time:-", std::nullopt},
        {prefix + "pts_time:.", std::nullopt},
        {prefix + "pts_time:1-2", std::nullopt},
        {prefix + "pts_time:--1", std::nullopt},
        // A capture that is no number gives nothing, even with a good one later in the line.
        {prefix + "pts_time:1.2.3 pts_time:5", std::nullopt},
        {prefix + "pts_time:N/A", std::nullopt},
        {prefix + "pts_time:", std::nullopt},
        {"[Parsed_select_0 @ 0x1] pts_time:9.5", std::nullopt},
        {"[Parsed_SHOWINFO_1 @ 0x1] pts_time:9.5", std::nullopt},
        {prefix + "PTS_TIME:9.5", std::nullopt},
        {"showinfo", std::nullopt},
        // "%.6g" past 999,999.5 s.
        {prefix + "pts_time:1e+06   pos:-1", 1e6},
        {prefix + "pts_time:1.5e+06", 1.5e6},
        {prefix + "pts_time:12e", std::nullopt},
    };
    for (const auto& c : cases) {
        // The comparison is exact, so the parsed text has to give the same double as the literal
        // in the table.
        EXPECT_EQ(match_showinfo_time(c.line), c.expected) << c.line;
    }
}

// The printed pts_time has six significant digits, so it gets coarse in long clips. Multiplying
// pts by the logged time base restores the exact time: 299701 * 1001 / 30000 is about 10000.023,
// where the line says 10000. The printed value remains the fallback when the time base is absent,
// malformed or zero, or when the product is far from it, as 299701 / 90000 = 3.33 is from 10000.
TEST(ShowinfoClock, FrameTimesComeFromPtsAndTheLoggedTimeBase) {
    const std::string config = "[Parsed_showinfo_1 @ 0x5636] config in time_base: ";
    const std::string frame = "[Parsed_showinfo_1 @ 0x5636] n:   1 pts: ";
    struct Case {
        std::string what;
        std::vector<std::string> lines;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"pts_time has 0.1 s steps from 10,000 s on",
         {config + "1001/30000, frame_rate: 30000/1001", frame + "299701 pts_time:10000   pos: -1",
          frame + "299702 pts_time:10000.1 pos: -1"},
         {299701.0 * 1001.0 / 30000.0, 299702.0 * 1001.0 / 30000.0}},
        {"milliseconds, negative",
         {config + "1/1000, frame_rate: 25/1", frame + "-40 pts_time:-0.04"},
         {-0.04}},
        {"no time base logged", {frame + "299701 pts_time:10000"}, {10000.0}},
        {"a time base that does not fit the frame's pts_time",
         {config + "1/90000, frame_rate: 0/0", frame + "299701 pts_time:10000"},
         {10000.0}},
        {"unusable time bases",
         {config + "0/1", frame + "3 pts_time:0.12", config + "1/0", frame + "4 pts_time:0.16",
          config + "1 30", frame + "5 pts_time:0.2", config + "/25", frame + "6 pts_time:0.24"},
         {0.12, 0.16, 0.2, 0.24}},
        {"no pts, or pts after pts_time",
         {config + "1/25", frame + "NOPTS pts_time:0.5", "[Parsed_showinfo_1 @ 0x1] pts_time:0.5 pts: 99"},
         {0.5, 0.5}},
        {"other lines",
         {config + "1/25", "[Parsed_select_0 @ 0x1] n: 1 pts: 3 pts_time:0.12", "frame=  5"},
         {}},
    };
    for (const Case& c : cases) {
        // The clock remembers the time base between lines, so each case needs a fresh one, or the
        // previous case's time base would leak in.
        ShowinfoClock clock;
        std::vector<double> times;
        for (const std::string& line : c.lines) {
            if (const auto time = clock.read(line)) times.push_back(*time);
        }
        // Stops the test on a length mismatch, because the loop below indexes both vectors by the
        // same count.
        ASSERT_EQ(times.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i], c.expected[i]) << c.what;
    }
}

// A scripted stand-in for FFmpeg, started through the context's process seam.
class FfmpegRunTest : public ::testing::Test {
protected:
    // The start function is replaced before each test, so no real program is launched unless a
    // test sets ChildProcess::start itself.
    void SetUp() override { context_.start_process = fakes_.starter(); }

    // The command of a run whose stand-in plays `run`.
    std::vector<std::string> playing(test::FakeRun run) {
        // The script holds its own copy of the run, so changing the FakeRun afterwards has no
        // effect. It stays in place for later starts until another call replaces it, which lets
        // one command be run several times.
        fakes_.set_script([run](const std::vector<std::string>&) { return run; });
        return {"ffmpeg", "-i", "clip.mp4"};
    }

    // Taking the messages empties the queue, so a second call returns just what was posted since
    // the first. The table tests rely on this to check each run by itself.
    std::vector<ProgressMessage> messages() { return progress_messages(queue_.take_all()); }

    test::FakeProcesses fakes_;
    Settings settings_;
    ProgressQueue queue_;
    std::atomic<bool> cancel_{false};
    CurrentProcess current_;
    // Members are initialised in declaration order, so the context stands after the objects it is
    // built from. It works on the fixture's own queue, flag and process slot, which is why setting
    // cancel_ in a test reaches the run.
    WorkerContext context_{settings_, queue_, cancel_, current_, std::nullopt, std::nullopt, nullptr};
};

// What one handled out_time_ms line should post: the percentage of the whole batch, then the
// status text.
struct PostedProgress {
    double progress;
    std::string status;
};

// Messages come in pairs, the progress at index 2 * i and its status at 2 * i + 1, hence twice the
// expected length. A failed size check leaves only this helper, not the calling test, but it keeps
// the indexing below within range.
void expect_posted(const std::vector<ProgressMessage>& posted, const std::vector<PostedProgress>& expected,
                   const std::string& label) {
    ASSERT_EQ(posted.size(), expected.size() * 2) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(posted[2 * i].action, ProgressAction::progress) << label;
        EXPECT_DOUBLE_EQ(posted[2 * i].number(), expected[i].progress) << label;
        EXPECT_EQ(posted[2 * i + 1].action, ProgressAction::status) << label;
        EXPECT_EQ(posted[2 * i + 1].text(), expected[i].status) << label;
    }
}

// Despite its name, out_time_ms counts microseconds, so 5000000 is 5 s. The share is the finished
// files plus the done part of this one, over the file count: file 2 of 4 at 5 s of 10 s gives (1 +
// 0.5) / 4 = 37.5 percent. File indexes start at 1.
TEST_F(FfmpegRunTest, ProgressLineBecomesBatchShareAndStatus) {
    struct Case {
        int file_index;
        int total_files;
        double duration;
        std::string out_time_ms;
        PostedProgress expected;
    };
    const std::vector<Case> cases = {
        {2, 4, 10.0, "5000000", {37.5, "clip.mp4: 00:00:05.000 / 00:00:10.000"}},
        // Past the duration: the whole share, but the shown time is not clamped.
        {2, 4, 10.0, "12000000", {50.0, "clip.mp4: 00:00:12.000 / 00:00:10.000"}},
        {1, 1, 10.0, "10000000", {100.0, "clip.mp4: 00:00:10.000 / 00:00:10.000"}},
        {1, 1, 10.0, "99000000", {100.0, "clip.mp4: 00:01:39.000 / 00:00:10.000"}},
        {1, 4, 10.0, "0", {0.0, "clip.mp4: 00:00:00.000 / 00:00:10.000"}},
        {4, 4, 3725.5, "1862750000", {87.5, "clip.mp4: 00:31:02.750 / 01:02:05.500"}},
    };
    // The stand-in answers with the value it is given as its last argument.
    fakes_.set_script([](const std::vector<std::string>& argv) {
        test::FakeRun run;
        run.stderr_text = "frame=1\nout_time_ms=" + argv.back() + "\nprogress=continue\n";
        return run;
    });
    for (const auto& c : cases) {
        const std::string label = c.out_time_ms + " of " + std::to_string(c.duration);
        // The time travels as the command's last argument, where the script picks it up, so a
        // single script serves the whole table.
        const std::vector<std::string> cmd = {"ffmpeg", c.out_time_ms};
        const auto result =
            run_ffmpeg_once(context_, cmd, "clip.mp4", c.duration, c.file_index, c.total_files);
        EXPECT_EQ(result.exit_status, 0) << label;
        // Progress lines are read, but not kept for a failure message.
        EXPECT_TRUE(result.stderr_lines.empty()) << label;
        expect_posted(messages(), {c.expected}, label);
        EXPECT_EQ(fakes_.started().back(), cmd) << "the command is started as given";
    }
}

// CRLF has to count as one line end, or the kept lines would hold a further empty entry. The only
// valid time is 2.5 s of 5 s in the first of two files, which is 25 percent.
TEST_F(FfmpegRunTest, CollectsLinesTrimmedWithEveryLineEnding) {
    // CR alone, CRLF and LF all end a line; trailing blanks go, leading ones stay; blank lines stay
    // as empty entries; N/A and negative progress values post nothing.
    test::FakeRun run;
    run.stderr_text =
        "frame=1\rout_time_ms=2500000\r\n"
        "out_time_ms=N/A\n"
        "out_time_ms=-5\n"
        "   \n\n"
        "  kept leading \t \n"
        "last line without end";
    run.stdout_text = "to stdout\n";
    run.exit_status = 3;
    const auto result = run_ffmpeg_once(context_, playing(run), "a b.mov", 5.0, 1, 2);
    EXPECT_EQ(result.exit_status, 3);
    // The two empty entries come from the line of three blanks and from the bare line end after
    // it.
    EXPECT_EQ(result.stderr_lines,
              (std::vector<std::string>{"", "", "  kept leading", "last line without end"}));
    EXPECT_TRUE(result.selected_times.empty());
    expect_posted(messages(), {{25.0, "a b.mov: 00:00:02.500 / 00:00:05.000"}}, "trimmed");
    // The process stays stored after the run has ended, so whoever reads it must expect a finished
    // one.
    EXPECT_NE(current_.get(), nullptr);
}

// The flag decides only whether times are gathered; kept lines and progress are the same with and
// without it. Showinfo lines whose time is no number stay among the kept lines but add no time.
TEST_F(FfmpegRunTest, SelectedTimesComeOnlyFromShowinfoLinesWhenAsked) {
    test::FakeRun run;
    const std::string s = "[Parsed_showinfo_1 @ 0x55] n:";
    run.stderr_text = s + " 0 pts:0 pts_time:0 duration:1\r\n" + s + " 1 pts:105 pts_time:4.2\n" + s +
                      " 2 pts_time:1.2.3\n" + s + " 3 pts_time:-\n" +
                      "[Parsed_select_0 @ 0x1] pts_time:9.5\n" + s + " 4 pts_time:-0.04 \n" +
                      "out_time_ms=1000000\n";
    const auto cmd = playing(run);
    const std::vector<std::string> lines = {
        "[Parsed_showinfo_1 @ 0x55] n: 0 pts:0 pts_time:0 duration:1",
        "[Parsed_showinfo_1 @ 0x55] n: 1 pts:105 pts_time:4.2",
        "[Parsed_showinfo_1 @ 0x55] n: 2 pts_time:1.2.3",
        "[Parsed_showinfo_1 @ 0x55] n: 3 pts_time:-",
        "[Parsed_select_0 @ 0x1] pts_time:9.5",
        "[Parsed_showinfo_1 @ 0x55] n: 4 pts_time:-0.04",
    };
    struct Case {
        bool collect;
        std::optional<double> duration;
        std::vector<double> times;
        // Number of messages: the one out_time_ms line posts a progress and a status message, so
        // 2, or 0 without a usable duration.
        std::size_t posted;
    };
    const std::vector<Case> cases = {
        {true, 2.0, {0.0, 4.2, -0.04}, 2},
        {false, 2.0, {}, 2},
        // Without a duration greater than 0 nothing is posted, yet lines and times are kept.
        {true, std::nullopt, {0.0, 4.2, -0.04}, 0},
        {true, 0.0, {0.0, 4.2, -0.04}, 0},
        {true, -3.0, {0.0, 4.2, -0.04}, 0},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.collect ? "collect" : "no collect") + ", duration " +
                                  (c.duration ? std::to_string(*c.duration) : "none");
        const auto result = run_ffmpeg_once(context_, cmd, "clip.mp4", c.duration, 1, 1, c.collect);
        EXPECT_EQ(result.exit_status, 0) << label;
        EXPECT_EQ(result.stderr_lines, lines) << label;
        EXPECT_EQ(result.selected_times, c.times) << label;
        EXPECT_EQ(messages().size(), c.posted) << label;
    }
}

TEST_F(FfmpegRunTest, AScenecutRunsPositionIsItsNewestDecodedFrame) {
    // FFmpeg's out_time stands at the last candidate written (1 s); the statistics logged for
    // every frame say the run has decoded to 4 s. Where the output is ahead, it holds.
    auto frame = [](int n, long long pts) {
        const std::string at = "[Parsed_metadata_6 @ 0x5a] ";
        return at + "frame:" + std::to_string(n) + "    pts:" + std::to_string(pts) + "   pts_time:x\n" + at +
               "lavfi.signalstats.YAVG=80\n";
    };
    // With a time base of 1/12800, pts 38400 is 3 s and 51200 is 4 s. The config line has to come
    // first, as the later pts values mean nothing without it.
    const std::string series = "[Parsed_showinfo_9 @ 0x77] config in time_base: 1/12800, frame_rate: 25/1\n" +
                               frame(0, 0) + frame(1, 38400) + frame(2, 51200);
    struct Case {
        std::string out_time_ms;
        bool collect;
        PostedProgress expected;
    };
    const std::vector<Case> cases = {
        {"1000000", true, {40.0, "clip.mp4: 00:00:04.000 / 00:00:10.000"}},
        {"6000000", true, {60.0, "clip.mp4: 00:00:06.000 / 00:00:10.000"}},
        // Runs of the other modes log no statistics to go by.
        {"1000000", false, {10.0, "clip.mp4: 00:00:01.000 / 00:00:10.000"}},
    };
    for (const auto& c : cases) {
        test::FakeRun run;
        run.stderr_text = series + "out_time_ms=" + c.out_time_ms + "\nprogress=continue\n";
        const auto result = run_ffmpeg_once(context_, playing(run), "clip.mp4", 10.0, 1, 1, c.collect);
        EXPECT_EQ(result.exit_status, 0);
        expect_posted(messages(), {c.expected}, c.out_time_ms);
    }
}

TEST_F(FfmpegRunTest, KeepsTheLastLinesBeforeTheProgressBlocks) {
    // A full disk as FFmpeg reports it: the cause, then the closing progress block, then the
    // last words. The progress lines must not push the cause out of the kept lines.
    test::FakeRun run;
    for (int i = 1; i <= 20; ++i) run.stderr_text += "early line " + std::to_string(i) + "\n";
    run.stderr_text +=
        "[image2 @ 0x55] Could not write file: No space left on device\n"
        "av_interleaved_write_frame(): No space left on device\n";
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        run.stderr_text += "frame=" + n + "\nfps=0.0\nstream_0_0_q=-0.0\nbitrate=N/A\ntotal_size=N/A\n";
        run.stderr_text +=
            "out_time_us=" + n + "000000\nout_time_ms=" + n + "000000\nout_time=00:00:0" + n + ".000000\n";
        run.stderr_text += "dup_frames=0\ndrop_frames=0\nspeed=  2x\nprogress=continue\n";
    }
    run.stderr_text += "progress=end\nConversion failed!\n";
    run.exit_status = 1;
    const auto result = run_ffmpeg_once(context_, playing(run), "clip.mp4", 10.0, 1, 1);
    EXPECT_EQ(result.exit_status, 1);
    std::vector<std::string> expected;
    for (int i = 9; i <= 20; ++i) expected.push_back("early line " + std::to_string(i));
    expected.push_back("[image2 @ 0x55] Could not write file: No space left on device");
    expected.push_back("av_interleaved_write_frame(): No space left on device");
    expected.push_back("Conversion failed!");
    EXPECT_EQ(result.stderr_lines, expected);
    // The progress lines were still read as progress.
    const auto posted = messages();
    // Three blocks with one out_time_ms line each post two messages apiece, which makes the status
    // of the third block the entry at index 5.
    ASSERT_EQ(posted.size(), 6U);
    EXPECT_EQ(posted[5].text(), "clip.mp4: 00:00:03.000 / 00:00:10.000");
}

TEST_F(FfmpegRunTest, AFloodOfOutputKeepsOnlyTheShownLines) {
    // A million empty lines, then four megabytes without a line end: only the tail is held,
    // and the overlong line is cut.
    test::FakeRun run;
    run.stderr_text = std::string(1'000'000, '\n') + "the cause\n" + std::string(4'194'304, 'x');
    run.exit_status = 1;
    const auto result = run_ffmpeg_once(context_, playing(run), "clip.mp4", std::nullopt, 1, 1);
    EXPECT_EQ(result.exit_status, 1);
    // The tail holds 15 lines: 13 empty ones, the cause at index 13 and the cut line at the end.
    // The cut-off rest of the long line is dropped, not split into further lines, or it would push
    // the cause out.
    ASSERT_EQ(result.stderr_lines.size(), STDERR_TAIL_LINES);
    EXPECT_EQ(result.stderr_lines[13], "the cause");
    EXPECT_EQ(result.stderr_lines.back(), std::string(MAX_LINE_BYTES, 'x'));
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(result.stderr_lines[i], "") << i;
}

TEST_F(FfmpegRunTest, ProgramThatCannotStartThrowsAndLeavesCurrentProcess) {
    // A first run that does start fills the process slot, so the test can tell whether the failed
    // start replaces or clears it.
    run_ffmpeg_once(context_, playing({}), "clip.mp4", 1.0, 1, 1);
    const auto stored = current_.get();
    ASSERT_NE(stored, nullptr);
    test::FakeRun missing;
    missing.cannot_start = true;
    EXPECT_THROW(run_ffmpeg_once(context_, playing(missing), "clip.mp4", 1.0, 1, 1), ProcessStartError);
    EXPECT_EQ(current_.get(), stored);
    EXPECT_TRUE(messages().empty());
}

TEST_F(FfmpegRunTest, AMissingProgramThrowsWithTheRealStart) {
    TempDir dir;
    context_.start_process = ChildProcess::start;
    // The path lies inside a new temporary directory, so no program can be found there whatever is
    // installed on the machine.
    const std::vector<std::string> missing = {utf8_from_path(dir / "no-such-ffmpeg")};
    EXPECT_THROW(run_ffmpeg_once(context_, missing, "clip.mp4", 1.0, 1, 1), ProcessStartError);
    EXPECT_EQ(current_.get(), nullptr);
    EXPECT_TRUE(messages().empty());
}

TEST_F(FfmpegRunTest, CancelBeforeLaunchReadsNothing) {
    cancel_ = true;
    // Would print lines and then hang: the run must end it without reading.
    test::FakeRun run;
    // Had the run read this text, it would have posted progress, kept a line and gathered a time,
    // so the three empty checks below each catch a different part of the reading.
    run.stderr_text = "out_time_ms=1000000\n[Parsed_showinfo_1] pts_time:1\n";
    run.hangs = true;
    const auto result = run_ffmpeg_once(context_, playing(run), "clip.mp4", 10.0, 1, 1, true);
    EXPECT_NE(result.exit_status, 0);
    EXPECT_TRUE(result.stderr_lines.empty());
    EXPECT_TRUE(result.selected_times.empty());
    EXPECT_TRUE(messages().empty());
    const auto stored = current_.get();
    // The process is started and stored even though the cancel came first; the run then ends it
    // before returning.
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->running());
    EXPECT_TRUE(fakes_.processes().at(0)->was_terminated());
}

TEST_F(FfmpegRunTest, CancelFromAnotherThreadEndsAHangingRun) {
    test::FakeRun hanging;
    hanging.stderr_text = "out_time_ms=1000000\nout_time_ms=2000000\n";
    hanging.hangs = true;
    const auto cmd = playing(hanging);
    // The launch policy forces a separate thread; a deferred call would not begin until the future
    // was waited on, and the loop below would see no messages.
    auto run = std::async(std::launch::async,
                          [&] { return run_ffmpeg_once(context_, cmd, "clip.mp4", 10.0, 1, 1); });

    // Cancel as the window does: flag first, then terminate the stored process.
    std::vector<ProgressMessage> posted;
    // Two time lines post two messages each, so four are awaited. The deadline ends the wait if
    // they do not arrive.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (posted.size() < 4 && std::chrono::steady_clock::now() < give_up) {
        for (auto& message : messages()) posted.push_back(std::move(message));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Both lines are handled; the run now waits in its read.
    ASSERT_EQ(posted.size(), 4U);
    cancel_ = true;
    current_.terminate_if_running();

    // A run that ignored the cancel would sit in the read until the stand-in is released.
    if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        fakes_.release_all();
        FAIL() << "the run did not return after Cancel";
    }
    const auto result = run.get();
    EXPECT_EQ(result.exit_status, test::TERMINATED_STATUS);
    EXPECT_TRUE(result.stderr_lines.empty()) << "progress lines only";
    EXPECT_EQ(posted[3].text(), "clip.mp4: 00:00:02.000 / 00:00:10.000");
    EXPECT_TRUE(messages().empty());
}

// One end-to-end run with the real child: a real program's lines arrive as the fake's do.
TEST_F(FfmpegRunTest, RealProgramRunsThroughTheDefaultStart) {
    const auto ffmpeg = test::system_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg not on the PATH";
    context_.start_process = ChildProcess::start;
    // The input does not exist, so FFmpeg stops at once with a non-zero status and an error on
    // stderr, and no media file is needed.
    const std::vector<std::string> cmd = {utf8_from_path(*ffmpeg), "-hide_banner", "-v", "error", "-i",
                                          "no such input file.mp4"};
    const auto result = run_ffmpeg_once(context_, cmd, "clip.mp4", 1.0, 1, 1);
    EXPECT_NE(result.exit_status, 0);
    ASSERT_FALSE(result.stderr_lines.empty());
    EXPECT_NE(result.stderr_lines.back().find("no such input file.mp4"), std::string::npos);
    ASSERT_NE(current_.get(), nullptr);
    EXPECT_FALSE(current_.get()->running());
}

}  // namespace
}  // namespace vidrane
