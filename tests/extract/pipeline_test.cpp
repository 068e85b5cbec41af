/*
 * Puts single videos through the extraction pipeline, from probing to named stills, and checks the
 * saved count, the stills folder, the messages on the progress queue and the records handed to the
 * review outputs. One fixture runs the system's FFmpeg and FFprobe on small generated clips and
 * skips when they are absent; the other scripts both tools as fake processes, so that failures,
 * hangs and cancels come on cue. A run gives the number of stills or -1 after a cancel, and a
 * failed video surfaces as an exception. The queue, the settings and the recorded review calls
 * outlive a run on the same engine, so loops over cases drain or clear what they compare.
 */
#include "extract/pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/engine.h"
#include "common/path_text.h"
#include "extract/file_ops.h"
#include "extract/output_names.h"
#include "extract/stand_in_tools.h"
#include "extract/target_lock.h"
#include "process/child_process.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace vidrane {
namespace {

using test::path_text;
using test::TempDir;
namespace fs = std::filesystem;

TEST(EffectiveDuration, RunsFromInToOutWithinTheProbedLength) {
    // A missing value means, in turn, that the length could not be probed, that no In point was
    // set and that no Out point was set; a missing expected value means that no length can be
    // given.
    struct Case {
        std::optional<double> duration, in_sec, out_sec, expected;
    };
    // From 10 to 70 gives 60. An Out of 200 is held to the probed 120. An In of 130 would leave
    // -10 and 50 to 50.0005 would leave 0.0005; both come out as the floor of 0.001, so the result
    // stays above zero. Without a probed length the answer is none, even where In and Out alone
    // would give 60.
    const std::vector<Case> cases = {
        {120.0, 10.0, 70.0, 60.0},
        {120.0, 10.0, std::nullopt, 110.0},
        {120.0, std::nullopt, 200.0, 120.0},
        {120.0, std::nullopt, 30.0, 30.0},
        {120.0, 0.0, std::nullopt, 120.0},
        {120.0, 130.0, std::nullopt, 0.001},
        {120.0, 50.0, 50.0005, 0.001},
        {std::nullopt, 10.0, 70.0, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The -1 stands for a missing value in the failure text alone; the call below gets the
        // optionals themselves.
        SCOPED_TRACE(testing::Message() << "duration " << c.duration.value_or(-1) << " in "
                                        << c.in_sec.value_or(-1) << " out " << c.out_sec.value_or(-1));
        const auto got = effective_duration(c.duration, c.in_sec, c.out_sec);
        // Fatal on a mismatch, because the comparison below dereferences both optionals once one
        // of them is known to be set.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected);
        }
    }
}

// Lists a folder's entries in byte order, since directory iteration promises no order. The error
// code makes a missing folder come back as an empty list instead of an exception, so a test that
// must tell the two apart also asks fs::exists. In byte order "clip.vidrane-lock" precedes
// "clip_00-00-00-000.jpg", because "." sorts before "_".
std::vector<std::string> file_names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the order of the list it is given, unlike the folder listing above, so comparisons made
// with it also check the order in which the pipeline hands on its stills.
std::vector<std::string> file_names_of(const std::vector<fs::path>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(path_text(file.filename()));
    return names;
}

// Status lines without the running "{filename}: hh:mm:ss / hh:mm:ss" ones of the extraction.
std::vector<std::string> milestone_statuses(const std::vector<ProgressMessage>& messages) {
    std::vector<std::string> statuses;
    for (const auto& text : test::texts_of(messages, ProgressAction::status)) {
        // The separator between position and length is the sole mark looked for, so a milestone
        // text that contained " / " would be dropped as well.
        if (text.find(" / ") == std::string::npos) statuses.push_back(text);
    }
    return statuses;
}

// Runs one video on the calling thread and lets its exceptions through. The defaults describe a
// lone video at one still a second without In or Out; the modes that choose frames themselves can
// be given no interval. The context is taken from the engine anew on each call, after the test has
// changed its settings.
int run_video(VidraneEngine& engine, const fs::path& video, std::optional<double> interval = 1.0,
              std::optional<double> in_sec = std::nullopt, std::optional<double> out_sec = std::nullopt,
              int file_index = 1, int total_files = 1) {
    WorkerContext context = engine.context();
    return test::run_video(
        context, VideoJob{path_text(video), interval, 92, in_sec, out_sec, file_index, total_files});
}

// End-to-end runs with the system's FFmpeg on small generated clips.
class PipelineWithFfmpeg : public testing::Test {
protected:
    // The clip is encoded once for the whole suite. Returning early without the tools leaves
    // clips_ null, and SetUp reads that null as the reason to skip.
    static void SetUpTestSuite() {
        if (!test::system_ffmpeg() || !test::system_ffprobe()) return;
        clips_ = new TempDir("vidrane-pipeline-clips");
        test::make_small_clip(*clips_ / "clip.mp4", 2.0);
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    void SetUp() override {
        // Skipping here keeps the test body from running at all, which matters because engine_
        // would still be null in it.
        if (!clips_) GTEST_SKIP() << "ffmpeg and ffprobe are needed on the PATH";
        engine_ = std::make_unique<VidraneEngine>(test::system_ffmpeg(), test::system_ffprobe());
        // The review recorder is passed by address. It is declared before engine_, and members are
        // destroyed in reverse order, so it outlives the engine that reports to it.
        engine_->set_review_outputs(&review_);
        // Keeps the GPU attempt and its status lines out of the expected messages; the test of the
        // retry turns it on for itself.
        engine_->settings.set_flag("use_gpu", false);
    }

    // A copy of the 2 s clip under `name` in this test's folder.
    fs::path clip_named(const std::string& name) {
        // The name goes through path_from_utf8 so that names beyond ASCII become the right native
        // path. copy_file refuses an existing target by throwing, so a name can be used once per
        // test. At one still a second the 2 s clip gives two stills, at 0 and 1 s.
        const fs::path copy = dir_.path() / path_from_utf8(name);
        fs::copy_file(*clips_ / "clip.mp4", copy);
        return copy;
    }

    static TempDir* clips_;
    TempDir dir_;
    test::RecordingReview review_;
    std::unique_ptr<VidraneEngine> engine_;
};

TempDir* PipelineWithFfmpeg::clips_ = nullptr;

TEST_F(PipelineWithFfmpeg, IntervalModeWithInAndOutNamesStillsByTheSwitches) {
    const fs::path video = dir_.path() / "clip.mp4";
    // Three seconds rather than the shared two, so that the Out point of 2.5 s lies inside the
    // clip and is not cut back to its length.
    test::make_small_clip(video, 3.0);
    struct Case {
        bool timecode_names, frame_number_names;
        std::vector<std::string> expected;
    };
    // In 0.5 s, one still a second, 5 fps: times 0.5 and 1.5 are frames 2.5 and 7.5, rounded to even.
    const std::vector<Case> cases = {
        {true, false, {"clip_00-00-00-500.jpg", "clip_00-00-01-500.jpg"}},
        {false, true, {"clip_f000002.jpg", "clip_f000008.jpg"}},
        {true, true, {"clip_00-00-00-500_f000002.jpg", "clip_00-00-01-500_f000008.jpg"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "timecode " << c.timecode_names << " frame number " << c.frame_number_names);
        // A new target folder for each round: the comparison takes in the whole stills folder, so
        // files named by the previous round's switches would break it.
        const fs::path target = dir_.path() / ("out" + std::to_string(++round));
        fs::create_directory(target);
        // With the global output on, the "clip - extracted images" folder is made below the target
        // instead of beside the video.
        engine_->settings.set_flag("global_output", true);
        engine_->settings.set_text("global_output_path", path_text(target));
        engine_->settings.set_flag("timecode_names", c.timecode_names);
        engine_->settings.set_flag("frame_number_names", c.frame_number_names);
        // Just the sheets are cleared, because one is expected per round. The recorded videos pile
        // up, and their number is compared with the number of cases after the loop.
        review_.sheets.clear();

        // From 0.5 to 2.5 s at one still a second gives the stills at 0.5 and 1.5 s. The last two
        // arguments make this the second video of three, which sets its share of the batch
        // progress.
        const int saved = run_video(*engine_, video, 1.0, 0.5, 2.5, 2, 3);
        const auto messages = test::drain(engine_->progress_queue);

        EXPECT_EQ(saved, 2);
        const fs::path folder = target / "clip - extracted images";
        EXPECT_EQ(file_names_in(folder), c.expected);
        EXPECT_EQ(test::texts_of(messages, ProgressAction::current_file),
                  std::vector<std::string>{"Processing 2/3: clip.mp4"});
        EXPECT_EQ(milestone_statuses(messages),
                  std::vector<std::string>{"clip.mp4: done on CPU, saved 2 JPG file(s)"});
        // The run's progress stays within this video's share of the batch and ends on its top.
        for (const auto& message : messages) {
            // The second of three videos owns the stretch from 100/3 to 200/3, about 33.3 to 66.7
            // percent. The tiny margin absorbs floating-point rounding at both ends.
            if (message.action != ProgressAction::progress) continue;
            EXPECT_GE(message.number(), 100.0 / 3 - 1e-9);
            EXPECT_LE(message.number(), 200.0 / 3 + 1e-9);
        }
        ASSERT_FALSE(messages.empty());
        // The order at the end is fixed: first the progress reaches the top of the share, then the
        // closing status is posted as the very last message.
        EXPECT_EQ(messages.back().action, ProgressAction::status);
        EXPECT_EQ(messages[messages.size() - 2].action, ProgressAction::progress);
        EXPECT_DOUBLE_EQ(messages[messages.size() - 2].number(), 200.0 / 3);
        // The extraction part is 2 s long, from In to Out.
        const auto statuses = test::texts_of(messages, ProgressAction::status);
        // The compared ending, " / 00:00:02.000", is 15 characters long: three for the separator
        // and twelve for the time. Asking for more than 15 means that a position must stand before
        // it. The total is 2.5 - 0.5 = 2 s, not the clip's 3 s.
        EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const std::string& s) {
            return s.size() > 15 && s.compare(s.size() - 15, 15, " / 00:00:02.000") == 0;
        }));

        ASSERT_EQ(review_.sheets.size(), 1u);
        const ContactSheetRequest& sheet = review_.sheets[0];
        EXPECT_EQ(sheet.base_name, "clip");
        EXPECT_EQ(sheet.output_dir, folder);
        EXPECT_EQ(sheet.output_format, "jpg");
        EXPECT_EQ(file_names_of(sheet.final_files), c.expected);
        // The sheet starts at the In point, not at zero, and carries the interval and the frame
        // rate as well, so the time of each still can be worked out from its place in the list.
        EXPECT_DOUBLE_EQ(sheet.start_time, 0.5);
        EXPECT_EQ(sheet.interval, std::optional<double>(1.0));
        ASSERT_TRUE(sheet.fps.has_value());
        EXPECT_DOUBLE_EQ(*sheet.fps, 5.0);
        EXPECT_EQ(sheet.filename, "clip.mp4");
    }
    // One record per round, since this list was not cleared in the loop.
    ASSERT_EQ(review_.videos.size(), cases.size());
    EXPECT_EQ(review_.videos.back().filename, "clip.mp4");
    EXPECT_EQ(review_.videos.back().base_name, "clip");
}

TEST_F(PipelineWithFfmpeg, EveryFrameModeDropsAFrozenStretch) {
    // One second of moving pattern, then one second frozen on its last frame; lossless, so the
    // frozen frames are exact repeats.
    const fs::path video = dir_.path() / "frozen.mkv";
    // The source gives five frames in its one second at 5 fps, and tpad repeats the last of them
    // for another second, making ten. FFV1 stores them without loss; a lossy codec could make the
    // repeats differ slightly and so count as new pictures.
    test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=5:duration=1", "-vf",
                              "tpad=stop_mode=clone:stop_duration=1", "-c:v", "ffv1", path_text(video)});
    engine_->settings.set_text("extract_mode", "every frame no duplicates");
    engine_->settings.set_flag("timecode_names", false);
    engine_->settings.set_flag("frame_number_names", true);

    // Frames 0 to 4 differ from one another, while 5 to 9 repeat frame 4 and are dropped, which
    // leaves five stills. No interval is passed, as this mode goes through the frames themselves.
    EXPECT_EQ(run_video(*engine_, video, std::nullopt), 5);
    EXPECT_EQ(file_names_in(dir_.path() / "frozen - extracted images"),
              (std::vector<std::string>{"frozen_f000000.jpg", "frozen_f000001.jpg", "frozen_f000002.jpg",
                                        "frozen_f000003.jpg", "frozen_f000004.jpg"}));
}

TEST_F(PipelineWithFfmpeg, SceneCutModeGivesOneStillPerShotAtItsTime) {
    // Three shots of one second each: black, white, black.
    const fs::path video = dir_.path() / "shots.mp4";
    // Each colour lasts one second at 5 fps, so the concatenated clip changes at frames 5 and 10,
    // which are 1.0 and 2.0 s. Together with frame 0 that makes three shots.
    test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=5:d=1", "-f", "lavfi", "-i",
                              "color=c=white:s=160x120:r=5:d=1", "-f", "lavfi", "-i",
                              "color=c=black:s=160x120:r=5:d=1", "-filter_complex",
                              "[0][1][2]concat=n=3:v=1:a=0", "-pix_fmt", "yuv420p", path_text(video)});
    engine_->settings.set_text("extract_mode", "scene cut detector");
    engine_->settings.set_text("output_format", "png");
    // The timecode switch is left as the engine has it, and the expected names carry both parts,
    // so a mismatch between a still's time and its frame number would show.
    engine_->settings.set_flag("frame_number_names", true);

    EXPECT_EQ(run_video(*engine_, video, std::nullopt), 3);
    EXPECT_EQ(file_names_in(dir_.path() / "shots - extracted images"),
              (std::vector<std::string>{"shots_00-00-00-000_f000000.png", "shots_00-00-01-000_f000005.png",
                                        "shots_00-00-02-000_f000010.png"}));
    ASSERT_EQ(review_.sheets.size(), 1u);
    // Shots are not evenly spaced, so the sheet gets their times as a list, one for each still.
    // The check for a value must be fatal because the next line dereferences it.
    ASSERT_TRUE(review_.sheets[0].selected_times.has_value());
    EXPECT_EQ(*review_.sheets[0].selected_times, (std::vector<double>{0.0, 1.0, 2.0}));
}

TEST_F(PipelineWithFfmpeg, SceneCutModeKeepsShotStartsNotFlashesRepeatsOrFades) {
    // Shot A: moving pattern with a two-frame flash at frames 20-21. Cut at frame 50 to shot B:
    // 8 fps material repeated to 25 fps, which fades out over its last 10 frames; shot C fades
    // in over its first 10 frames from frame 100.
    const fs::path video = dir_.path() / "shots.mp4";
    // Each input lasts 2 s, which is 50 frames at 25 fps: A covers frames 0 to 49, B 50 to 99 and
    // C 100 to 149. B's fade starts at its own frame 40, frame 90 of the clip, and C's ends at its
    // own frame 9, frame 109. Bringing 8 fps up to 25 shows each picture of B three or four times
    // in a row, so changes within B come in steps that must not pass for cuts.
    test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-f", "lavfi", "-i",
                              "testsrc=s=320x180:r=8:d=2", "-f", "lavfi", "-i",
                              "smptebars=s=320x180:r=25:d=2", "-filter_complex",
                              "[0]eq=brightness=0.4:enable='between(n,20,21)',format=yuv420p[a];"
                              "[1]fps=25,hue=h=90,fade=t=out:s=40:n=10,format=yuv420p[b];"
                              "[2]fade=t=in:s=0:n=10,format=yuv420p[c];[a][b][c]concat=n=3:v=1:a=0",
                              "-pix_fmt", "yuv420p", path_text(video)});
    engine_->settings.set_text("extract_mode", "scene cut detector");
    engine_->settings.set_flag("timecode_names", false);
    engine_->settings.set_flag("frame_number_names", true);

    EXPECT_EQ(run_video(*engine_, video, std::nullopt), 3);
    const std::vector<std::string> names = file_names_in(dir_.path() / "shots - extracted images");
    // Fatal, because the three names are read by index below.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "shots_f000000.jpg");
    EXPECT_EQ(names[1], "shots_f000050.jpg");
    // The fade gives one still, from a frame within it (frames 90 to 109): its frames change
    // too little for FFmpeg's score to pass the candidate floor, so the cut's frame is fetched.
    const int fade_frame = std::stoi(names[2].substr(7, 6));
    // The number comes from the name: "shots_f" takes seven characters and the six digits follow.
    // A range is accepted because either side of the fade may supply the still; what matters is
    // that the fade yields one still and not two.
    EXPECT_GE(fade_frame, 90);
    EXPECT_LE(fade_frame, 109);
}

TEST_F(PipelineWithFfmpeg, EachFormatWritesItsOwnKindOfFile) {
    const fs::path video = clip_named("clip.mp4");
    struct Case {
        std::string setting, extension, word;
        std::vector<std::string> magics;  // the file's first bytes, any of these
    };
    // The setting is matched without regard to case: "DPX" still gives the extension "dpx", while
    // the status line shows the format in capitals. DPX has two signatures since a file may be
    // written in either byte order.
    const std::vector<Case> cases = {
        {"jpg", "jpg", "JPG", {"\xFF\xD8\xFF"}},
        {"png", "png", "PNG", {"\x89PNG"}},
        {"exr", "exr", "EXR", {std::string("\x76\x2F\x31\x01", 4)}},
        {"DPX", "dpx", "DPX", {"SDPX", "XPDS"}},  // big- or little-endian
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // The rounds share one stills folder and differ in extension alone. That is why the stills
        // are looked up by full name below instead of comparing the folder's whole listing.
        engine_->settings.set_text("output_format", c.setting);
        EXPECT_EQ(run_video(*engine_, video), 2);
        const auto statuses = milestone_statuses(test::drain(engine_->progress_queue));
        EXPECT_EQ(statuses,
                  std::vector<std::string>{"clip.mp4: done on CPU, saved 2 " + c.word + " file(s)"});
        for (const std::string name : {"clip_00-00-00-000.", "clip_00-00-01-000."}) {
            const fs::path still = dir_.path() / "clip - extracted images" / (name + c.extension);
            ASSERT_TRUE(fs::exists(still)) << still;
            // Four bytes cover the longest signature. Searching backwards from position 0 is a
            // test for a prefix, so the three-byte JPEG mark fits too.
            const std::string head = test::read_file(still).substr(0, 4);
            EXPECT_TRUE(std::any_of(c.magics.begin(), c.magics.end(), [&](const std::string& magic) {
                return head.rfind(magic, 0) == 0;
            })) << still;
        }
    }
}

TEST_F(PipelineWithFfmpeg, FailedGpuAttemptIsRetriedOnTheCpu) {
    if (fs::exists("/dev/nvidia0")) GTEST_SKIP() << "an NVIDIA device would make the GPU attempt succeed";
    const fs::path video = clip_named("clip.mp4");
    engine_->settings.set_flag("use_gpu", true);

    EXPECT_EQ(run_video(*engine_, video), 2);
    const auto messages = test::drain(engine_->progress_queue);
    // The attempt on the GPU is announced before it starts and the retry before the CPU run, and
    // the closing line names the CPU as what produced the stills.
    EXPECT_EQ(milestone_statuses(messages),
              (std::vector<std::string>{"clip.mp4: starting with GPU decode",
                                        "clip.mp4: GPU failed, retrying on CPU",
                                        "clip.mp4: done on CPU, saved 2 JPG file(s)"}));
    // The two lines about the GPU go to the log as well as to the status; the closing "done" line
    // is a status alone.
    EXPECT_EQ(test::texts_of(messages, ProgressAction::log),
              (std::vector<std::string>{"clip.mp4: starting with GPU decode",
                                        "clip.mp4: GPU failed, retrying on CPU"}));
    EXPECT_EQ(file_names_in(dir_.path() / "clip - extracted images"),
              (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}));
}

TEST_F(PipelineWithFfmpeg, AwkwardFileNamesGiveCorrectlyNamedStills) {
    struct Case {
        std::string file_name, base_name;
    };
    // A "%" matters because FFmpeg's numbered output names use it for their counter, yet it has to
    // come through unchanged. Double quotes become "_", while the apostrophe, brackets, braces and
    // double space stay. The space before ".mp4" is dropped from the base name. Status lines go on
    // showing the file's real name.
    const std::vector<Case> cases = {
        {"50% off.mp4", "50% off"},
        {"it's \"quoted\"  [old] {1}.mp4", "it's _quoted_  [old] {1}"},
        {"Überblick café 日本 .mp4", "Überblick café 日本"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        const fs::path video = clip_named(c.file_name);
        EXPECT_EQ(run_video(*engine_, video), 2);
        const auto messages = test::drain(engine_->progress_queue);
        EXPECT_EQ(milestone_statuses(messages),
                  std::vector<std::string>{c.file_name + ": done on CPU, saved 2 JPG file(s)"});
        EXPECT_EQ(
            file_names_in(dir_.path() / path_from_utf8(c.base_name + " - extracted images")),
            (std::vector<std::string>{c.base_name + "_00-00-00-000.jpg", c.base_name + "_00-00-01-000.jpg"}));
    }
}

TEST_F(PipelineWithFfmpeg, TemporaryFramesOfAnEarlierRunNeverBecomeStills) {
    // A run that was killed (or ran out of disk) left forty frames, the last one half written,
    // and a PNG run left one of its own.
    const fs::path video = clip_named("clip.mp4");
    const fs::path folder = dir_.path() / "clip - extracted images";
    fs::create_directory(folder);
    // Numbers 1 to 40 overlap those of a new run that makes two frames. If old files were left in
    // place, frames 3 to 40 would look like a continuation of the new ones. The last holds just
    // the opening bytes of a JPEG, as a half-written file would.
    for (int i = 1; i <= 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip_tmp_%05d.jpg", i);
        test::write_file(folder / name, i == 40 ? std::string("\xFF\xD8\xFF") : std::string("old frame"));
    }
    // This one must survive: the run writes JPG, and its clean-up takes temporary frames of its
    // own format. Hence the log below counts 40 and not 41.
    test::write_file(folder / "clip_tmp_00001.png", "png run");

    EXPECT_EQ(run_video(*engine_, video), 2);
    const auto messages = test::drain(engine_->progress_queue);
    EXPECT_EQ(test::texts_of(messages, ProgressAction::log),
              std::vector<std::string>{"clip.mp4: removed 40 left-over temporary frame file(s)"});
    EXPECT_EQ(milestone_statuses(messages),
              std::vector<std::string>{"clip.mp4: done on CPU, saved 2 JPG file(s)"});
    EXPECT_EQ(
        file_names_in(folder),
        (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg", "clip_tmp_00001.png"}));
    // Both stills are whole JPEG pictures made now, not the old bytes.
    for (const char* name : {"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}) {
        const std::string bytes = test::read_file(folder / name);
        ASSERT_GT(bytes.size(), 100u) << name;
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8") << name;
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9") << name;
    }
}

TEST_F(PipelineWithFfmpeg, AStillsFolderPastFfmpegsPatternBufferGetsEveryFrameAndNothingOutside) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows paths without the long-path prefix end at 260 characters";
#endif
    // The frame pattern with the folder would pass FFmpeg's 1023 bytes; the path cut there lies
    // beside the folder.
    fs::path parent = dir_.path();
    while (parent.native().size() < 1000) parent /= path_from_utf8(std::string(120, 'p'));
    // Components of 120 characters stay within the usual limit for one name while the whole path
    // grows to at least 1000 bytes. Adding "/clip - extracted images", 24 more, brings the folder
    // to 1024 or beyond before any frame name is added.
    fs::create_directories(parent);
    const fs::path video = parent / "clip.mp4";
    fs::copy_file(*clips_ / "clip.mp4", video);
    // Taken before the run and after the copy, so it holds the video alone; any frame that landed
    // beside the stills folder would then show as a difference.
    const auto before = file_names_in(parent);

    EXPECT_EQ(run_video(*engine_, video), 2);
    EXPECT_EQ(file_names_in(parent / "clip - extracted images"),
              (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}));
    std::vector<std::string> after = file_names_in(parent);
    // The stills folder is itself a new entry of the parent and the one that is expected, so it is
    // taken out before the comparison.
    after.erase(std::remove(after.begin(), after.end(), "clip - extracted images"), after.end());
    EXPECT_EQ(after, before) << "nothing written beside the stills folder";
}

// Puts the working folder somewhere else for as long as it lives.
class WorkingFolder {
public:
    // The old folder is saved in the initialiser, which runs before the body changes it; saving it
    // later would record the new folder.
    explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    // Restores the folder also when a fatal check returns early from a test. As a local of the
    // test body it ends before the fixture's TempDir, so the process no longer stands in the
    // temporary folder when that is deleted.
    ~WorkingFolder() { fs::current_path(saved_); }
    // A copy would restore the working folder a second time, at the end of its own life, so
    // copying is ruled out.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path saved_;
};

TEST_F(PipelineWithFfmpeg, RelativePathsThatLookLikeOptionsOrProtocolsAreFiles) {
    // Given relative, as "vidrane-cli ./-y.mp4" would: FFmpeg and FFprobe must read each of
    // them, and the stills' folder below them, as a plain file.
    std::vector<std::string> names = {"-y.mp4", "-i.mp4"};
#ifndef _WIN32
    // Left out on Windows, where a file name cannot contain a colon. FFmpeg reads what stands
    // before a colon as a protocol, such as "pipe:" or "concat:", so these names check that they
    // are taken as files.
    names.insert(names.end(), {"x:y.mp4", "pipe:0.mp4", "file:a.mp4", "concat:b.mp4"});
#endif
    engine_->settings.set_flag("timecode_names", false);
    engine_->settings.set_flag("frame_number_names", true);
    const WorkingFolder here(dir_.path());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        clip_named(name);
        // Cuts off the four characters of ".mp4". With the replacement below, "pipe:0.mp4" is
        // expected to give stills named after "pipe_0".
        std::string stem = name.substr(0, name.size() - 4);
        std::replace(stem.begin(), stem.end(), ':', '_');  // no ":" in the names we write
        WorkerContext context = engine_->context();
        // The job gets the bare name, with no folder in front, so it depends on the working folder
        // set above. An absolute path would start with a folder and hide both the leading dash and
        // the protocol prefix.
        EXPECT_EQ(test::run_video(context, VideoJob{name, 1.0, 92, std::nullopt, std::nullopt, 1, 1}), 2);
        const auto messages = test::drain(engine_->progress_queue);
        EXPECT_EQ(milestone_statuses(messages),
                  std::vector<std::string>{name + ": done on CPU, saved 2 JPG file(s)"});
        // Frame numbers at 5 fps show that the probes read the file too.
        EXPECT_EQ(file_names_in(dir_.path() / path_from_utf8(stem + " - extracted images")),
                  (std::vector<std::string>{stem + "_f000000.jpg", stem + "_f000005.jpg"}));
    }
}

// Fault paths with scripted processes standing in for FFmpeg and FFprobe.
class PipelineWithStandIns : public testing::Test {
protected:
    // The video is empty since the scripted tools never read it; it merely has to exist. The
    // script looks at tools_ when a process starts, so a test may change the duration or the frame
    // rate after use_tools and the next run sees it. There is no engine until use_tools makes one.
    void SetUp() override {
        video_ = dir_.path() / "clip.mp4";
        test::write_file(video_, "");
        fakes_.set_script([this](const std::vector<std::string>& argv) { return tools_(argv); });
    }

    // FFmpeg plays `ffmpeg_run` (none: it cannot start); FFprobe answers when given a duration
    // and a frame rate, and cannot start otherwise.
    void use_tools(std::function<test::FakeRun(const std::vector<std::string>&)> ffmpeg_run,
                   std::optional<std::string> duration = std::nullopt,
                   std::optional<std::string> fps = std::nullopt) {
        // Makes a fresh engine on each call, with its own queue, settings and cancel state, so a
        // loop may call it again to start over. The fake processes and the review recorder carry
        // on from before, which is why such tests compare counts of starts or look for empty
        // lists.
        tools_.ffmpeg_run = std::move(ffmpeg_run);
        tools_.duration = std::move(duration);
        tools_.fps = std::move(fps);
        engine_ = std::make_unique<VidraneEngine>(tools_.ffmpeg, tools_.ffprobe);
        engine_->set_process_starter(fakes_.starter());
        engine_->set_review_outputs(&review_);
        engine_->settings.set_flag("use_gpu", false);
    }

    // The starts add up over the whole test, across engines as well. Tests with several runs
    // therefore note the number before a run and look at the difference.
    std::vector<std::vector<std::string>> extractions() { return test::ffmpeg_starts(fakes_, tools_.ffmpeg); }

    // Holds for video_, whose base name is "clip", as long as the global output is off.
    fs::path output_folder() const { return dir_.path() / "clip - extracted images"; }

    TempDir dir_;
    fs::path video_;
    test::StandInTools tools_;
    test::FakeProcesses fakes_;
    test::RecordingReview review_;
    // Declared last and so destroyed first, while the fake processes and the recorder it was
    // connected to still exist.
    std::unique_ptr<VidraneEngine> engine_;
};

TEST_F(PipelineWithStandIns, CpuFailureMessageEndsWithTheLastFifteenLines) {
    // The GPU attempt writes other lines than the CPU run, so dropping them shows.
    int line_count = 0;
    // The line count is captured by reference, so each case below can set it without building new
    // tools. The exit status of 1 makes both the GPU attempt and the CPU run fail, and "-hwaccel"
    // among the arguments tells which of the two is asking.
    use_tools([&line_count](const std::vector<std::string>& argv) {
        const std::string kind = test::has_argument(argv, "-hwaccel") ? "gpu" : "cpu";
        test::FakeRun run;
        for (int i = 1; i <= line_count; ++i) run.stderr_text += kind + " line " + std::to_string(i) + "\n";
        run.exit_status = 1;
        return run;
    });
    struct Case {
        bool use_gpu;
        int lines;
        std::string expected;
    };
    std::string last_fifteen;
    // Of 40 lines the last fifteen are 26 to 40, as 40 - 15 + 1 = 26. They are joined by line
    // breaks with none after the last, as the message has them.
    for (int i = 26; i <= 40; ++i) {
        if (i > 26) last_fifteen += '\n';
        last_fifteen += "cpu line ";
        last_fifteen += std::to_string(i);
    }
    // With three lines all of them are shown, and with none the message ends after the blank line.
    // The GPU cases add a sentence about the attempt, but the quoted lines still come from the CPU
    // run alone.
    const std::vector<Case> cases = {
        {false, 3, "FFmpeg failed on clip.mp4.\n\ncpu line 1\ncpu line 2\ncpu line 3"},
        {false, 0, "FFmpeg failed on clip.mp4.\n\n"},
        {false, 40, "FFmpeg failed on clip.mp4.\n\n" + last_fifteen},
        {true, 3,
         "FFmpeg failed on clip.mp4.\nGPU retry was attempted first.\n\ncpu line 1\ncpu line 2\ncpu line 3"},
        {true, 40, "FFmpeg failed on clip.mp4.\nGPU retry was attempted first.\n\n" + last_fifteen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gpu " << c.use_gpu << ", " << c.lines << " lines");
        line_count = c.lines;
        engine_->settings.set_flag("use_gpu", c.use_gpu);
        const std::size_t runs_before = extractions().size();
        try {
            run_video(*engine_, video_);
            ADD_FAILURE() << "no VideoFailure";
        } catch (const VideoFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), c.expected);
        }
        // A failing GPU attempt is followed by one CPU run, so two starts; without the GPU there
        // is one and no repeat.
        EXPECT_EQ(extractions().size() - runs_before, c.use_gpu ? 2u : 1u);
        const auto messages = test::drain(engine_->progress_queue);
        const auto statuses = milestone_statuses(messages);
        const std::vector<std::string> expected_statuses =
            c.use_gpu ? std::vector<std::string>{"clip.mp4: starting with GPU decode",
                                                 "clip.mp4: GPU failed, retrying on CPU"}
                      : std::vector<std::string>{};
        EXPECT_EQ(statuses, expected_statuses);
        EXPECT_TRUE(test::texts_of(messages, ProgressAction::progress).empty())
            << "no final progress for a failed video";
        EXPECT_TRUE(review_.sheets.empty());
    }
}

TEST_F(PipelineWithStandIns, GpuAttemptThatCannotStartIsNotRetried) {
    // With no function FFmpeg cannot start at all. That differs from an attempt that runs and
    // exits with an error: the start error passes straight out to the caller and no CPU run
    // follows.
    use_tools(nullptr);
    engine_->settings.set_flag("use_gpu", true);
    EXPECT_THROW(run_video(*engine_, video_), ProcessStartError);
    EXPECT_EQ(milestone_statuses(test::drain(engine_->progress_queue)),
              std::vector<std::string>{"clip.mp4: starting with GPU decode"});
    // The fake records a start even when it fails, so the single entry shows both that the attempt
    // was made with the GPU option and that nothing came after it.
    ASSERT_EQ(extractions().size(), 1u);
    EXPECT_TRUE(test::has_argument(extractions()[0], "-hwaccel"));
}

TEST_F(PipelineWithStandIns, OutputFolderThatCannotBeMadeFailsBeforeFfmpeg) {
    use_tools([](const std::vector<std::string>&) { return test::FakeRun{}; });
    const fs::path blocker = dir_.path() / "a file";
    // A regular file stands where the output folder's parent should be, so making the stills
    // folder below it fails with a file system error.
    test::write_file(blocker, "x");
    engine_->settings.set_flag("global_output", true);
    engine_->settings.set_text("global_output_path", path_text(blocker));

    EXPECT_THROW(run_video(*engine_, video_), fs::filesystem_error);
    const auto messages = test::drain(engine_->progress_queue);
    // The video is announced before its folder is made, and the failure comes before any further
    // message, so the queue holds exactly that announcement.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].action, ProgressAction::current_file);
    EXPECT_TRUE(extractions().empty());
}

TEST_F(PipelineWithStandIns, BypassExistingReusesFinalStillsWithoutFfmpeg) {
    // A missing FFmpeg shows whether the extraction was attempted.
    use_tools(nullptr);
    struct Case {
        bool bypass_existing;
        std::vector<std::string> files;
        int expected;  // -2: FFmpeg was needed
    };
    // Reuse counts finished stills in the current format: "a.jpg" and "B.jpg" make 2, while the
    // text file, the PNG and the temporary frame are passed over. A temporary frame alone is no
    // still, so FFmpeg is needed. That frame begins with "x", not with this video's "clip", and so
    // it does not mark the folder as unfinished either.
    const std::vector<Case> cases = {
        {true, {"a.jpg", "B.jpg", "x_tmp_00001.jpg", "c.txt", "d.png"}, 2},
        {true, {"x_tmp_00001.jpg", "c.txt"}, -2},
        {true, {}, -2},
        {false, {"a.jpg", "B.jpg"}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "bypass " << c.bypass_existing << ", " << c.files.size() << " files");
        fs::remove_all(output_folder());
        fs::create_directory(output_folder());
        for (const auto& name : c.files) test::write_file(output_folder() / name, "x");
        engine_->settings.set_flag("bypass_existing", c.bypass_existing);
        review_.sheets.clear();
        review_.videos.clear();

        if (c.expected == -2) {
            EXPECT_THROW(run_video(*engine_, video_, 1.0, 3.0, std::nullopt, 2, 4), ProcessStartError);
            // The messages of the failed attempt are thrown away, or the next case would find them
            // in front of its own.
            test::drain(engine_->progress_queue);
            continue;
        }
        const std::size_t runs_before = extractions().size();
        EXPECT_EQ(run_video(*engine_, video_, 1.0, 3.0, std::nullopt, 2, 4), c.expected);
        // No new start: the saved count came from the files in the folder.
        EXPECT_EQ(extractions().size(), runs_before);
        const auto messages = test::drain(engine_->progress_queue);
        EXPECT_EQ(test::texts_of(messages, ProgressAction::log),
                  std::vector<std::string>{"clip.mp4: reusing 2 existing extracted file(s)"});
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages.back().action, ProgressAction::status);
        EXPECT_EQ(messages.back().text(), "clip.mp4: reused existing JPG files");
        EXPECT_EQ(messages[messages.size() - 2].action, ProgressAction::progress);
        // The second video of four owns the stretch from 25 to 50 percent, and reusing its stills
        // finishes that share just as an extraction would.
        EXPECT_DOUBLE_EQ(messages[messages.size() - 2].number(), 50.0);
        ASSERT_EQ(review_.sheets.size(), 1u);
        // The stills come in an order that ignores case; by plain bytes "B.jpg" would stand before
        // "a.jpg".
        EXPECT_EQ(file_names_of(review_.sheets[0].final_files), (std::vector<std::string>{"a.jpg", "B.jpg"}));
        // Reused files come without a list of shot times, so the sheet has none, but it still gets
        // the In point of 3.0 s as its start.
        EXPECT_FALSE(review_.sheets[0].selected_times.has_value());
        EXPECT_DOUBLE_EQ(review_.sheets[0].start_time, 3.0);
        ASSERT_EQ(review_.videos.size(), 1u);
        EXPECT_EQ(file_names_of(review_.videos[0].final_files), (std::vector<std::string>{"a.jpg", "B.jpg"}));
    }
}

TEST_F(PipelineWithStandIns, EffectiveDurationDrivesTheRunsProgress) {
    use_tools(
        [](const std::vector<std::string>& argv) {
            // Writes one frame and reports a position. Despite its name FFmpeg counts out_time_ms
            // in microseconds, so 15000000 is 15 s.
            test::write_frames(argv, 1);
            test::FakeRun run;
            run.stderr_text = "out_time_ms=15000000\n";
            return run;
        },
        "120.000000", "25/1");

    EXPECT_EQ(run_video(*engine_, video_, 1.0, 10.0, 70.0), 1);
    const auto statuses = test::texts_of(test::drain(engine_->progress_queue), ProgressAction::status);
    // The length shown is 70 - 10 = 60 s and not the probed 120 s, and the position is counted
    // from the In point. The still's name, by contrast, uses the time in the video: the first
    // frame lies at 10 s.
    EXPECT_EQ(statuses, (std::vector<std::string>{"clip.mp4: 00:00:15.000 / 00:01:00.000",
                                                  "clip.mp4: done on CPU, saved 1 JPG file(s)"}));
    EXPECT_EQ(file_names_in(output_folder()), std::vector<std::string>{"clip_00-00-10-000.jpg"});
}

TEST_F(PipelineWithStandIns, FramesOfAFailedGpuAttemptAreNotCountedForTheCpuRun) {
    // The GPU attempt writes five frames and fails; the CPU run writes two.
    use_tools([](const std::vector<std::string>& argv) {
        // Both attempts number their frames from the start, so without a clean-up in between, the
        // GPU's frames 3 to 5 would be left beside the CPU run's two and could pass for its
        // output.
        const bool gpu = test::has_argument(argv, "-hwaccel");
        test::write_frames(argv, gpu ? 5 : 2);
        test::FakeRun run;
        run.exit_status = gpu ? 1 : 0;
        return run;
    });
    engine_->settings.set_flag("use_gpu", true);
    EXPECT_EQ(run_video(*engine_, video_), 2);
    const auto messages = test::drain(engine_->progress_queue);
    // The five frames are removed after the retry has been announced, and the removal is logged
    // like that of any other left-over.
    EXPECT_EQ(test::texts_of(messages, ProgressAction::log),
              (std::vector<std::string>{"clip.mp4: starting with GPU decode",
                                        "clip.mp4: GPU failed, retrying on CPU",
                                        "clip.mp4: removed 5 left-over temporary frame file(s)"}));
    EXPECT_EQ(file_names_in(output_folder()),
              (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}));
}

TEST_F(PipelineWithStandIns, ALeftOverFrameThatCannotBeRemovedFailsTheVideo) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only folder on Windows still lets its files be deleted";
#else
    // The permission change below does not bind root, so the removal would succeed and the test
    // would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes from a read-only folder";
#endif
    use_tools([](const std::vector<std::string>& argv) {
        test::write_frames(argv, 1);
        return test::FakeRun{};
    });
    fs::create_directory(output_folder());
    test::write_file(output_folder() / "clip_tmp_00007.jpg", "old");
    // Read and execute let the pipeline list the folder and find the frame, but deleting a file
    // needs write permission on the folder that holds it.
    fs::permissions(output_folder(), fs::perms::owner_read | fs::perms::owner_exec);
    try {
        run_video(*engine_, video_);
        ADD_FAILURE() << "the video did not fail";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot remove 1 left-over temporary frame file(s) in " +
                                                 path_text(fs::absolute(output_folder())));
    }
    // Gives back the rights before the fixture's TempDir tries to delete the folder. It stands
    // after the catch so that it runs whether or not the video failed.
    fs::permissions(output_folder(), fs::perms::owner_all);
    EXPECT_TRUE(extractions().empty()) << "FFmpeg must not run";
}

TEST_F(PipelineWithStandIns, SuccessfulRunWithoutFramesSavesNone) {
    use_tools([](const std::vector<std::string>&) { return test::FakeRun{}; });
    // An exit status of 0 without frames counts as success: the result is 0, not a failure, and a
    // sheet is still requested with an empty list of stills.
    EXPECT_EQ(run_video(*engine_, video_), 0);
    EXPECT_EQ(milestone_statuses(test::drain(engine_->progress_queue)),
              std::vector<std::string>{"clip.mp4: done on CPU, saved 0 JPG file(s)"});
    ASSERT_EQ(review_.sheets.size(), 1u);
    EXPECT_TRUE(review_.sheets[0].final_files.empty());
}

TEST_F(PipelineWithStandIns, CancelDuringARunReturnsMinusOneAndEndsFfmpeg) {
    // Says something, then hangs like a long extraction.
    const auto hanging = [](const std::vector<std::string>&) {
        test::FakeRun run;
        run.stderr_text = "frame=1\n";
        run.hangs = true;
        return run;
    };
    for (const bool use_gpu : {false, true}) {
        SCOPED_TRACE(testing::Message() << "gpu " << use_gpu);
        use_tools(hanging);
        engine_->settings.set_flag("use_gpu", use_gpu);
        const std::size_t runs_before = extractions().size();

        // The run blocks until FFmpeg ends, and this one hangs, so it needs a thread of its own
        // while the test cancels it.
        auto result = std::async(std::launch::async, [&] { return run_video(*engine_, video_); });
        // Waits until the process really runs, so that the cancel hits a run in progress; a cancel
        // that comes before the run has its own test. The handle is kept so that its end can be
        // checked after the pipeline has returned.
        const auto process = test::wait_for_running_extraction(engine_->current_process);
        ASSERT_TRUE(process) << "the stand-in never ran";
        engine_->cancel();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), -1);
        EXPECT_FALSE(process->running());
        // A cancelled GPU attempt must not be taken for a failed one, which would start the CPU
        // retry.
        EXPECT_EQ(extractions().size() - runs_before, 1u) << "no second run after a cancel";
        const auto statuses = milestone_statuses(test::drain(engine_->progress_queue));
        const std::vector<std::string> expected =
            use_gpu ? std::vector<std::string>{"clip.mp4: starting with GPU decode"}
                    : std::vector<std::string>{};
        EXPECT_EQ(statuses, expected);
        EXPECT_TRUE(review_.sheets.empty());
    }
}

TEST_F(PipelineWithStandIns, AFilterScriptLastsAsLongAsItsRunHoweverItEnds) {
    // A 20-minute Matroska file (its timestamps are read) at 30 and 24 fps by turns: at an
    // interval of 0.1 s its position list goes to FFmpeg as a filter script.
    std::string packets = "stream,1/1000\n";
    long long ms = 0;
    for (int block = 0; block < 120; ++block) {
        // Each block has 150 frames at 30 fps and 120 at 24 fps. In whole milliseconds the first
        // follow the pattern 33, 33, 34, three frames in 100 ms, for 5 s; the others alternate 42
        // and 41, two in 83 ms, for 4.98 s. So 120 blocks of 9.98 s last 1197.6 s, close to the
        // 1200 s that the probe reports.
        for (int frame = 0; frame < 270; ++frame) {
            const long long duration = frame < 150 ? (frame % 3 == 2 ? 34 : 33) : (frame % 2 == 0 ? 42 : 41);
            packets += "packet," + std::to_string(ms) + ",N/A," + std::to_string(duration) + ",1000,__\n";
            ms += duration;
        }
    }
    const fs::path video = dir_.path() / "long.mkv";
    test::write_file(video, "");
    const fs::path folder = dir_.path() / "long - extracted images";
    enum class Ending { done, failed, cancelled };
    for (const Ending ending : {Ending::done, Ending::failed, Ending::cancelled}) {
        SCOPED_TRACE(static_cast<int>(ending));
        std::optional<std::string> script_seen;
        // Replaces the script from SetUp. FFprobe is asked two kinds of question here: one with
        // "packet=" among its arguments gets the long list, any other gets the duration and the
        // frame rate.
        fakes_.set_script([&](const std::vector<std::string>& argv) {
            test::FakeRun run;
            if (argv.at(0) == path_text(tools_.ffprobe)) {
                run.stdout_text =
                    test::has_argument_part(argv, "packet=") ? packets : test::probe_answer("1200", "30/1");
                return run;
            }
            const auto script = std::find(argv.begin(), argv.end(), "-filter_script:v");
            if (script != argv.end() && script + 1 != argv.end()) {
                // The script file is read at the moment FFmpeg starts, because it is gone once the
                // run is over. Its name is copied into the callback, and it is resolved against
                // the folder FFmpeg works in, since it may be given relative to that.
                run.on_start = [&script_seen, name = *(script + 1)](const std::vector<std::string>&) {
                    std::error_code ec;
                    const fs::path file = test::in_working_folder(path_from_utf8(name));
                    if (fs::is_regular_file(file, ec)) script_seen = test::read_file(file);
                };
            }
            run.exit_status = ending == Ending::failed ? 1 : 0;
            run.hangs = ending == Ending::cancelled;
            return run;
        });
        engine_ = std::make_unique<VidraneEngine>(tools_.ffmpeg, tools_.ffprobe);
        engine_->set_process_starter(fakes_.starter());
        engine_->settings.set_flag("use_gpu", false);
        engine_->cancel_requested = false;
        auto result = std::async(std::launch::async, [&] {
            try {
                return run_video(*engine_, video, 0.1);
            } catch (const VideoFailure&) {
                // Turns the failure into a number, so that all three endings can be compared as
                // results; -1 is already taken by a cancel.
                return -2;
            }
        });
        if (ending == Ending::cancelled) {
            ASSERT_TRUE(test::wait_for_running_extraction(engine_->current_process));
            engine_->cancel();
        }
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // The scripted FFmpeg writes no frames, so a successful run saves 0 stills.
        EXPECT_EQ(result.get(), ending == Ending::done ? 0 : ending == Ending::failed ? -2 : -1);
        ASSERT_TRUE(script_seen) << "FFmpeg found no filter script";
        // The opening of a select expression on the frame number shows that the file held the
        // position list and was complete enough to read when FFmpeg started.
        EXPECT_TRUE(script_seen->starts_with("select='if(lt(n,")) << script_seen->substr(0, 100);
        std::vector<std::string> left;
        std::error_code ec;
        // A folder that is missing also counts as empty here. The whole listing is checked, so a
        // filter script, a lock file or a temporary frame left by any of the three endings would
        // show.
        for (const auto& entry : fs::directory_iterator(folder, ec))
            left.push_back(path_text(entry.path().filename()));
        EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    }
}

TEST_F(PipelineWithStandIns, CancelBeforeTheRunEndsItAtOnce) {
    use_tools([](const std::vector<std::string>&) {
        test::FakeRun run;
        run.hangs = true;
        return run;
    });
    // The flag is set before the run and cancel() is never called, so the run has to notice the
    // flag by itself; nobody ends the hanging process for it.
    engine_->cancel_requested = true;
    auto result = std::async(std::launch::async, [&] { return run_video(*engine_, video_); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    // The process stays reachable after the run. That there is one shows that FFmpeg was started
    // despite the flag, and then ended.
    const auto process = engine_->current_process.get();
    ASSERT_TRUE(process);
    EXPECT_FALSE(process->running());
}

// A showinfo line for a frame at `seconds`, as FFmpeg logs it.
std::string showinfo_line(int n, double seconds) {
    // Frame and timestamp carry the same number, as the tests care about the time alone.
    // std::to_string writes six decimals, so 1 s becomes "pts_time:1.000000".
    return "[Parsed_showinfo_1 @ 0x5583] n:" + std::to_string(n) + " pts:" + std::to_string(n) +
           " pts_time:" + std::to_string(seconds) + " duration:1\n";
}

TEST_F(PipelineWithStandIns, FramesOfAnotherRunAreNeverTakenForThisRunsStills) {
    // A run killed before left frames, and its FFmpeg, still alive, writes more while this run
    // works. Only this run's own two frames become stills.
    use_tools([this](const std::vector<std::string>& argv) {
        // The orphans are written from inside the scripted FFmpeg, so they appear after the
        // clean-up at the start of the run. Their numbers follow the same five-digit form, and
        // their token is what tells them from this run's two frames.
        test::write_frames(argv, 2);
        for (int i = 41; i <= 43; ++i)
            test::write_file(output_folder() / ("clip_tmp_0badf00d_000" + std::to_string(i) + ".jpg"),
                             "orphan");
        return test::FakeRun{};
    });
    fs::create_directory(output_folder());
    // Two frames with a foreign token and one without any: both forms are recognised as
    // left-overs, which makes the 3 in the log line.
    for (const char* name :
         {"clip_tmp_0badf00d_00001.jpg", "clip_tmp_0badf00d_00002.jpg", "clip_tmp_00003.jpg"})
        test::write_file(output_folder() / name, "orphan");

    EXPECT_EQ(run_video(*engine_, video_), 2);
    const auto messages = test::drain(engine_->progress_queue);
    EXPECT_EQ(test::texts_of(messages, ProgressAction::log),
              std::vector<std::string>{"clip.mp4: removed 3 left-over temporary frame file(s)"});
    ASSERT_EQ(extractions().size(), 1u);
    // The pattern carries a token of this run.
    const std::string pattern = path_text(path_from_utf8(extractions()[0].back()).filename());
    // Checks the shape and not the value, since the token differs from run to run: eight
    // characters between "clip_tmp_" and the number field.
    EXPECT_EQ(pattern.size(), std::string("clip_tmp_12345678_%05d.jpg").size()) << pattern;
    EXPECT_EQ(pattern.rfind("clip_tmp_", 0), 0u) << pattern;
    EXPECT_NE(pattern.find("0badf00d"), 0u);
    // Frames 41 to 43 are neither turned into stills nor removed, as they came after the clean-up
    // and do not carry this run's token.
    EXPECT_EQ(file_names_in(output_folder()),
              (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg",
                                        "clip_tmp_0badf00d_00041.jpg", "clip_tmp_0badf00d_00042.jpg",
                                        "clip_tmp_0badf00d_00043.jpg"}));
    // The scripted frames hold "x" and the orphans "orphan", so the content shows whose frame
    // became the second still.
    EXPECT_EQ(test::read_file(output_folder() / "clip_00-00-01-000.jpg"), "x");
}

TEST_F(PipelineWithStandIns, AnUnfinishedFolderIsExtractedAgainKeepingItsStills) {
    use_tools([](const std::vector<std::string>& argv) {
        test::write_frames(argv, 3);
        return test::FakeRun{};
    });
    engine_->settings.set_flag("bypass_existing", true);
    struct Case {
        std::string sign;  // the file an earlier run left beside its one still, or none
        bool extracts;
    };
    // A lock file or a temporary frame of this video, with or without a token, marks the folder as
    // unfinished, and the switch for reuse is then overruled. The last case has no such sign, so
    // its single still is taken as the complete result.
    const std::vector<Case> cases = {
        {"clip.vidrane-lock", true},
        {"clip_tmp_00002.jpg", true},
        {"clip_tmp_a1b2c3d4_00002.jpg", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sign);
        fs::remove_all(output_folder());
        fs::create_directory(output_folder());
        test::write_file(output_folder() / "clip_00-00-00-000.jpg", "earlier run");
        if (!c.sign.empty()) test::write_file(output_folder() / c.sign, "");
        const std::size_t runs_before = extractions().size();

        const int saved = run_video(*engine_, video_);
        const auto logs = test::texts_of(test::drain(engine_->progress_queue), ProgressAction::log);
        if (!c.extracts) {
            EXPECT_EQ(saved, 1);
            EXPECT_EQ(extractions().size(), runs_before);
            EXPECT_EQ(logs, std::vector<std::string>{"clip.mp4: reusing 1 existing extracted file(s)"});
            EXPECT_EQ(file_names_in(output_folder()), std::vector<std::string>{"clip_00-00-00-000.jpg"});
            continue;
        }
        // Three are counted although the still at 0 s was already there and was not replaced: the
        // result is the full set and not the number of new files.
        EXPECT_EQ(saved, 3) << "the whole set";
        EXPECT_EQ(extractions().size(), runs_before + 1);
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs[0],
                  "clip.mp4: an earlier run did not finish in this folder, extracting again; its 1 "
                  "existing still(s) are kept");
        // The finished still is kept under the reuse rule; the sign is gone.
        EXPECT_EQ(file_names_in(output_folder()),
                  (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg",
                                            "clip_00-00-02-000.jpg"}));
        // The content proves that the finished still was kept and not written again under the same
        // name.
        EXPECT_EQ(test::read_file(output_folder() / "clip_00-00-00-000.jpg"), "earlier run");
        ASSERT_FALSE(review_.sheets.empty());
        EXPECT_EQ(file_names_of(review_.sheets.back().final_files),
                  (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg",
                                            "clip_00-00-02-000.jpg"}));
        // A rerun now takes the folder as complete.
        EXPECT_EQ(run_video(*engine_, video_), 3);
        // The second run starts no FFmpeg, as the first one removed the sign along with its own
        // lock and temporary frames.
        EXPECT_EQ(extractions().size(), runs_before + 1);
        test::drain(engine_->progress_queue);
    }
}

TEST_F(PipelineWithStandIns, ATargetAnotherRunWritesFailsAtOnceAndIsLeftAlone) {
    use_tools([](const std::vector<std::string>& argv) {
        test::write_frames(argv, 2);
        return test::FakeRun{};
    });
    fs::create_directory(output_folder());
    test::write_file(output_folder() / "clip_tmp_12345678_00001.jpg", "the other run's frame");
    // The test plays the other run by holding the lock on the folder and base name itself, which
    // puts "clip.vidrane-lock" in the folder. The result must stay alive through the loop, because
    // its lock is what keeps the folder taken.
    TargetLockResult other = try_lock_target(output_folder(), "clip");
    ASSERT_EQ(other.status, TargetLockStatus::Acquired) << other.error;
    // With either setting the lock decides first: the folder is neither reused nor extracted
    // again.
    for (const bool bypass : {false, true}) {
        SCOPED_TRACE(testing::Message() << "bypass " << bypass);
        engine_->settings.set_flag("bypass_existing", bypass);
        try {
            run_video(*engine_, video_);
            ADD_FAILURE() << "the video did not fail";
        } catch (const VideoFailure& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      "another Vidrane run is writing " + path_text(output_folder()));
        }
        test::drain(engine_->progress_queue);
        EXPECT_TRUE(extractions().empty());
        // The other run's frame is still there, so the clean-up of left-overs must not happen
        // before the lock has been obtained.
        EXPECT_EQ(file_names_in(output_folder()),
                  (std::vector<std::string>{"clip.vidrane-lock", "clip_tmp_12345678_00001.jpg"}));
    }
    // Once the other run has ended, a run replaces as always.
    engine_->settings.set_flag("bypass_existing", false);
    // Releases the lock. The frame that was left alone until now is then an ordinary left-over,
    // and the next run removes it.
    other.lock.reset();
    EXPECT_EQ(run_video(*engine_, video_), 2);
    EXPECT_EQ(file_names_in(output_folder()),
              (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}));
}

TEST_F(PipelineWithStandIns, AnEmptyPartFailsWithoutFfmpeg) {
    use_tools([](const std::vector<std::string>&) { return test::FakeRun{}; }, "8.000000", "25/1");
    struct Case {
        std::optional<double> in_sec, out_sec;
        bool probed;
        std::string expected;
    };
    // An In point exactly at the end, 8.0 of 8 s, already counts as past it, and that message also
    // wins when an Out point is set. An Out of 0 leaves a part from 0 to 0, which is empty even
    // when the length is unknown; the message then leaves the length out.
    const std::vector<Case> cases = {
        {20.0, std::nullopt, true, "In point 00:00:20.000 is past the end of the video (00:00:08.000)"},
        {8.0, std::nullopt, true, "In point 00:00:08.000 is past the end of the video (00:00:08.000)"},
        {20.0, 30.0, true, "In point 00:00:20.000 is past the end of the video (00:00:08.000)"},
        {std::nullopt, 0.0, true,
         "The part from 00:00:00.000 to 00:00:00.000 is empty (the video is 00:00:08.000 long)"},
        {std::nullopt, 0.0, false, "The part from 00:00:00.000 to 00:00:00.000 is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Takes effect without a new engine, because the scripted FFprobe reads tools_ each time
        // it is started.
        tools_.duration = c.probed ? std::optional<std::string>("8.000000") : std::nullopt;
        try {
            run_video(*engine_, video_, 1.0, c.in_sec, c.out_sec);
            ADD_FAILURE() << "the video did not fail";
        } catch (const VideoFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), c.expected);
        }
        test::drain(engine_->progress_queue);
        EXPECT_TRUE(extractions().empty());
        EXPECT_FALSE(fs::exists(output_folder())) << "no folder for a video that makes nothing";
    }
}

TEST_F(PipelineWithStandIns, ABaseNameTooLongForTheFileSystemIsShortened) {
    use_tools(
        [](const std::vector<std::string>& argv) {
            test::write_frames(argv, 2);
            return test::FakeRun{};
        },
        "10.000000", "25/1");
    engine_->settings.set_flag("frame_number_names", true);
    // A 234-byte file name: with the timecode and the frame number its stills' names would pass
    // 255 bytes.
    const std::string stem(230, 'v');
    const fs::path video = dir_.path() / path_from_utf8(stem + ".mp4");
    test::write_file(video, "");
    // The expected names are built with the pipeline's own shortening function, so the test does
    // not fix how the name is cut. It checks that it gets shorter and, further down, that the
    // finished names stay within 255 bytes.
    const std::string short_name = fit_base_name(stem);
    ASSERT_LT(short_name.size(), stem.size());
    const fs::path folder = dir_.path() / path_from_utf8(short_name + " - extracted images");
#ifdef _WIN32
    // The folder and its names fit no Windows path without the long-path prefix.
    EXPECT_THROW(run_video(*engine_, video), VideoFailure);
    EXPECT_TRUE(extractions().empty());
#else
    EXPECT_EQ(run_video(*engine_, video), 2);
    const auto messages = test::drain(engine_->progress_queue);
    EXPECT_EQ(
        test::texts_of(messages, ProgressAction::log),
        std::vector<std::string>{stem + ".mp4: name too long for the file system, its outputs are named \"" +
                                 short_name + "\""});
    // The second still lies at 1 s, which is frame 25 at the probed 25 fps. Stills and folder both
    // use the shortened base name, while the log line quotes the full one.
    EXPECT_EQ(file_names_in(folder), (std::vector<std::string>{short_name + "_00-00-00-000_f000000.jpg",
                                                               short_name + "_00-00-01-000_f000025.jpg"}));
    for (const auto& name : file_names_in(folder)) EXPECT_LE(name.size(), 255u);
#endif
}

TEST_F(PipelineWithStandIns, AStillsFolderPastThePathLimitFailsBeforeFfmpeg) {
    use_tools([](const std::vector<std::string>&) { return test::FakeRun{}; });
    engine_->settings.set_flag("global_output", true);
    fs::path deep = dir_.path();
    while (deep.native().size() < max_path_length()) deep /= path_from_utf8(std::string(100, 'd'));
    // Each component has 100 characters and is legal by itself; it is the sum that reaches the
    // limit. The path is just text so far, as the test creates none of these folders.
    engine_->settings.set_text("global_output_path", path_text(deep));
    try {
        run_video(*engine_, video_);
        ADD_FAILURE() << "the video did not fail";
    } catch (const VideoFailure& failure) {
        EXPECT_EQ(std::string(failure.what()).rfind("The stills folder is too deep for the file system", 0),
                  0u)
            << failure.what();
    }
    EXPECT_TRUE(extractions().empty());
    // Not even the first level exists, so the length is checked before any folder is made.
    EXPECT_FALSE(fs::exists(dir_.path() / path_from_utf8(std::string(100, 'd'))));
}

TEST_F(PipelineWithStandIns, CancelKeepsTheFramesItCanNameAndRemovesTheRest) {
    struct Case {
        int frames;      // written before Cancel
        int times_read;  // showinfo lines read before Cancel
        std::vector<std::string> expected;
    };
    // With four frames and four times the first three are kept. With two times read, two frames
    // can be named. A single frame is also the last one, so nothing remains. Where stills are kept
    // the lock file stays too, and marks the folder as unfinished for a later run with reuse on.
    const std::vector<Case> cases = {
        // The last frame written may be cut off by the kill.
        {4,
         4,
         {"clip.vidrane-lock", "clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg", "clip_00-00-02-000.jpg"}},
        // A frame whose time was not read cannot be named.
        {4, 2, {"clip.vidrane-lock", "clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}},
        {1, 1, {}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.times_read << " times");
        fs::remove_all(output_folder());
        use_tools(
            [&c](const std::vector<std::string>& argv) {
                test::write_frames(argv, c.frames);
                test::FakeRun run;
                // Frame i is reported at i seconds, so the kept stills are named 00-00-00-000,
                // 00-00-01-000 and so on.
                for (int i = 0; i < c.times_read; ++i) run.stderr_text += showinfo_line(i, i);
                // Its progress line, read after the others, tells the test that they were read.
                run.stderr_text += "out_time_ms=1000000\n";
                run.hangs = true;
                return run;
            },
            "10.000000", "25/1");
        engine_->settings.set_text("extract_mode", "every frame no duplicates");
        auto result = std::async(std::launch::async, [&] { return run_video(*engine_, video_); });
        bool progress_read = false;
        // Polls for up to 2000 times 5 ms, about 10 s. Cancelling without this wait could come
        // before the times were read, and the number of frames that can be named would then depend
        // on timing.
        for (int i = 0; i < 2000 && !progress_read; ++i) {
            for (const auto& text :
                 test::texts_of(test::drain(engine_->progress_queue), ProgressAction::status))
                progress_read = progress_read || text.find(" / ") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(progress_read);
        engine_->cancel();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), -1);
        test::drain(engine_->progress_queue);
        if (c.expected.empty()) {
            EXPECT_FALSE(fs::exists(output_folder())) << "the folder this run made is removed when empty";
        } else {
            EXPECT_EQ(file_names_in(output_folder()), c.expected);
        }
    }
}

// The value after `option` in an argument list.
std::string argument_after(const std::vector<std::string>& argv, const std::string& option) {
    // Gives an empty string when the option is missing or stands last. The callers below pass the
    // result to std::stoi, which throws on an empty string.
    const auto at = std::find(argv.begin(), argv.end(), option);
    return at == argv.end() || at + 1 == argv.end() ? std::string() : *(at + 1);
}

TEST_F(PipelineWithStandIns, CancelInSceneCutModeKeepsTheShotsEncodedSoFarUnderTheirOwnTimes) {
    // 40 s at 25 fps with a cut every 2 s; every cut and a frame between two cuts are raw
    // candidates. FFmpeg hangs once it has logged them all, so that the candidates more than 4 s
    // back are judged and the shots among them encoded while it runs.
    std::atomic<int> encodings{0};
    // The scripted FFmpeg has three parts to play: it lists showinfo's options when asked with
    // "-h", it encodes when "-pixel_format" describes raw input, and otherwise it is the long run
    // that writes the raw candidates. The counter is atomic because the test thread reads it while
    // the pipeline works on another.
    use_tools(
        [&encodings](const std::vector<std::string>& argv) {
            test::FakeRun run;
            if (test::has_argument(argv, "-h")) {
                run.stdout_text =
                    "showinfo AVOptions:\n   checksum          <boolean>    ..FV....... calculate\n";
                return run;
            }
            const std::string& pattern = argv.back();
            // Finds the number field in the output pattern. "%05d" is four characters long, hence
            // the field + 4 where the rest of the name is appended.
            const std::size_t field = pattern.rfind("%05d");
            if (test::has_argument(argv, "-pixel_format")) {
                // An encoding: the stills numbered as the raw frames it reads.
                const int first = std::stoi(argument_after(argv, "-start_number"));
                const int count = std::stoi(argument_after(argv, "-frames:v"));
                for (int i = first; i < first + count; ++i) {
                    char number[16];
                    std::snprintf(number, sizeof number, "%05d", i);
                    test::write_file(test::in_working_folder(path_from_utf8(
                                         pattern.substr(0, field) + number + pattern.substr(field + 4))),
                                     "still");
                }
                // Counted after the stills are written, so the waiting test never sees an encoding
                // whose files are still missing.
                ++encodings;
                return run;
            }
            run.stderr_text = "[Parsed_showinfo_10 @ 0x1] config in time_base: 1/25, frame_rate: 25/1\n";
            int candidate = 0;
            // 1000 frames at 25 fps are 40 s. The difference value jumps from 3 to 40 at frames
            // 50, 100 and so on, which makes a cut every 2 s; frame 0 opens the clip and gets no
            // jump.
            for (int i = 0; i < 1000; ++i) {
                const std::string frame =
                    "frame:" + std::to_string(i) + " pts:" + std::to_string(i) + " pts_time:0";
                run.stderr_text += "[Parsed_metadata_4 @ 0x2] " + frame +
                                   "\n[Parsed_metadata_4 @ 0x2] "
                                   "lavfi.signalstats.YAVG=100\n[Parsed_metadata_5 @ 0x3] " +
                                   frame + "\n[Parsed_metadata_5 @ 0x3] lavfi.signalstats.YDIF=" +
                                   (i % 50 == 0 && i > 0 ? "40" : "3") + "\n";
                // Every 25th frame is a candidate, 40 in all, half of them in the middle of a
                // shot. Frame 50, for example, is logged as n:2 at 2.000000 s and is also a cut,
                // while frame 25 at 1 s is not and must be turned down.
                if (i % 25 == 0) {
                    run.stderr_text += "[Parsed_showinfo_10 @ 0x1] n:" + std::to_string(candidate++) +
                                       " pts:" + std::to_string(i) + " pts_time:" + std::to_string(i / 25.0) +
                                       " fmt:yuv420p sar:1/1 s:160x120 i:P iskey:0 type:P\n"
                                       "[Parsed_showinfo_10 @ 0x1] color_range:tv color_space:bt709 "
                                       "color_primaries:bt709 color_trc:bt709\n";
                }
            }
            // The raw files are numbered from 1 while showinfo counts from 0, so the candidate
            // logged as n:2 lies in file 00003.
            for (int k = 1; k <= candidate; ++k) {
                char number[16];
                std::snprintf(number, sizeof number, "%05d", k);
                test::write_file(test::in_working_folder(path_from_utf8(pattern.substr(0, field) + number +
                                                                        pattern.substr(field + 4))),
                                 "raw");
            }
            run.stderr_text += "out_time_ms=1000000\n";
            run.hangs = true;
            return run;
        },
        "40.000000", "25/1");
    engine_->settings.set_text("extract_mode", "scene cut detector");
    engine_->settings.set_text("output_format", "png");
    auto result = std::async(std::launch::async, [&] { return run_video(*engine_, video_); });
    // Waits at most 4000 times 5 ms, about 20 s, for the first encoding; the check below then
    // tells a time-out from success.
    for (int i = 0; i < 4000 && encodings.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(encodings.load(), 0) << "no shot was encoded while FFmpeg ran";
    // The encoding's stills are renamed to their candidates' numbers once it has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    engine_->cancel();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    test::drain(engine_->progress_queue);
    // The shots at 0, 2, ..., 30 s were encoded (judged 4 s behind the newest frame, 40 s; the
    // three after them wait for a batch to fill); the last of them goes, as the last still of
    // every cancelled run does.
    std::vector<std::string> expected = {"clip.vidrane-lock"};
    // The shots from 0 to 30 s are sixteen; without the last there are fifteen, at 0 to 28 s. Each
    // name carries its shot's own time, so a still matched to the wrong candidate would show.
    for (int second = 0; second <= 28; second += 2) {
        char name[32];
        std::snprintf(name, sizeof name, "clip_00-00-%02d-000.png", second);
        expected.emplace_back(name);
    }
    EXPECT_EQ(file_names_in(output_folder()), expected);
}

TEST_F(PipelineWithStandIns, AFailedVideoLeavesNoFolderItMade) {
    // FFmpeg writes two frames before it fails, so the test also covers the removal of frames and
    // not just of an empty folder.
    use_tools([](const std::vector<std::string>& argv) {
        test::write_frames(argv, 2);
        test::FakeRun run;
        run.exit_status = 1;
        return run;
    });
    struct Case {
        bool folder_there;
        std::vector<std::string> expected;  // none: no folder
    };
    // A folder that was there before stays, with its finished still and nothing else: neither the
    // failed run's frames nor its lock file. This differs from a cancel, which keeps the frames it
    // can name.
    const std::vector<Case> cases = {{false, {}}, {true, {"clip_00-00-00-000.jpg"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "folder there " << c.folder_there);
        // The first case must start without the folder, since it is removed again only when the
        // run itself made it.
        fs::remove_all(output_folder());
        if (c.folder_there) {
            fs::create_directory(output_folder());
            test::write_file(output_folder() / "clip_00-00-00-000.jpg", "finished earlier");
        }
        EXPECT_THROW(run_video(*engine_, video_), VideoFailure);
        test::drain(engine_->progress_queue);
        if (c.folder_there) {
            EXPECT_EQ(file_names_in(output_folder()), c.expected);
        } else {
            EXPECT_FALSE(fs::exists(output_folder()));
        }
    }
}

}  // namespace
}  // namespace vidrane
