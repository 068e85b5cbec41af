// Stills of files whose frames do not sit on the grid their frame rate suggests (variable rate,
// a phone's clock, pulldown, AVI slots without frames, a reorder delay, a late start), decoded
// and compared with the frame each name claims. The truth is what a decoder shows: each
// frame's index is drawn in it, and its time is the one FFprobe gives after decoding.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/index_clips.h"
#include "extract/output_names.h"
#include "extract/pipeline.h"
#include "extract/stand_in_tools.h"
#include "extract/video_record.h"
#include "process/child_process.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace vidrane {
namespace {

using test::path_text;
using test::TempDir;
namespace fs = std::filesystem;

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 30 fps for 2 s, then 15 fps.
const std::string THIRTY_THEN_FIFTEEN = "if(lt(N\\,60)\\,N\\,60+(N-60)*2)/30/TB";

void make_clips(const fs::path& dir) {
    const auto ffmpeg = [](std::vector<std::string> args) { test::run_fixture_ffmpeg(args); };
    const std::string step = test::index_clip_source("30", 90, test::index_of_frame(), THIRTY_THEN_FIFTEEN);
    ffmpeg({"-f", "lavfi", "-i", step + ",format=yuv420p", "-vsync", "passthrough", "-c:v", "libx264", "-qp",
            "0", path_text(dir / "step.mp4")});
    ffmpeg({"-f", "lavfi", "-i", step + ",format=gray", "-vsync", "passthrough", "-c:v", "ffv1",
            path_text(dir / "step.mkv")});
    // The same frames in Matroska whose rate FFprobe gives as the average, 2700/119 (22.69).
    ffmpeg({"-i", path_text(dir / "step.mp4"), "-c", "copy", path_text(dir / "step_average.mkv")});
    // Shots of 15 frames, each showing the index of its first frame, on the same clock.
    ffmpeg({"-f", "lavfi", "-i",
            test::index_clip_source("30", 90, test::index_in_shots(15), THIRTY_THEN_FIFTEEN) + ",format=gray",
            "-vsync", "passthrough", "-c:v", "ffv1", path_text(dir / "shots.mkv")});
    // The same shots in H.264 with B-frames and a keyframe only every 40 frames, in low contrast
    // (bars at 96 and 160), so that cuts flipping few bars pass no candidate floor and their
    // frames are fetched by seeking; and the same file starting at 1.5 s.
    ffmpeg({"-f", "lavfi", "-i",
            test::index_clip_source("30", 90, test::index_in_shots(15), THIRTY_THEN_FIFTEEN) +
                ",format=yuv420p,lutyuv=y=96+val/4:u=128:v=128",
            "-vsync", "passthrough", "-c:v", "libx264", "-qp", "0", "-g", "40", "-sc_threshold", "0", "-bf",
            "2", path_text(dir / "shots.mp4")});
    ffmpeg({"-itsoffset", "1.5", "-i", path_text(dir / "shots.mp4"), "-c", "copy",
            path_text(dir / "shots_offset.mp4")});
    // A moving picture that fades to black and, slowly, up into another: no frame near the
    // cut (the first picture after the black) passes a candidate floor, and the only keyframe
    // is the first. A hard cut (to the negative) follows at 4.6 s.
    ffmpeg({"-f", "lavfi", "-i",
            "testsrc2=size=320x180:rate=25:duration=5,fade=t=out:st=1:d=0.4:enable='lt(t\\,1.8)',"
            "fade=t=in:st=1.8:d=2.5:enable='gte(t\\,1.6)',"
            "hue=H=2*PI*gte(t\\,1.6)/3,negate=enable='gte(t\\,4.6)'",
            "-c:v", "libx264", "-crf", "10", "-g", "250", "-sc_threshold", "0", "-bf", "2", "-pix_fmt",
            "yuv420p", path_text(dir / "fade.mp4")});
    // 4:4:4 pictures, which FFmpeg's scene score would take only as 4:2:0: a cut at 2 s, and
    // one shot.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i",
            "smptehdbars=size=320x180:rate=25:duration=2", "-filter_complex", "[0][1]concat=n=2:v=1:a=0",
            "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p", path_text(dir / "colour.mkv")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-c:v", "libx264", "-qp", "0",
            "-pix_fmt", "yuv444p", path_text(dir / "colour_one_shot.mkv")});
    // The cut in a transport stream, where no frame can be fetched by seeking.
    ffmpeg({"-i", path_text(dir / "colour.mkv"), "-c", "copy", path_text(dir / "colour.m2ts")});
    // 10-bit pictures, which FFmpeg's mpdecimate would compare as 8-bit ones: plain, and tagged
    // as HLG, so that they are tone-mapped.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1,format=yuv420p10le", "-c:v",
            "ffv1", path_text(dir / "deep.mkv")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1,format=yuv420p10le", "-c:v",
            "ffv1", "-color_trc", "arib-std-b67", "-color_primaries", "bt2020", "-colorspace", "bt2020nc",
            path_text(dir / "hlg.mkv")});
    // The same with each picture held for five frames, so that mpdecimate drops four of five.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=5:duration=1,fps=25,format=yuv420p10le", "-c:v",
            "ffv1", path_text(dir / "deep_held.mkv")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=5:duration=1,fps=25,format=yuv420p10le", "-c:v",
            "ffv1", "-color_trc", "arib-std-b67", "-color_primaries", "bt2020", "-colorspace", "bt2020nc",
            path_text(dir / "hlg_held.mkv")});
    // Frames one or two slots apart in no short pattern (40 s, 1,200 frames): an interval of
    // 0.07 s picks them so unevenly that the position list is too long for the command line.
    ffmpeg({"-f", "lavfi", "-i",
            test::index_clip_source("30", 1200, test::index_of_frame(),
                                    "(N+floor(N/3)+floor(N/7)+floor(N/11))/30/TB") +
                ",format=yuv420p",
            "-vsync", "passthrough", "-c:v", "libx264", "-qp", "0", path_text(dir / "uneven.mp4")});
    // Open GOPs in MP4: a keyframe every 30 frames, each with two B-frames before it that are
    // decoded after it from the GOP before; at a constant 30 fps, and on the 30-then-15 clock.
    const std::vector<std::string> open_gop = {
        "-c:v", "libx264",      "-crf",
        "12",   "-x264-params", "open-gop=1:keyint=30:min-keyint=30:scenecut=0:bframes=2:b-adapt=0"};
    std::vector<std::string> open_args = {"-f", "lavfi", "-i",
                                          test::index_clip_source("30", 90) + ",format=yuv420p"};
    open_args.insert(open_args.end(), open_gop.begin(), open_gop.end());
    open_args.push_back(path_text(dir / "open.mp4"));
    ffmpeg(open_args);
    open_args = {"-f", "lavfi", "-i", step + ",format=yuv420p", "-vsync", "passthrough"};
    open_args.insert(open_args.end(), open_gop.begin(), open_gop.end());
    open_args.push_back(path_text(dir / "open_step.mp4"));
    ffmpeg(open_args);
    // The same with the first keyframe gone (a recording cut in the middle of a GOP): a decoder
    // shows nothing before the keyframe at 1.0 s, index 30. In Matroska, whose copy starts at the
    // keyframe, the two B-frames before it stay listed, 67 and 33 ms before the file's start.
    ffmpeg({"-i", path_text(dir / "open.mp4"), "-c", "copy", "-bsf:v", "filter_units=remove_types=5",
            path_text(dir / "cut.mp4")});
    ffmpeg({"-i", path_text(dir / "cut.mp4"), "-c", "copy", path_text(dir / "cut.mkv")});
    ffmpeg({"-i", path_text(dir / "open_step.mp4"), "-c", "copy", "-bsf:v", "filter_units=remove_types=5",
            path_text(dir / "cut_step.mp4")});
    // A phone's 90 kHz clock with a few milliseconds of jitter.
    ffmpeg({"-f", "lavfi", "-i",
            test::index_clip_source("30", 90) +
                ",settb=1/90000,setpts='(N/30+0.004*sin(N*1.7))/TB',format=yuv420p",
            "-vsync", "passthrough", "-enc_time_base", "1/90000", "-c:v", "libx264", "-qp", "0",
            "-video_track_timescale", "90000", path_text(dir / "phone.mp4")});
    // Webcam-style AVI: three frames, then four index slots without a frame, and again.
    ffmpeg({"-f", "lavfi", "-i",
            test::index_clip_source("30", 90, test::index_of_frame(), "N+floor(N/3)*4") + ",format=yuvj420p",
            "-vsync", "passthrough", "-enc_time_base", "1/30", "-c:v", "mjpeg", "-q:v", "2",
            path_text(dir / "gaps.avi")});
    // AVI with B-frames: the decoder shows the first frame one slot late (at 1/30 s).
    ffmpeg({"-f", "lavfi", "-i", test::index_clip_source("30", 90) + ",format=yuv420p", "-c:v", "mpeg4",
            "-bf", "1", "-q:v", "2", path_text(dir / "delay.avi")});
    // First frame at 1.5 s of the file, behind an empty edit.
    ffmpeg({"-f", "lavfi", "-i", test::index_clip_source("30", 90) + ",format=yuv420p", "-c:v", "libx264",
            "-qp", "0", path_text(dir / "plain.mp4")});
    ffmpeg({"-itsoffset", "1.5", "-i", path_text(dir / "plain.mp4"), "-c", "copy",
            path_text(dir / "offset.mp4")});
    // Soft 2:3 pulldown from Debian's x264 program.
    const auto y4m = dir / "film.y4m";
    ffmpeg({"-f", "lavfi", "-i", test::index_clip_source("24000/1001", 48) + ",format=yuv420p", "-f",
            "yuv4mpegpipe", path_text(y4m)});
    const CapturedRun x264 =
        run_and_capture({path_text(*test::system_x264()), "--quiet", "--qp", "0", "--pulldown", "32", "--fps",
                         "24000/1001", "-o", path_text(dir / "pulldown.mkv"), path_text(y4m)});
    if (x264.exit_code != 0) throw std::runtime_error("x264 failed: " + x264.err);
}

// Each frame's time on the player's clock, as FFprobe gives it after decoding.
std::vector<double> decoded_times(const fs::path& clip) {
    const CapturedRun run = run_and_capture(
        {path_text(*test::system_ffprobe()), "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=best_effort_timestamp_time:format=start_time", "-of", "csv=p=0", path_text(clip)});
    std::vector<double> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // A frame with side data gets empty fields after its time ("0.000000,").
        const std::string_view field = trim_whitespace(std::string_view(line).substr(0, line.find(',')));
        if (const auto value = read_decimal_number(field)) {
            values.push_back(*value);
        } else if (field == "N/A" && values.size() >= 2) {
            // The frame a delayed decoder gives out at the end has no time of its own: FFmpeg
            // places it one frame after the one before.
            values.push_back(2.0 * values.back() - values[values.size() - 2]);
        }
    }
    if (values.empty()) throw std::runtime_error("no frames in " + path_text(clip));
    const double start = values.back();  // the format's start comes last
    values.pop_back();
    for (double& value : values) value -= start;
    return values;
}

class TimingContent : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::system_ffmpeg() || !test::system_ffprobe() || !test::system_x264()) return;
        clips_ = new TempDir("vidrane-timing-clips");
        make_clips(clips_->path());
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    void SetUp() override {
        if (!clips_) GTEST_SKIP() << "ffmpeg, ffprobe and x264 are needed on the PATH";
        engine_ = std::make_unique<VidraneEngine>(test::system_ffmpeg(), test::system_ffprobe());
        engine_->set_review_outputs(&review_);
        engine_->settings.set_flag("use_gpu", false);
        engine_->settings.set_flag("timecode_names", true);
        engine_->settings.set_flag("frame_number_names", true);
        engine_->settings.set_text("output_format", "png");
        engine_->settings.set_flag("global_output", true);
    }

    std::vector<fs::path> extract(const std::string& clip, const std::string& mode,
                                  std::optional<double> interval, std::optional<double> in_sec = std::nullopt,
                                  std::optional<double> out_sec = std::nullopt,
                                  SeekChoice seek_choice = SeekChoice::Automatic) {
        const fs::path target = dir_.path() / ("run" + std::to_string(++runs_));
        fs::create_directory(target);
        engine_->settings.set_text("global_output_path", path_text(target));
        engine_->settings.set_text("extract_mode", mode);
        WorkerContext context = engine_->context();
        context.ffmpeg_lines = true;
        context.seek_choice = seek_choice;
        const auto record = std::make_shared<VideoRecord>();
        const int saved = test::run_video(
            context, VideoJob{path_text(clips_->path() / clip), interval, 92, in_sec, out_sec, 1, 1, record});
        if (const auto made = record->finished().stills) seen_.push_back(*made);
        const fs::path folder = target / path_from_utf8(file_stem_text(clip) + " - extracted images");
        std::vector<fs::path> stills;
        for (const auto& entry : fs::directory_iterator(folder)) stills.push_back(entry.path());
        std::sort(stills.begin(), stills.end());
        EXPECT_EQ(saved, static_cast<int>(stills.size()));
        return stills;
    }

    // Every name carries the position of the frame the still holds.
    static void expect_numbers_are_positions(const std::vector<fs::path>& stills,
                                             const std::vector<long long>& held) {
        ASSERT_EQ(held.size(), stills.size());
        for (std::size_t i = 0; i < stills.size(); ++i) {
            SCOPED_TRACE(path_text(stills[i].filename()));
            EXPECT_EQ(test::frame_number_in_name(stills[i]), std::optional<long long>(held[i]));
        }
    }

    // FFmpeg's lines posted since the last call; the other events posted meanwhile go too.
    std::vector<std::string> take_ffmpeg_lines() {
        std::vector<std::string> lines;
        for (const BatchEvent& event : engine_->progress_queue.take_all()) {
            if (const auto* line = std::get_if<FfmpegLine>(&event)) lines.push_back(line->text);
        }
        return lines;
    }

    static TempDir* clips_;
    TempDir dir_;
    int runs_ = 0;
    test::RecordingReview review_;
    std::vector<VideoStills> seen_;  // what each extraction's stills were
    std::unique_ptr<VidraneEngine> engine_;
};

TempDir* TimingContent::clips_ = nullptr;

const std::vector<std::string> ALL_CLIPS = {"step.mp4",     "step.mkv", "step_average.mkv", "phone.mp4",
                                            "pulldown.mkv", "gaps.avi", "delay.avi",        "offset.mp4"};

// The frame nearest each step t = S + k * interval (t < Out), an exact tie to the even one;
// none past the middle of the last frame; a frame once, under its first step.
std::vector<std::pair<double, long long>> nearest_frames(const std::vector<double>& times,
                                                         double last_duration, double start, double interval,
                                                         std::optional<double> out) {
    std::vector<std::pair<double, long long>> stills;
    for (long long k = 0;; ++k) {
        const double t = start + static_cast<double>(k) * interval;
        if ((out && t >= *out) || t > times.back() + last_duration / 2.0) break;
        long long best = 0;
        for (long long j = 1; j < static_cast<long long>(times.size()); ++j) {
            const double d = std::abs(times[static_cast<std::size_t>(j)] - t);
            const double b = std::abs(times[static_cast<std::size_t>(best)] - t);
            if (d < b - 1e-9 || (std::abs(d - b) <= 1e-9 && j % 2 == 0)) best = j;
        }
        if (!stills.empty() && stills.back().second >= best) continue;
        stills.push_back({t, best});
    }
    return stills;
}

// An interval run over a part of one clip.
struct IntervalCase {
    std::string clip;
    double interval;
    std::optional<double> in_sec, out_sec;

    std::string text() const {
        return clip + " every " + testing::PrintToString(interval) + " s, in " +
               testing::PrintToString(in_sec.value_or(-1)) + " out " +
               testing::PrintToString(out_sec.value_or(-1));
    }
};

std::vector<IntervalCase> every_clip_at_half_a_second() {
    std::vector<IntervalCase> cases;
    for (const std::string& clip : ALL_CLIPS) cases.push_back({clip, 0.5, std::nullopt, std::nullopt});
    return cases;
}

TEST_F(TimingContent, IntervalStillsHoldTheFrameNearestTheirStepAmongFramesThatExist) {
    std::vector<IntervalCase> cases = every_clip_at_half_a_second();
    cases.push_back({"gaps.avi", 0.2, std::nullopt, std::nullopt});
    cases.push_back({"step.mp4", 0.5, 1.9, 3.4});
    cases.push_back({"step.mkv", 0.3, 1.0, std::nullopt});
    cases.push_back({"phone.mp4", 0.25, 0.5, 2.0});
    cases.push_back({"uneven.mp4", 0.07, std::nullopt, std::nullopt});
    // The frame nearest In is a B-frame before a keyframe (see EveryFrameInAndOut...).
    cases.push_back({"open.mp4", 1.0, 0.98, std::nullopt});
    cases.push_back({"open.mp4", 0.5, 1.95, 2.9});
    cases.push_back({"open_step.mp4", 0.5, 0.95, 3.5});
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(c.text());
        const std::vector<double> times = decoded_times(clips_->path() / c.clip);
        const double last_duration = times.size() > 1 ? times.back() - times[times.size() - 2] : 0.0;
        const auto expected =
            nearest_frames(times, last_duration, c.in_sec.value_or(0.0), c.interval, c.out_sec);
        const auto stills = extract(c.clip, "interval", c.interval, c.in_sec, c.out_sec);
        const auto held = test::decode_still_indices(stills);
        std::vector<long long> expected_frames;
        for (const auto& [step, frame] : expected) expected_frames.push_back(frame);
        EXPECT_EQ(held, expected_frames);
        expect_numbers_are_positions(stills, held);
        if (stills.size() != expected.size()) continue;
        for (std::size_t i = 0; i < stills.size(); ++i) {
            SCOPED_TRACE(path_text(stills[i].filename()));
            EXPECT_EQ(seconds_to_filename_tc(expected[i].first),
                      seconds_to_filename_tc(test::timecode_in_name(stills[i]).value_or(-1.0)));
        }
    }
}

TEST_F(TimingContent, SeekingToTheReadFrameStartsWritesTheSingleRunsStills) {
    std::vector<IntervalCase> cases = every_clip_at_half_a_second();
    cases.push_back({"step.mp4", 0.3, 1.9, 3.4});
    cases.push_back({"step.mkv", 0.7, 1.0, std::nullopt});
    cases.push_back({"phone.mp4", 0.25, 0.5, 2.0});
    cases.push_back({"pulldown.mkv", 0.1, std::nullopt, 1.0});
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(c.text());
        const auto single = extract(c.clip, "interval", c.interval, c.in_sec, c.out_sec, SeekChoice::Never);
        test::drain(engine_->progress_queue);
        const auto seeking = extract(c.clip, "interval", c.interval, c.in_sec, c.out_sec, SeekChoice::Always);
        const auto statuses = test::texts_of(test::drain(engine_->progress_queue), ProgressAction::status);
        ASSERT_FALSE(single.empty());
        ASSERT_EQ(seeking.size(), single.size());
        for (std::size_t i = 0; i < single.size(); ++i) {
            SCOPED_TRACE(path_text(single[i].filename()));
            EXPECT_EQ(path_text(seeking[i].filename()), path_text(single[i].filename()));
            EXPECT_TRUE(file_bytes(seeking[i]) == file_bytes(single[i])) << "the files differ";
        }
        const auto held = test::decode_still_indices(seeking);
        expect_numbers_are_positions(seeking, held);
        // AVI stays with the single run: a seek point between two of its frames rounds onto a slot.
        const bool avi = c.clip.ends_with(".avi");
        const std::string last =
            c.clip + ": still " + std::to_string(single.size()) + " of " + std::to_string(single.size());
        EXPECT_EQ(std::find(statuses.begin(), statuses.end(), last) != statuses.end(), !avi)
            << testing::PrintToString(statuses);
    }
}

TEST_F(TimingContent, EveryFrameStillsAreNamedByTheirOwnTimeAndPosition) {
    for (const std::string& clip : ALL_CLIPS) {
        SCOPED_TRACE(clip);
        const std::vector<double> times = decoded_times(clips_->path() / clip);
        const auto stills = extract(clip, "every frame no duplicates", std::nullopt);
        const auto held = test::decode_still_indices(stills);
        std::vector<long long> all(times.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<long long>(i);
        EXPECT_EQ(held, all) << "every frame, none dropped";
        expect_numbers_are_positions(stills, held);
        for (std::size_t i = 0; i < stills.size() && i < held.size(); ++i) {
            SCOPED_TRACE(path_text(stills[i].filename()));
            EXPECT_NEAR(test::timecode_in_name(stills[i]).value_or(-1.0),
                        times[static_cast<std::size_t>(held[i])], 0.0011);
        }
    }
}

TEST_F(TimingContent, EveryFrameInAndOutKeepTheFramesStartingInsideThePart) {
    struct PartCase {
        std::string clip;
        std::optional<double> in_sec, out_sec;
    };
    std::vector<PartCase> cases = {
        {"step.mkv", 1.5, 3.0},
        // Frame 61 starts at 2.067 s, just before Out; by the guessed rate it would be frame
        // round(2.067 × 22.69) = 47, not below 2.07 × 22.69 = 46.97, and cut.
        {"step_average.mkv", std::nullopt, 2.07},
        // Frame 62 starts at 2.133 s, just after Out; round(2.133 × 22.69) = 48 is below 48.33.
        {"step_average.mkv", std::nullopt, 2.13},
        // Frame 59 at 1.967 s is the first one at or after In.
        {"step_average.mkv", 1.95, 2.13},
    };
    for (const std::string& clip : ALL_CLIPS) cases.push_back({clip, 0.9, 2.5});
    // In points in the two frames before a keyframe, whose B-frames a seek to that keyframe
    // cannot decode.
    for (const double in : {0.94, 0.95, 0.98, 1.9, 1.95}) cases.push_back({"open.mp4", in, std::nullopt});
    for (const double in : {0.94, 0.95, 0.98, 1.95, 3.9})
        cases.push_back({"open_step.mp4", in, std::nullopt});
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.clip + " in " + testing::PrintToString(c.in_sec.value_or(-1)) + " out " +
                     testing::PrintToString(c.out_sec.value_or(-1)));
        const std::vector<double> times = decoded_times(clips_->path() / c.clip);
        const auto stills = extract(c.clip, "every frame no duplicates", std::nullopt, c.in_sec, c.out_sec);
        const auto held = test::decode_still_indices(stills);
        std::vector<long long> inside;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i] >= c.in_sec.value_or(0.0) - 1e-6 && (!c.out_sec || times[i] < *c.out_sec - 1e-6))
                inside.push_back(static_cast<long long>(i));
        }
        EXPECT_EQ(held, inside);
        expect_numbers_are_positions(stills, held);
        for (std::size_t i = 0; i < stills.size() && i < held.size(); ++i) {
            SCOPED_TRACE(path_text(stills[i].filename()));
            EXPECT_NEAR(test::timecode_in_name(stills[i]).value_or(-1.0),
                        times[static_cast<std::size_t>(held[i])], 0.0011);
        }
    }
}

TEST_F(TimingContent, FramesADecoderCannotShowAreNotCounted) {
    struct Case {
        std::string clip;
        std::string mode;
        std::optional<double> interval, in_sec, out_sec;
    };
    std::vector<Case> cases;
    for (const std::string clip : {"cut.mkv", "cut_step.mp4"}) {
        cases.push_back({clip, "interval", 0.5, std::nullopt, std::nullopt});
        cases.push_back({clip, "interval", 0.3, 1.2, 2.5});
        cases.push_back({clip, "every frame no duplicates", std::nullopt, std::nullopt, std::nullopt});
        cases.push_back({clip, "every frame no duplicates", std::nullopt, 1.5, 2.5});
    }
    // Every frame shows its index in the whole clip; the decoder's first one is index 30.
    constexpr long long FIRST_SHOWN = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip + " " + c.mode + " in " + testing::PrintToString(c.in_sec.value_or(-1)));
        const std::vector<double> times = decoded_times(clips_->path() / c.clip);
        const auto stills = extract(c.clip, c.mode, c.interval, c.in_sec, c.out_sec);
        const auto held = test::decode_still_indices(stills);
        std::vector<long long> expected;
        std::vector<double> expected_times;
        if (c.interval) {
            const double last = times.back() - times[times.size() - 2];
            for (const auto& [step, frame] :
                 nearest_frames(times, last, c.in_sec.value_or(0.0), *c.interval, c.out_sec)) {
                expected.push_back(frame);
                expected_times.push_back(step);
            }
        } else {
            for (std::size_t i = 0; i < times.size(); ++i) {
                if (times[i] >= c.in_sec.value_or(-1.0) - 1e-6 &&
                    (!c.out_sec || times[i] < *c.out_sec - 1e-6)) {
                    expected.push_back(static_cast<long long>(i));
                    expected_times.push_back(times[i]);
                }
            }
        }
        ASSERT_EQ(held.size(), expected.size());
        for (std::size_t i = 0; i < stills.size(); ++i) {
            SCOPED_TRACE(path_text(stills[i].filename()));
            EXPECT_EQ(held[i], expected[i] + FIRST_SHOWN);
            EXPECT_EQ(test::frame_number_in_name(stills[i]), std::optional<long long>(expected[i]));
            EXPECT_EQ(seconds_to_filename_tc(test::timecode_in_name(stills[i]).value_or(-1.0)),
                      seconds_to_filename_tc(expected_times[i]));
        }
    }
}

TEST_F(TimingContent, SceneCutsAndTheSceneListEndUseTheTrueFrames) {
    engine_->settings.set_text("scene_threshold", "high");
    const auto stills = extract("shots.mkv", "scene cut detector", std::nullopt);
    const auto held = test::decode_still_indices(stills);
    EXPECT_EQ(held, (std::vector<long long>{0, 15, 30, 45, 60, 75}));
    expect_numbers_are_positions(stills, held);
    ASSERT_EQ(seen_.size(), 1u);
    // 90 frames; the last starts at 3.933 s and lasts what the container says of it.
    EXPECT_EQ(seen_[0].end_frame, std::optional<long long>(90));
    ASSERT_TRUE(seen_[0].end_time);
    EXPECT_GT(*seen_[0].end_time, 3.94);
    EXPECT_LE(*seen_[0].end_time, 4.0 + 1e-9);
}

TEST_F(TimingContent, SceneCutsInAPartStartAtItsFirstFrameAndEndBeforeOut) {
    engine_->settings.set_text("scene_threshold", "high");
    struct Case {
        std::string clip;
        double in_sec;
        std::optional<double> out_sec;
    };
    // B-frames before a keyframe at 1.0 s (frame 30), on a constant and on a variable rate; in
    // step_average.mkv frame 61 starts at 2.067 s, just before Out, and 62 at 2.133 s.
    const std::vector<Case> cases = {{"open.mp4", 0.95, std::nullopt},      {"open.mp4", 0.94, 2.5},
                                     {"open_step.mp4", 0.95, std::nullopt}, {"step_average.mkv", 1.95, 2.07},
                                     {"step_average.mkv", 0.5, 2.13},       {"phone.mp4", 0.9, 2.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip + " in " + testing::PrintToString(c.in_sec));
        const std::vector<double> times = decoded_times(clips_->path() / c.clip);
        long long first = 0;
        while (times[static_cast<std::size_t>(first)] < c.in_sec - 1e-6) ++first;
        const auto stills = extract(c.clip, "scene cut detector", std::nullopt, c.in_sec, c.out_sec);
        const auto held = test::decode_still_indices(stills);
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held.front(), first) << "the part's first frame opens its first shot";
        for (const long long frame : held) {
            if (c.out_sec) {
                EXPECT_LT(times[static_cast<std::size_t>(frame)], *c.out_sec - 1e-6) << frame;
            }
        }
        expect_numbers_are_positions(stills, held);
    }
}

TEST_F(TimingContent, LowContrastCutsWithFarKeyframesAreStillTheCutsOwnFrames) {
    engine_->settings.set_text("scene_threshold", "high");
    for (const std::string clip : {"shots.mp4", "shots_offset.mp4"}) {
        SCOPED_TRACE(clip);
        const auto stills = extract(clip, "scene cut detector", std::nullopt);
        const auto held = test::decode_still_indices(stills);
        EXPECT_EQ(held, (std::vector<long long>{0, 15, 30, 45, 60, 75}));
        expect_numbers_are_positions(stills, held);
        EXPECT_FALSE(fs::exists(stills.front().parent_path() / "shots_tmp_00001.raw"));
    }
}

TEST_F(TimingContent, AFadesCutWithoutACandidateNearIsFetchedAsItsOwnFrame) {
    engine_->settings.set_text("scene_threshold", "high");
    take_ffmpeg_lines();
    const auto stills = extract("fade.mp4", "scene cut detector", std::nullopt);
    const std::vector<std::string> lines = take_ffmpeg_lines();
    ASSERT_EQ(stills.size(), 3u);
    EXPECT_EQ(test::frame_number_in_name(stills[2]), std::optional<long long>(115));
    // Each seek logs the first frame it decodes through a "showinfo" of its own.
    const auto fetched = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[Parsed_showinfo_0 @") && line.find(" n:   0 ") != std::string::npos;
    });
    EXPECT_EQ(fetched, 1) << "the fade's cut was not fetched by seeking";
    // The cut is the first frame with a picture after the black (1.8 s, frame 45 or just
    // after), and the still holds that very frame, as FFmpeg decodes it from the start.
    const std::optional<long long> cut = test::frame_number_in_name(stills[1]);
    ASSERT_TRUE(cut);
    EXPECT_GE(*cut, 45);
    EXPECT_LE(*cut, 48);
    const fs::path by_hand = dir_.path() / "by_hand.png";
    test::run_fixture_ffmpeg({"-i", path_text(clips_->path() / "fade.mp4"), "-vf",
                              "select=eq(n\\," + std::to_string(*cut) + ")", "-vsync", "passthrough",
                              "-frames:v", "1", "-pix_fmt", "rgb24", "-compression_level", "6",
                              path_text(by_hand)});
    EXPECT_EQ(file_bytes(stills[1]), file_bytes(by_hand));
    EXPECT_TRUE(
        std::none_of(fs::directory_iterator(stills[1].parent_path()), fs::directory_iterator(),
                     [](const fs::directory_entry& entry) { return entry.path().extension() == ".raw"; }))
        << "raw candidates were left behind";
    // The fetched still was written after the cut at 4.6 s, yet the contact sheet gives every
    // still, in name order, its own time.
    ASSERT_FALSE(review_.sheets.empty());
    const ContactSheetRequest& sheet = review_.sheets.back();
    ASSERT_TRUE(sheet.selected_times);
    ASSERT_EQ(sheet.final_files.size(), stills.size());
    ASSERT_EQ(sheet.selected_times->size(), stills.size());
    for (std::size_t i = 0; i < stills.size(); ++i) {
        SCOPED_TRACE(path_text(sheet.final_files[i].filename()));
        const std::optional<double> named = test::timecode_in_name(sheet.final_files[i]);
        ASSERT_TRUE(named);
        EXPECT_NEAR(sheet.start_time + (*sheet.selected_times)[i], *named, 0.0015);
    }
}

TEST_F(TimingContent, SceneCutStillsOfA444PictureKeepEveryColourSample) {
    const std::vector<std::pair<std::string, std::vector<long long>>> clips = {
        {"colour.mkv", {0, 50}}, {"colour_one_shot.mkv", {0}}, {"colour.m2ts", {0, 50}}};
    for (const auto& [clip, frames] : clips) {
        SCOPED_TRACE(clip);
        const auto stills = extract(clip, "scene cut detector", std::nullopt);
        const std::vector<std::string> logs =
            test::texts_of(test::drain(engine_->progress_queue), ProgressAction::log);
        EXPECT_TRUE(std::none_of(logs.begin(), logs.end(), [](const std::string& line) {
            return line.find("running again") != std::string::npos;
        })) << "the raw candidates were given up";
        ASSERT_EQ(stills.size(), frames.size());
        for (std::size_t i = 0; i < stills.size(); ++i) {
            EXPECT_EQ(test::frame_number_in_name(stills[i]), std::optional<long long>(frames[i]));
            const fs::path by_hand = dir_.path() / ("by_hand_" + std::to_string(frames[i]) + ".png");
            test::run_fixture_ffmpeg({"-y", "-i", path_text(clips_->path() / clip), "-vf",
                                      "select=eq(n\\," + std::to_string(frames[i]) + ")", "-vsync",
                                      "passthrough", "-frames:v", "1", "-pix_fmt", "rgb24",
                                      "-compression_level", "6", path_text(by_hand)});
            EXPECT_EQ(file_bytes(stills[i]), file_bytes(by_hand)) << "not the frame as FFmpeg decodes it";
        }
    }
}

TEST_F(TimingContent, EveryFrameStillsOfADeepOrHdrPictureAreTheOnesTheOtherModesWrite) {
    for (const std::string clip : {"deep.mkv", "hlg.mkv"}) {
        SCOPED_TRACE(clip);
        const auto every = extract(clip, "every frame no duplicates", std::nullopt);
        ASSERT_EQ(every.size(), 25u) << "each frame of testsrc2 differs from the one before";
        const auto stepped = extract(clip, "interval", 0.2);
        ASSERT_EQ(stepped.size(), 5u);
        for (const fs::path& still : stepped) {
            SCOPED_TRACE(path_text(still.filename()));
            const auto same = std::find_if(every.begin(), every.end(), [&](const fs::path& other) {
                return other.filename() == still.filename();
            });
            ASSERT_NE(same, every.end());
            EXPECT_TRUE(file_bytes(*same) == file_bytes(still)) << "not the frame as interval mode writes it";
        }
    }
    // And as FFmpeg itself writes it.
    const fs::path by_hand = dir_.path() / "deep_by_hand.png";
    test::run_fixture_ffmpeg({"-y", "-i", path_text(clips_->path() / "deep.mkv"), "-vf", "select=eq(n\\,7)",
                              "-vsync", "passthrough", "-frames:v", "1", "-pix_fmt", "rgb24",
                              "-compression_level", "6", path_text(by_hand)});
    const auto every = extract("deep.mkv", "every frame no duplicates", std::nullopt);
    ASSERT_EQ(every.size(), 25u);
    EXPECT_EQ(test::frame_number_in_name(every[7]), std::optional<long long>(7));
    EXPECT_TRUE(file_bytes(every[7]) == file_bytes(by_hand)) << "not the frame as FFmpeg decodes it";
}

TEST_F(TimingContent, EveryFrameExrStillsOfADeepOrHdrPictureKeepItsPrecision) {
    // mpdecimate compares 8-bit pictures only; EXR stills must not be made from that copy.
    engine_->settings.set_text("output_format", "exr");
    for (const std::string clip : {"deep_held.mkv", "hlg_held.mkv"}) {
        SCOPED_TRACE(clip);
        const auto every = extract(clip, "every frame no duplicates", std::nullopt);
        const auto stepped = extract(clip, "interval", 0.2);
        ASSERT_EQ(stepped.size(), 5u);
        ASSERT_EQ(every.size(), 5u) << "each picture once, its repeats dropped";
        for (std::size_t k = 0; k < every.size(); ++k) {
            SCOPED_TRACE(path_text(stepped[k].filename()));
            EXPECT_EQ(every[k].filename(), stepped[k].filename());
            EXPECT_TRUE(file_bytes(every[k]) == file_bytes(stepped[k]))
                << "not the frame as interval mode writes it";
        }
    }
    // Nothing of the dropped frames stays behind.
    const auto every = extract("deep_held.mkv", "every frame no duplicates", std::nullopt);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(every.front().parent_path().parent_path())) {
        if (entry.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, 5u);
}

TEST_F(TimingContent, AVideoThatStartsLateEndsAtItsOwnEnd) {
    const auto stills = extract("offset.mp4", "interval", 0.5);
    const auto held = test::decode_still_indices(stills);
    EXPECT_EQ(held, (std::vector<long long>{0, 15, 30, 45, 60, 75}));
    expect_numbers_are_positions(stills, held);
    ASSERT_EQ(seen_.size(), 1u);
    ASSERT_TRUE(seen_[0].end_time);
    EXPECT_NEAR(*seen_[0].end_time, 3.0, 1e-6) << "the stream's 3 s, not the container's 4.5 s";
}

}  // namespace
}  // namespace vidrane
