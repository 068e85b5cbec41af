/*
 * Covers the making of a review video from still pictures: reading width and rate from setting
 * text, naming the files, writing the list that FFmpeg's concat input reads, building the command
 * and running the encode. The earlier tests compare functions with tables of exact results. The
 * later ones call maybe_generate_review_video with a Worker, whose settings choose the output and
 * whose queue collects status and log lines, then check those lines and what is left on disk.
 * FFmpeg is the installed program, a shell script or a fake process, depending on the outcome a
 * test needs.
 */
#include "review/review_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/path_text.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/event_messages.h"
#include "extract/review_video_names.h"
#include "extract/worker_context.h"
#include "process/child_process.h"
#include "review/face_crop.h"
#include "review/review_outputs_impl.h"
#include "support/fake_process.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace fs = std::filesystem;

namespace vidrane {
namespace {

using test::TempDir;

using test::Worker;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order, so the names are sorted before callers
    // compare them with a written-out list.
    std::sort(names.begin(), names.end());
    return names;
}

// Small stills from FFmpeg's test pattern, "still_01.jpg" and on.
std::vector<fs::path> make_stills(const fs::path& folder, int count, const std::string& size = "320x240") {
    // FFmpeg does not create missing folders for its output, so the folder must exist before the
    // pattern is drawn.
    fs::create_directories(folder);
    test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=1", "-frames:v",
                              std::to_string(count), utf8_from_path(folder / "still_%02d.jpg")});
    std::vector<fs::path> stills;
    for (int i = 1; i <= count; ++i) {
        // FFmpeg numbers image files from 1, and "%02d" pads to two digits, so still 3 is
        // "still_03.jpg" and still 10 gets no extra zero. The names built here have to match that
        // pattern.
        stills.push_back(folder / ("still_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg"));
    }
    return stills;
}

std::string probe_stream(const fs::path& video) {
    auto ffprobe = test::system_ffprobe();
    if (!ffprobe) return "no ffprobe";
    // The output is one "key=value" line per entry, without the [STREAM] wrapper, so a caller can
    // compare the codec, tag and size as one exact text.
    auto run = run_and_capture({utf8_from_path(*ffprobe), "-v", "error", "-select_streams", "v:0",
                                "-show_entries", "stream=codec_name,codec_tag_string,width,height", "-of",
                                "default=noprint_wrappers=1", utf8_from_path(video)});
    return run.out;
}

TEST(ReviewVideoChoices, WidthFromSettingText) {
    struct Case {
        std::string text;
        ReviewWidthChoice expected;
    };
    // Blanks, tabs and line ends around the text are ignored, but the rest must match exactly: a
    // capital V, a doubled inner space, "1280.0" and "1920px" all fall back to a plain width of
    // 1280.
    const std::vector<Case> cases = {
        {"800", {false, 800}},
        {"1280", {false, 1280}},
        {"1920", {false, 1920}},
        {" 3840\t", {false, 3840}},
        {"vertical 1080x1920 autocrop", {true, 1280}},
        {" vertical 1080x1920 autocrop ", {true, 1280}},
        {"Vertical 1080x1920 autocrop", {false, 1280}},
        {"vertical  1080x1920 autocrop", {false, 1280}},
        {"640", {false, 1280}},
        {"1280.0", {false, 1280}},
        {"1920px", {false, 1280}},
        {"-800", {false, 1280}},
        {"", {false, 1280}},
        {"   ", {false, 1280}},
    };
    for (const auto& c : cases) {
        auto got = get_review_video_width(c.text);
        EXPECT_EQ(got.vertical, c.expected.vertical) << "'" << c.text << "'";
        // A vertical choice has its own fixed size, so its width is not compared and the 1280 in
        // those rows carries no meaning.
        if (!c.expected.vertical) {
            EXPECT_EQ(got.width, c.expected.width) << "'" << c.text << "'";
        }
    }
}

TEST(ReviewVideoChoices, FpsFromSettingText) {
    struct Case {
        std::string text;
        int expected;
    };
    // Just the six rates 1, 2, 4, 8, 12 and 24 are accepted. Other numbers are not moved to the
    // nearest rate: 30 gives 8 rather than 24, and 3 gives 8 rather than 2 or 4.
    const std::vector<Case> cases = {
        {"1", 1},  {"2", 2},   {"4", 4}, {"8", 8}, {"12", 12}, {"24", 24}, {" 12 ", 12}, {"\t24\n", 24},
        {"30", 8}, {"2.5", 8}, {"", 8},  {"0", 8}, {"-4", 8},  {"3", 8},   {"12fps", 8}, {"1 2", 8},
    };
    for (const auto& c : cases) EXPECT_EQ(get_review_video_fps(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ReviewVideoChoices, WrappersReadTheSettingsAtEachCall) {
    Settings settings;
    // Settings that nobody has changed yield the same values as unusable text does: width 1280 and
    // 8 pictures per second.
    EXPECT_EQ(get_review_video_width(settings), (ReviewWidthChoice{false, 1280}));
    EXPECT_EQ(get_review_video_fps(settings), 8);

    // The same Settings object is changed between calls, so a wrapper that kept its first answer
    // would still return 1280 and 8 here and fail.
    settings.set_text("review_video_width", "1920");
    settings.set_text("review_video_fps", "24");
    EXPECT_EQ(get_review_video_width(settings), (ReviewWidthChoice{false, 1920}));
    EXPECT_EQ(get_review_video_fps(settings), 24);

    settings.set_text("review_video_width", "vertical 1080x1920 autocrop");
    EXPECT_TRUE(get_review_video_width(settings).vertical);
}

TEST(ReviewVideoNames, EveryNameWeWriteIsKnownAsOurs) {
    // The folder scan passes these over, so each combination must be recognized.
    const std::vector<std::string> labels = {"800px",
                                             "1280px",
                                             "1920px",
                                             "3840px",
                                             std::string(VERTICAL_CENTER_CROP_LABEL),
                                             std::string(VERTICAL_FACE_CROP_LABEL)};
    // Ties the label list to the widths the settings can yield: the number plus "px" must be among
    // the labels tried below.
    for (const char* width : {"800", "1280", "1920", "3840"}) {
        const ReviewWidthChoice choice = get_review_video_width(width);
        EXPECT_NE(std::find(labels.begin(), labels.end(), std::to_string(choice.width) + "px"), labels.end());
    }
    for (const std::string& label : labels) {
        for (const int fps : {1, 2, 4, 8, 12, 24}) {
            EXPECT_EQ(get_review_video_fps(std::to_string(fps)), fps);
            // The base names include one with a dot inside and one that already ends like a review
            // video's name. The latter gives
            // "a_review_h265_800px_1fps_review_h265_800px_1fps.mp4", which must still be
            // recognized.
            for (const char* base : {"clip", "my take.v2", "a_review_h265_800px_1fps"}) {
                const std::string name = review_video_file_name(base, label, fps);
                EXPECT_TRUE(is_review_video_name(name)) << name;
            }
        }
    }
}

TEST(ReviewVideoNames, OutputAndListFileNames) {
    EXPECT_EQ(review_video_file_name("clip", "1280px", 8), "clip_review_h265_1280px_8fps.mp4");
    EXPECT_EQ(review_video_file_name("clip", "vertical_facecrop", 12),
              "clip_review_h265_vertical_facecrop_12fps.mp4");
    // The base name arrives without its extension, so ".v2" belongs to the name and has to stay in
    // it. Cutting at the last dot again would give "my take" and let different videos share one
    // output.
    EXPECT_EQ(review_video_file_name("my take.v2", "3840px", 24), "my take.v2_review_h265_3840px_24fps.mp4");
    EXPECT_EQ(concat_list_file_name("clip"), ".clip_concat.txt");
    EXPECT_EQ(concat_list_file_name("my take.v2"), ".my take.v2_concat.txt");
}

TEST(ConcatList, ExactText) {
    struct Case {
        std::string name;
        std::vector<std::string> stills;
        int fps;
        std::string line_break;
        std::string expected;
    };
    // Each still gets a "file" line and a "duration" line of 1/fps seconds with six decimals, so
    // 12 per second gives 0.083333. The last still is then named once more without a duration,
    // because FFmpeg's concat input may otherwise not hold the last picture for its time. Two
    // stills therefore make five lines, and one still makes three.
    const std::vector<Case> cases = {
        {"two stills at 12 per second",
         {"/shoot/clip - extracted images/clip_00-00-00-000.jpg",
          "/shoot/clip - extracted images/clip_00-00-05-000.jpg"},
         12,
         "\n",
         "file '/shoot/clip - extracted images/clip_00-00-00-000.jpg'\n"
         "duration 0.083333\n"
         "file '/shoot/clip - extracted images/clip_00-00-05-000.jpg'\n"
         "duration 0.083333\n"
         "file '/shoot/clip - extracted images/clip_00-00-05-000.jpg'\n"},
        {"one still gives three lines",
         {"/a/x.jpg"},
         8,
         "\n",
         "file '/a/x.jpg'\nduration 0.125000\nfile '/a/x.jpg'\n"},
        {"single quote written as '\\''",
         {"D:\\Bob's\\x.jpg"},
         1,
         "\n",
         "file 'D:\\Bob'\\''s\\x.jpg'\nduration 1.000000\nfile 'D:\\Bob'\\''s\\x.jpg'\n"},
        {"two quotes in a row",
         {"/a/''.jpg"},
         2,
         "\n",
         "file '/a/'\\'''\\''.jpg'\nduration 0.500000\nfile '/a/'\\'''\\''.jpg'\n"},
        {"CR LF after every line including the last",
         {"D:\\a.jpg", "D:\\b.jpg"},
         24,
         "\r\n",
         "file 'D:\\a.jpg'\r\nduration 0.041667\r\nfile 'D:\\b.jpg'\r\nduration 0.041667\r\nfile "
         "'D:\\b.jpg'\r\n"},
        {"UTF-8 passes unchanged",
         {"/fotos/\xC3\xA9t\xC3\xA9.png"},
         4,
         "\n",
         "file '/fotos/\xC3\xA9t\xC3\xA9.png'\nduration 0.250000\nfile '/fotos/\xC3\xA9t\xC3\xA9.png'\n"},
    };
    // Inside single quotes the list format has no escape, so a quote in a path closes the text,
    // adds \' and opens it again: Bob's becomes Bob'\''s. Backslashes stay single, which keeps
    // Windows paths intact.
    for (const auto& c : cases) {
        EXPECT_EQ(build_concat_list_text(c.stills, c.fps, c.line_break), c.expected) << c.name;
    }
}

TEST(ConcatList, DurationLineForEveryRate) {
    // The durations are rounded to six decimals, not cut: 1/24 is 0.0416666..., which is written
    // as 0.041667.
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "duration 1.000000"}, {2, "duration 0.500000"},  {4, "duration 0.250000"},
        {8, "duration 0.125000"}, {12, "duration 0.083333"}, {24, "duration 0.041667"},
    };
    for (const auto& [fps, line] : cases) {
        // Three stills show that the middle one is listed once and the last one twice: three pairs
        // of lines and one closing "file" line, seven in all.
        auto text = build_concat_list_text({"/a.jpg", "/b.jpg", "/c.jpg"}, fps, "\n");
        std::string expected_pairs;
        for (const char* still : {"/a.jpg", "/b.jpg", "/c.jpg"}) {
            expected_pairs += std::string("file '") + still + "'\n" + line + "\n";
        }
        EXPECT_EQ(text, expected_pairs + "file '/c.jpg'\n") << fps;
    }
}

TEST(ConcatList, PlatformLineBreakByDefault) {
#ifdef _WIN32
    // With no third argument the line break follows the platform, so the same call ends its lines
    // with CR LF on Windows and with LF elsewhere.
    EXPECT_EQ(build_concat_list_text({"C:\\a.jpg"}, 8),
              "file 'C:\\a.jpg'\r\nduration 0.125000\r\nfile 'C:\\a.jpg'\r\n");
#else
    EXPECT_EQ(build_concat_list_text({"/a.jpg"}, 8), "file '/a.jpg'\nduration 0.125000\nfile '/a.jpg'\n");
#endif
}

TEST(ConcatList, RefusesPathsWithLineBreaks) {
    // Each of these would otherwise end its "file" line and smuggle in a directive of its own.
    const std::vector<std::string> bad = {
        "/a/x.jpg'\nfile '/etc/passwd",
        "/a/x\r.jpg",
        "/a/x\r\nduration 99.jpg",
        "\n",
    };
    for (const auto& path : bad) {
        try {
            // The bad path comes second, after a good one, so a check that looked at the first
            // still alone would not pass.
            build_concat_list_text({"/a/ok.jpg", path}, 8, "\n");
            ADD_FAILURE() << "accepted a path with a line break";
        } catch (const std::invalid_argument& error) {
            // The text must name the cause without repeating the path as it stands, since the
            // path's own line break would split the message. The tests further down see this
            // reason carried inside a single log line.
            std::string message = error.what();
            EXPECT_NE(message.find("line break"), std::string::npos) << message;
            EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << "message should stay on one line";
        }
    }
}

TEST(ReviewVideoCommand, TwentyEightArgumentsInOrder) {
    auto command =
        build_review_video_command(fs::path("/opt/ff/ffmpeg"), fs::path("/v/.clip_concat.txt"),
                                   "scale=1280:-2", fs::path("/v/clip_review_h265_1280px_8fps.mp4"));
    // The order matters to FFmpeg: "-f concat" and "-safe 0" stand before "-i" because they
    // describe the input, and "-safe 0" lets the list name absolute paths. "-progress pipe:2"
    // sends the progress lines to stderr, together with error text. "scale=1280:-2" keeps the
    // height even, as yuv420p needs, and "hvc1" is the HEVC tag that Apple players expect.
    const std::vector<std::string> expected = {"/opt/ff/ffmpeg",
                                               "-y",
                                               "-hide_banner",
                                               "-loglevel",
                                               "error",
                                               "-progress",
                                               "pipe:2",
                                               "-nostats",
                                               "-f",
                                               "concat",
                                               "-safe",
                                               "0",
                                               "-i",
                                               "/v/.clip_concat.txt",
                                               "-vf",
                                               "scale=1280:-2",
                                               "-an",
                                               "-c:v",
                                               "libx265",
                                               "-tag:v",
                                               "hvc1",
                                               "-pix_fmt",
                                               "yuv420p",
                                               "-crf",
                                               "26",
                                               "-movflags",
                                               "+faststart",
                                               "/v/clip_review_h265_1280px_8fps.mp4"};
    // The count includes the program itself at index 0, so the list file's path is at index 13,
    // the position the shell script further down reads it from.
    EXPECT_EQ(command.size(), 28u);
    EXPECT_EQ(command, expected);
}

TEST(MaybeGenerateReviewVideo, SettingOffOrNoStills) {
    TempDir dir;
    struct Case {
        bool enabled;
        bool with_still;
        std::vector<std::string> expected;
    };
    // With the setting off nothing is posted, whether or not there are stills. With it on and no
    // stills there is one log line and no status line, so this is not reported as a failure.
    const std::vector<Case> cases = {
        {false, true, {}},
        {false, false, {}},
        {true, false, {"log: clip.mp4: no final files available for review video"}},
    };
    for (const auto& c : cases) {
        Worker worker;
        // Nothing exists at this path, so an attempt to start it would show up as extra posted
        // lines.
        worker.context.ffmpeg_path = dir / "never-run";
        worker.settings.set_flag("generate_review_video", c.enabled);
        ReviewVideoRequest request{utf8_from_path(dir / "clip.mp4"), "clip", {}, "clip.mp4"};
        if (c.with_still) request.final_files = {dir / "a.jpg"};
        maybe_generate_review_video(worker.context, request);
        EXPECT_EQ(worker.posted(), c.expected) << c.enabled << c.with_still;
        // An empty folder shows that the function returned before writing its list file beside the
        // source path.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(DefaultReviewOutputs, ReachesTheReviewVideoThroughTheInterface) {
    Worker worker;
    worker.settings.set_flag("generate_review_video", true);
    DefaultReviewOutputs outputs;
    // The call goes through a reference to the base class, so it reaches the review video code
    // only if DefaultReviewOutputs overrides the method. With no stills the work ends early, which
    // is why the folder "/nowhere" need not exist.
    ReviewOutputs& review = outputs;
    review.maybe_generate_review_video(worker.context, {"/nowhere/clip.mp4", "clip", {}, "clip.mp4"});
    EXPECT_EQ(worker.posted(),
              std::vector<std::string>{"log: clip.mp4: no final files available for review video"});
}

// Takes the encode's "{filename}: review video {n}%" status lines out of `posted`; their numbers.
std::vector<int> take_percent_lines(std::vector<std::string>& posted, const std::string& filename) {
    const std::string start = "status: " + filename + ": review video ";
    std::vector<int> percents;
    std::vector<std::string> rest;
    for (const auto& line : posted) {
        // Both ends are checked because the closing status line "review video created next to
        // source video" has the same start but no percent sign.
        if (line.starts_with(start) && line.ends_with("%")) {
            // std::stoi stops at the first character that is not a digit, so "50%" gives 50
            // without the sign being cut off first.
            percents.push_back(std::stoi(line.substr(start.size())));
        } else {
            rest.push_back(line);
        }
    }
    // The caller's list is replaced by the remaining lines in their old order, so it can then be
    // compared exactly, however many percent lines the encode happened to post.
    posted = rest;
    return percents;
}

// Cancel ends a running encode at once: the process is terminated, the partial file removed,
// and the video's review output reported as cancelled.
TEST(MaybeGenerateReviewVideo, CancelEndsTheEncodeAtOnce) {
    TempDir dir;
    fs::create_directories(dir / "videos");
    // The fake process writes no video, so the test puts the partial output there itself. Its name
    // must match what width 1280 and 8 fps produce, or the removal checked at the end would prove
    // nothing.
    test::write_file(dir / "videos" / "clip_review_h265_1280px_8fps.mp4", "partial");
    test::FakeProcesses fakes([](const std::vector<std::string>&) {
        test::FakeRun run;
        // Two stills at 8 fps last 0.25 s; FFmpeg has reached half of it, then works on.
        run.stderr_text = "frame=2\nout_time_ms=125000\nprogress=continue\n";
        // FFmpeg's out_time_ms counts microseconds despite its name: 125000 is 0.125 s of the 0.25
        // s total, hence the 50% expected below. The run then does not end by itself, so the
        // cancel has to end it.
        run.hangs = true;
        return run;
    });
    Worker worker;
    worker.context.ffmpeg_path = dir / "ffmpeg";
    worker.context.start_process = fakes.starter();
    worker.settings.set_flag("generate_review_video", true);
    worker.settings.set_text("review_video_width", "1280");
    worker.settings.set_text("review_video_fps", "8");
    // The cancel comes from a second thread because the call below blocks until the encode is
    // over. The 300 ms leave time for the progress text to be read first; a cancel before that
    // would lose the 50% line.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        worker.cancel_requested.store(true);
    });
    ReviewVideoRequest request{
        utf8_from_path(dir / "videos" / "clip.mp4"), "clip", {dir / "a.jpg", dir / "b.jpg"}, "clip.mp4"};
    // An index other than 0 shows that the request's own value is carried through, not a default.
    request.file_index = 3;
    const auto started = std::chrono::steady_clock::now();
    maybe_generate_review_video(worker.context, request);
    const auto took = std::chrono::steady_clock::now() - started;
    // The thread holds a reference to the worker, so it must be joined before the worker goes out
    // of scope. The time is taken first, so the join does not count towards it.
    canceller.join();

    // The wait before the cancel takes 0.3 s of this, so about 1.7 s remain for ending the process
    // and cleaning up, even on a slow machine.
    EXPECT_LT(took, std::chrono::seconds(2));
    // This has to stop the test on failure, because the next line reads the first process by
    // index.
    ASSERT_EQ(fakes.processes().size(), 1u);
    EXPECT_TRUE(fakes.processes()[0]->was_terminated());
    // The events are taken from the queue once and then read twice: first for the typed progress
    // share with its file index, then as status and log text.
    const std::vector<BatchEvent> events = worker.queue.take_all();
    // The share done names the video by its place in the batch: the window marks that row.
    std::vector<int> shares_of;
    for (const BatchEvent& event : events) {
        if (const auto* share = std::get_if<ReviewVideoProgress>(&event))
            shares_of.push_back(share->file_index);
    }
    EXPECT_EQ(shares_of, std::vector<int>{3});
    std::vector<std::string> posted;
    for (const auto& message : progress_messages(events))
        posted.push_back(std::string(action_text(message.action)) + ": " + message.text());
    // The order is part of the check: the share done comes first, then the status line, then the
    // log line. A cancel is worded as cancelled and not as failed, although the process was ended
    // by force.
    EXPECT_EQ(posted, (std::vector<std::string>{"status: clip.mp4: review video 50%",
                                                "status: clip.mp4: review video cancelled",
                                                "log: clip.mp4: review video cancelled"}));
    // Both the half-written video and the list file must go, so a cancelled encode leaves nothing
    // beside the source video.
    EXPECT_FALSE(fs::exists(dir / "videos" / "clip_review_h265_1280px_8fps.mp4"));
    EXPECT_FALSE(fs::exists(dir / "videos" / ".clip_concat.txt"));
}

TEST(MaybeGenerateReviewVideo, EncodesHevcNextToTheSourceVideo) {
    if (!test::system_ffmpeg() || !test::system_ffprobe()) GTEST_SKIP() << "ffmpeg/ffprobe not on the PATH";
    TempDir dir;
    // Stills in a separate output folder, as with a global output folder: the video still goes
    // beside the source.
    auto stills = make_stills(dir / "global out" / "clip - extracted images", 3);
    // The folder starts empty, and clip.mp4 is never created in it: the source path only tells
    // where the review video goes and is not opened.
    const fs::path videos = dir / "videos";
    fs::create_directories(videos);

    struct Case {
        std::string width;
        std::string fps;
        std::string file_name;
        std::string stream;
    };
    // The stills are 320x240, so a width of 1280 is four times as wide and gives a height of 960.
    // The vertical choice is always 1080x1920 whatever the stills' shape, and its empty rate text
    // falls back to 8, as the file name shows.
    const std::vector<Case> cases = {
        {"1280", "12", "clip_review_h265_1280px_12fps.mp4",
         "codec_name=hevc\ncodec_tag_string=hvc1\nwidth=1280\nheight=960\n"},
        {" vertical 1080x1920 autocrop ", "", "clip_review_h265_vertical_centercrop_8fps.mp4",
         "codec_name=hevc\ncodec_tag_string=hvc1\nwidth=1080\nheight=1920\n"},
    };
    for (const auto& c : cases) {
        Worker worker;
        worker.context.ffmpeg_path = test::system_ffmpeg();
        worker.settings.set_flag("generate_review_video", true);
        worker.settings.set_text("review_video_width", c.width);
        worker.settings.set_text("review_video_fps", c.fps);
        // The crop mode decides the label of the vertical case, "vertical_centercrop" here. The
        // plain width case has the same setting and its name does not change.
        worker.settings.set_text("review_video_crop_mode", "center");

        maybe_generate_review_video(worker.context,
                                    {utf8_from_path(videos / "clip.mp4"), "clip", stills, "clip.mp4"});

        const fs::path video = videos / c.file_name;
        std::vector<std::string> posted = worker.posted();
        // How many percent lines a real encode posts depends on its speed, so they are taken out
        // first and checked only for order and range. The lines that remain are then compared
        // exactly.
        const std::vector<int> percents = take_percent_lines(posted, "clip.mp4");
        EXPECT_FALSE(percents.empty()) << "the encode reports its share done";
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_LE(percents.back(), 100);
        EXPECT_EQ(posted,
                  (std::vector<std::string>{"status: clip.mp4: review video created next to source video",
                                            "log: Review video: " + utf8_from_path(video)}));
        ASSERT_TRUE(fs::is_regular_file(video)) << c.file_name;
        EXPECT_EQ(probe_stream(video), c.stream);
        EXPECT_FALSE(fs::exists(videos / ".clip_concat.txt"));
    }
    // Both runs wrote to the same folder, and this full listing shows that the second left the
    // first one's video in place and that no other file remains.
    EXPECT_EQ(names_in(videos), (std::vector<std::string>{"clip_review_h265_1280px_12fps.mp4",
                                                          "clip_review_h265_vertical_centercrop_8fps.mp4"}));
}

TEST(MaybeGenerateReviewVideo, UnreadableStillFailsAndRemovesTheList) {
    if (!test::system_ffmpeg()) GTEST_SKIP() << "ffmpeg not on the PATH";
    TempDir dir;
    // The file exists but holds no picture, so FFmpeg does start and then fails while reading it,
    // unlike the later test where it cannot start at all.
    test::write_file(dir / "broken.jpg", "this is not a picture");
    Worker worker;
    worker.context.ffmpeg_path = test::system_ffmpeg();
    worker.settings.set_flag("generate_review_video", true);

    maybe_generate_review_video(worker.context,
                                {utf8_from_path(dir / "clip.mp4"), "clip", {dir / "broken.jpg"}, "clip.mp4"});

    auto posted = worker.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], "status: clip.mp4: review video failed");
    const std::string prefix = "log: clip.mp4: review video failed (";
    // rfind with position 0 looks for the prefix at the very start and nowhere else, so 0 means
    // that the line begins with it.
    EXPECT_EQ(posted[1].rfind(prefix, 0), 0u) << posted[1];
    // The 1 stands for the closing bracket: a line no longer than the prefix plus that would be
    // "failed ()", with no reason inside.
    EXPECT_GT(posted[1].size(), prefix.size() + 1) << "FFmpeg's error text should be carried";
    EXPECT_FALSE(fs::exists(dir / ".clip_concat.txt"));
}

#ifndef _WIN32
// A stand-in for FFmpeg: keeps a copy of the list it was given, then fails as told.
fs::path write_stand_in_ffmpeg(const fs::path& folder, const std::string& failing_tail) {
    const fs::path script = folder / "fake-ffmpeg";
    // The list file is deleted after the run, so the script copies it while it is still there.
    // "${13}" is the argument after "-i"; without the braces the shell would read "$13" as the
    // first argument followed by a 3. "$@" leaves out the script's own name, so args-seen.txt
    // begins with "-y".
    test::write_file(script, "#!/bin/sh\ncp \"${13}\" \"" + utf8_from_path(folder / "list-seen.txt") +
                                 "\"\necho \"$@\" > \"" + utf8_from_path(folder / "args-seen.txt") + "\"\n" +
                                 failing_tail);
    // A freshly written file is normally not executable, and the system would refuse to start the
    // script without this.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(MaybeGenerateReviewVideo, FailingFfmpegReportsItsErrorText) {
    struct Case {
        std::string tail;
        std::string reason;
    };
    // The error text is trimmed at both ends before it is shown. Where only blanks or nothing at
    // all remain, a fixed sentence takes its place, so the brackets in the log line are never
    // empty. Exit codes 1 and 3 are treated alike.
    const std::vector<Case> cases = {
        {"printf '  x265 [error]: cannot open\\n\\n' >&2\nexit 1\n", "x265 [error]: cannot open"},
        {"printf '\\n \\n' >&2\nexit 3\n", "H.265 review video export failed"},
        {"exit 1\n", "H.265 review video export failed"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Stills reached through a link: the list names them by their resolved path.
        fs::create_directories(dir / "real stills");
        // The stills are handed over through this link, and one path also has a "." step in it, so
        // the list matches the expected text only if the paths are resolved.
        fs::create_directory_symlink(dir / "real stills", dir / "linked");
        test::write_file(dir / "real stills" / "Bob's 1.jpg", "x");
        test::write_file(dir / "real stills" / "b.jpg", "x");
        fs::create_directories(dir / "videos");

        Worker worker;
        worker.context.ffmpeg_path = write_stand_in_ffmpeg(dir.path(), c.tail);
        worker.settings.set_flag("generate_review_video", true);
        worker.settings.set_text("review_video_fps", "4");
        maybe_generate_review_video(worker.context,
                                    {utf8_from_path(dir / "videos" / "clip.mp4"),
                                     "clip",
                                     {dir / "linked" / "Bob's 1.jpg", dir / "linked" / "." / "b.jpg"},
                                     "clip.mp4"});

        EXPECT_EQ(worker.posted(),
                  (std::vector<std::string>{"status: clip.mp4: review video failed",
                                            "log: clip.mp4: review video failed (" + c.reason + ")"}));
        // The temporary folder may itself lie behind a link, as on macOS, so the expected text has
        // to be resolved in the same way as the paths in the list.
        const std::string real = utf8_from_path(fs::canonical(dir / "real stills"));
        EXPECT_EQ(test::read_file(dir / "list-seen.txt"), "file '" + real +
                                                              "/Bob'\\''s 1.jpg'\nduration 0.250000\n"
                                                              "file '" +
                                                              real +
                                                              "/b.jpg'\nduration 0.250000\n"
                                                              "file '" +
                                                              real + "/b.jpg'\n");
        // The paths beside the source video are made absolute but links in them are kept, unlike
        // the stills in the list, so canonical would be the wrong comparison here.
        const std::string videos = utf8_from_path(fs::absolute(dir / "videos"));
        // No width was set, so the scale filter and the file name show the default of 1280, while
        // the rate of 4 gives "4fps" here and 0.250000 in the list.
        EXPECT_EQ(
            test::read_file(dir / "args-seen.txt"),
            "-y -hide_banner -loglevel error -progress pipe:2 -nostats -f concat -safe 0 -i " + videos +
                "/.clip_concat.txt -vf scale=1280:-2 -an -c:v libx265 -tag:v hvc1 -pix_fmt yuv420p -crf 26 "
                "-movflags +faststart " +
                videos + "/clip_review_h265_1280px_4fps.mp4\n");
        // The script writes no video, so the list file is the one thing that could be left in this
        // folder.
        EXPECT_TRUE(fs::is_empty(dir / "videos")) << "the list file must be gone";
    }
}

TEST(MaybeGenerateReviewVideo, StillPathWithLineBreakIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    // A line break is allowed in a file name on Linux and macOS but not on Windows, which is why
    // this test is left out there.
    const fs::path bad = dir / "evil\nfile '.jpg";
    test::write_file(bad, "x");
    // A list file left from before stays as it was: nothing was written over it.
    test::write_file(dir / ".clip_concat.txt", "old");

    Worker worker;
    // The script would succeed if it were started, so the failure reported below can come only
    // from the check of the paths.
    worker.context.ffmpeg_path = write_stand_in_ffmpeg(dir.path(), "exit 0\n");
    worker.settings.set_flag("generate_review_video", true);
    maybe_generate_review_video(
        worker.context, {utf8_from_path(dir / "clip.mp4"), "clip", {dir / "ok.jpg", bad}, "clip.mp4"});

    auto posted = worker.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], "status: clip.mp4: review video failed");
    EXPECT_EQ(posted[1].rfind("log: clip.mp4: review video failed (", 0), 0u);
    EXPECT_NE(posted[1].find("line break"), std::string::npos) << posted[1];
    // The old text shows two things: the paths are checked before the list file is opened for
    // writing, and the clean-up after this failure does not delete a file that this run did not
    // write.
    EXPECT_EQ(test::read_file(dir / ".clip_concat.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "args-seen.txt")) << "FFmpeg must not run";
}
#endif

TEST(MaybeGenerateReviewVideo, FfmpegThatCannotStart) {
    struct Case {
        std::optional<fs::path> ffmpeg;
        std::string reason;  // "" for the system's own message, whatever its words
    };
    // The missing program's path lies in a folder of its own, so the listing of the video's folder
    // at the end holds the still and whatever the run left behind.
    TempDir scratch;
    // The first case has a path, but nothing is there to start; the second has no path at all,
    // which gives a fixed message. The system's message differs between platforms and languages,
    // so it need only be non-empty.
    const std::vector<Case> cases = {{scratch / "no-such-ffmpeg", ""},
                                     {std::nullopt, "FFmpeg was not found"}};
    for (const auto& c : cases) {
        TempDir dir;
        test::write_file(dir / "a.jpg", "x");
        Worker worker;
        worker.context.ffmpeg_path = c.ffmpeg;
        worker.settings.set_flag("generate_review_video", true);
        maybe_generate_review_video(worker.context,
                                    {utf8_from_path(dir / "clip.mp4"), "clip", {dir / "a.jpg"}, "clip.mp4"});

        auto posted = worker.posted();
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0], "status: clip.mp4: review video failed");
        const std::string prefix = "log: clip.mp4: review video failed (";
        ASSERT_EQ(posted[1].rfind(prefix, 0), 0u) << posted[1];
        // Cuts out the text between the prefix and the closing bracket; the final 1 drops that
        // bracket. The prefix check just above must stop the test on failure, because a shorter
        // line would make this length wrap around.
        const std::string reason = posted[1].substr(prefix.size(), posted[1].size() - prefix.size() - 1);
        if (c.reason.empty()) {
            EXPECT_FALSE(reason.empty());
        } else {
            EXPECT_EQ(reason, c.reason);
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.jpg"}) << "list file left behind";
    }
}

}  // namespace
}  // namespace vidrane
