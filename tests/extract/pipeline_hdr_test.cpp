// HDR sources through the whole per-video pipeline: stills judged by their pixels against the
// ordinary clip the HDR copies were made from.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "common/path_text.h"
#include "extract/extract_command.h"
#include "extract/pipeline.h"
#include "extract/probe.h"
#include "extract/stand_in_tools.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace vidrane {
namespace {

using test::path_text;
using test::TempDir;
namespace fs = std::filesystem;

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

// 10-bit luma codes of the highlight patch: 300 and 1000 nits in PQ; HLG's 0.8 and its peak.
constexpr std::pair<int, int> PQ_HIGHLIGHT{609, 723};
constexpr std::pair<int, int> HLG_HIGHLIGHT{765, 940};

bool in_highlight_patch(int x, int y) {
    const double fx = (x + 0.5) / WIDTH, fy = (y + 0.5) / HEIGHT;
    // One pixel of margin: chroma subsampling and coding blur the patch's edges.
    const double mx = 2.0 / WIDTH, my = 2.0 / HEIGHT;
    return fx > test::HIGHLIGHT_LEFT - mx && fx < test::HIGHLIGHT_RIGHT + mx &&
           fy > test::HIGHLIGHT_TOP - my && fy < test::HIGHLIGHT_BOTTOM + my;
}

// PSNR in dB of two RGB24 pictures over the pixels outside the highlight patch.
double psnr_outside_patch(const std::string& a, const std::string& b) {
    double sum = 0.0;
    long count = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            if (in_highlight_patch(x, y)) continue;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * WIDTH + x) * 3 + c;
                const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
                sum += d * d;
                ++count;
            }
        }
    }
    if (sum == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / count));
}

// Mean of one channel over a block inside the patch half (x fractions from..to).
double mean_rgb24(const std::string& pixels, double from, double to) {
    double sum = 0.0;
    int count = 0;
    for (int y = static_cast<int>(HEIGHT * 0.12); y < static_cast<int>(HEIGHT * 0.28); ++y) {
        for (int x = static_cast<int>(WIDTH * from); x < static_cast<int>(WIDTH * to); ++x) {
            sum += static_cast<unsigned char>(pixels[(static_cast<std::size_t>(y) * WIDTH + x) * 3 + 1]);
            ++count;
        }
    }
    return sum / count;
}

// The same for a planar float picture (G, B, R planes): the green plane.
double mean_float_green(const std::string& planes, double from, double to) {
    double sum = 0.0;
    int count = 0;
    for (int y = static_cast<int>(HEIGHT * 0.12); y < static_cast<int>(HEIGHT * 0.28); ++y) {
        for (int x = static_cast<int>(WIDTH * from); x < static_cast<int>(WIDTH * to); ++x) {
            float value = 0.0f;
            std::memcpy(&value, planes.data() + (static_cast<std::size_t>(y) * WIDTH + x) * sizeof(float),
                        sizeof(float));
            sum += value;
            ++count;
        }
    }
    return sum / count;
}

class PipelineWithHdrClips : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::system_ffmpeg() || !test::system_ffprobe()) return;
        clips_ = new TempDir("vidrane-hdr-clips");
        test::make_test_clip(*clips_ / "ordinary.mp4", 2.0, 5, WIDTH, HEIGHT);
        test::make_hdr_clip(*clips_ / "ordinary.mp4", *clips_ / "pq.mp4", "smpte2084", PQ_HIGHLIGHT);
        test::make_hdr_clip(*clips_ / "ordinary.mp4", *clips_ / "hlg.mp4", "arib-std-b67", HLG_HIGHLIGHT);
        // Large enough for FFmpeg to cut zscale's work into slices, whose number changes the
        // tone-mapped picture's last bits.
        test::make_test_clip(*clips_ / "ordinary_large.mp4", 1.0, 5, 4 * WIDTH, 3 * HEIGHT);
        test::make_hdr_clip(*clips_ / "ordinary_large.mp4", *clips_ / "pq_large.mp4", "smpte2084",
                            PQ_HIGHLIGHT);
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    void SetUp() override {
        if (!clips_) GTEST_SKIP() << "ffmpeg and ffprobe are needed on the PATH";
        engine_ = std::make_unique<VidraneEngine>(test::system_ffmpeg(), test::system_ffprobe());
        engine_->settings.set_flag("use_gpu", false);
        engine_->settings.set_text("extract_mode", "interval");
    }

    // Extracts one still a second from a copy of `clip` in the given format; the stills' paths.
    std::vector<fs::path> extract(const std::string& clip, const std::string& format) {
        const fs::path copy = dir_.path() / (clip + "-" + format) / clip;
        fs::create_directories(copy.parent_path());
        fs::copy_file(*clips_ / clip, copy);
        engine_->settings.set_text("output_format", format);
        WorkerContext context = engine_->context();
        const int count =
            test::run_video(context, VideoJob{path_text(copy), 1.0, 92, std::nullopt, std::nullopt, 1, 1});
        logs_ = test::texts_of(test::drain(engine_->progress_queue), ProgressAction::log);
        std::vector<fs::path> stills;
        for (const auto& entry :
             fs::directory_iterator(copy.parent_path() / (copy.stem().string() + " - extracted images")))
            stills.push_back(entry.path());
        std::sort(stills.begin(), stills.end());
        EXPECT_EQ(count, static_cast<int>(stills.size()));
        return stills;
    }

    // Runs by hand the command the worker builds for a copy of `clip` (with the probe's colours
    // when `tone_mapped`), from its stills folder; gives the command, whose temporary stills
    // are the run's.
    test::BuiltCommand run_by_hand(const std::string& clip, std::optional<double> interval,
                                   bool tone_mapped) {
        const fs::path by_hand = dir_.path() / "by hand";
        fs::create_directories(by_hand);
        fs::copy_file(*clips_ / clip, by_hand / clip);
        WorkerContext context = engine_->context();
        const std::string video = path_text(by_hand / clip);
        const ProbeAnswers probe = probe_video(context, video);
        const test::BuiltCommand command = test::build_command(
            context,
            test::command_job(video, interval, 92, std::nullopt, std::nullopt, probe.fps,
                              tone_mapped ? std::optional<VideoColor>(probe.color) : std::nullopt),
            false);
        fs::create_directories(command.input.output_dir);
        std::vector<std::string> args(command.args.begin() + 1, command.args.end());
        args.back() = path_text(command.input.output_dir / path_from_utf8(args.back()));  // run from here
        test::run_fixture_ffmpeg(args);
        return command;
    }

    static TempDir* clips_;
    TempDir dir_;
    std::unique_ptr<VidraneEngine> engine_;
    std::vector<std::string> logs_;
};

TempDir* PipelineWithHdrClips::clips_ = nullptr;

TEST_F(PipelineWithHdrClips, OrdinaryStillsAreTheBytesOfTheCommandRunByHand) {
    const std::vector<fs::path> stills = extract("ordinary.mp4", "jpg");
    ASSERT_EQ(stills.size(), 2u);
    EXPECT_TRUE(logs_.empty());
    // The command an ordinary video gets without any look at its colours, run by hand.
    const test::BuiltCommand command = run_by_hand("ordinary.mp4", 1.0, false);
    EXPECT_EQ(test::read_file(stills[0]),
              test::read_file(command.input.output_dir /
                              ("ordinary_tmp_" + command.input.run_token + "_00001.jpg")));
    EXPECT_EQ(test::read_file(stills[1]),
              test::read_file(command.input.output_dir /
                              ("ordinary_tmp_" + command.input.run_token + "_00002.jpg")));
}

TEST_F(PipelineWithHdrClips, PqAndHlgStillsMatchTheOrdinaryPictureAndKeepHighlightsApart) {
    const std::vector<fs::path> ordinary = extract("ordinary.mp4", "jpg");
    ASSERT_EQ(ordinary.size(), 2u);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pq.mp4", "jpg"}, {"pq.mp4", "dpx"}, {"hlg.mp4", "jpg"}, {"hlg.mp4", "png"}};
    for (const auto& [clip, format] : cases) {
        {
            SCOPED_TRACE(clip + " as " + format);
            const std::vector<fs::path> stills = extract(clip, format);
            ASSERT_EQ(stills.size(), 2u);
            EXPECT_TRUE(logs_.empty());
            for (std::size_t i = 0; i < stills.size(); ++i) {
                const std::string reference = test::decode_image(ordinary[i]);
                const std::string still = test::decode_image(stills[i]);
                ASSERT_EQ(still.size(), reference.size());
                // Converted as ordinary video these come out grey and flat, at 8 to 14 dB.
                const double psnr = psnr_outside_patch(still, reference);
                EXPECT_GE(psnr, 18.0) << stills[i];  // 20.1 to 20.7 dB with FFmpeg 5.1

                // Brighter than reference white, and the brighter half still brighter: rolled
                // off, not clipped to one flat white.
                const double lower = mean_rgb24(still, 0.58, 0.72);
                const double higher = mean_rgb24(still, 0.78, 0.92);
                EXPECT_GT(lower, 200.0) << stills[i];
                EXPECT_GE(higher - lower, 5.0) << stills[i] << ": " << lower << " / " << higher;
            }
        }
    }
}

TEST_F(PipelineWithHdrClips, ExrStillsHoldLinearLightWithWhiteAtOne) {
    const std::vector<fs::path> stills = extract("pq.mp4", "exr");
    ASSERT_EQ(stills.size(), 2u);
    const std::string planes = test::decode_image(stills[0], "gbrpf32le");
    ASSERT_EQ(planes.size(), static_cast<std::size_t>(WIDTH * HEIGHT * 3 * sizeof(float)));
    // The patch's halves are 300 and 1000 nits: 3 and 10 times reference white.
    EXPECT_NEAR(mean_float_green(planes, 0.58, 0.72), 3.0, 0.3);
    EXPECT_NEAR(mean_float_green(planes, 0.78, 0.92), 10.0, 1.0);
}

TEST_F(PipelineWithHdrClips, OtherModesPickTheSameFramesAsForTheOrdinaryClip) {
    auto names_of = [](const std::vector<fs::path>& stills, const std::string& base) {
        std::vector<std::string> names;
        for (const auto& still : stills) names.push_back(path_text(still.filename()).substr(base.size()));
        return names;
    };
    for (const std::string mode : {"every frame no duplicates", "scene cut detector"}) {
        SCOPED_TRACE(mode);
        engine_->settings.set_text("extract_mode", mode);
        const std::vector<fs::path> ordinary = extract("ordinary.mp4", "png");
        const std::vector<fs::path> pq = extract("pq.mp4", "png");
        ASSERT_FALSE(ordinary.empty());
        EXPECT_EQ(names_of(pq, "pq"), names_of(ordinary, "ordinary"));
        // And they are the same pictures, tone-mapped.
        EXPECT_GE(psnr_outside_patch(test::decode_image(pq.back()), test::decode_image(ordinary.back())),
                  18.0);
        fs::remove_all(dir_.path() / ("ordinary.mp4-png"));
        fs::remove_all(dir_.path() / ("pq.mp4-png"));
    }
}

TEST_F(PipelineWithHdrClips, SceneCutStillsAreTheBytesOfTheCommandWritingStills) {
    // Scene-cut mode tone-maps the raw frames it keeps after the run; the command that writes its
    // candidates as stills tone-maps them as it decodes. Its first candidate is frame 0.
    engine_->settings.set_text("extract_mode", "scene cut detector");
    const std::vector<fs::path> shots = extract("pq_large.mp4", "png");
    ASSERT_FALSE(shots.empty());
    EXPECT_TRUE(logs_.empty());
    const test::BuiltCommand command = run_by_hand("pq_large.mp4", std::nullopt, true);
    ASSERT_FALSE(command.input.raw_shot_candidates);
    EXPECT_TRUE(test::read_file(shots.front()) ==
                test::read_file(command.input.output_dir /
                                ("pq_large_tmp_" + command.input.run_token + "_00001.png")))
        << "another picture than the command's";
}

// Scripted tools: an FFprobe that reports a PQ stream, an FFmpeg with or without zscale.
class PipelineHdrWithStandIns : public testing::Test {
protected:
    void SetUp() override {
        fakes_.set_script([this](const std::vector<std::string>& argv) {
            test::FakeRun run;
            if (argv.at(0) == path_text(ffprobe_)) {
                run.stdout_text = R"({"streams": [{"r_frame_rate": "5/1", "color_transfer": "smpte2084",
    "color_primaries": "bt2020", "color_space": "bt2020nc"}], "format": {"duration": "2.000000"}})";
            } else if (test::has_argument(argv, "-filters")) {
                ++filter_questions_;
                run.stdout_text = "Filters:\n  T.. = Timeline support\n" + filters_;
            } else {
                last_args_ = argv;
                test::write_frames(argv, 2);
            }
            return run;
        });
    }

    // An FFmpeg whose filter list holds `filters`: the questions for the list are counted and
    // the arguments of the last extraction kept.
    std::unique_ptr<VidraneEngine> engine_with_filters(const std::string& name, const std::string& filters) {
        filters_ = filters;
        auto engine = std::make_unique<VidraneEngine>(dir_.path() / name / "ffmpeg", ffprobe_);
        engine->set_process_starter(fakes_.starter());
        engine->settings.set_flag("use_gpu", false);
        engine->settings.set_text("extract_mode", "interval");
        engine->settings.set_text("output_format", "jpg");
        return engine;
    }

    int run_video(VidraneEngine& engine, const std::string& name) {
        const fs::path video = dir_.path() / name;
        test::write_file(video, "");
        WorkerContext context = engine.context();
        return test::run_video(context,
                               VideoJob{path_text(video), 1.0, 92, std::nullopt, std::nullopt, 1, 1});
    }

    // The frame selection an ordinary video of the stand-in's 5 fps gets.
    std::string ordinary_selection(VidraneEngine& engine, const std::string& name) {
        WorkerContext context = engine.context();
        return vf_of(test::build_command(context,
                                         test::command_job(path_text(dir_.path() / name), 1.0, 92,
                                                           std::nullopt, std::nullopt, 5.0),
                                         false)
                         .args);
    }

    static std::string vf_of(const std::vector<std::string>& args) {
        const auto vf = std::find(args.begin(), args.end(), "-vf");
        return vf == args.end() || vf + 1 == args.end() ? std::string() : *(vf + 1);
    }

    TempDir dir_;
    fs::path ffprobe_ = dir_.path() / "ffprobe";
    std::string filters_;
    int filter_questions_ = 0;
    std::vector<std::string> last_args_;
    test::FakeProcesses fakes_;
};

TEST_F(PipelineHdrWithStandIns, WithoutZscaleHdrGetsTheOrdinarySelectionAndTheLogSaysWhy) {
    auto engine = engine_with_filters("without zscale",
                                      " .S. tonemap           V->V       Tone map.\n"
                                      " ... scale             V->V       Scale.\n");
    for (const std::string name : {"phone.mov", "other.mov"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_video(*engine, name), 2);
        EXPECT_EQ(test::texts_of(test::drain(engine->progress_queue), ProgressAction::log),
                  std::vector<std::string>{name +
                                           ": HDR source, but this FFmpeg cannot tone-map (zscale missing)"});
        EXPECT_EQ(vf_of(last_args_), ordinary_selection(*engine, name));
    }
    // Asked once for this FFmpeg, not once per video.
    EXPECT_EQ(filter_questions_, 1);
}

TEST_F(PipelineHdrWithStandIns, WithZscaleTheSelectionIsFollowedByTheToneMap) {
    auto engine = engine_with_filters("with zscale",
                                      " .SC zscale            V->V       Apply resizing.\n"
                                      " .S. tonemap           V->V       Tone map.\n");
    for (const std::string name : {"phone.mov", "other.mov"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_video(*engine, name), 2);
        EXPECT_TRUE(test::texts_of(test::drain(engine->progress_queue), ProgressAction::log).empty());
        const std::string vf = vf_of(last_args_);
        EXPECT_EQ(vf.rfind(ordinary_selection(*engine, name) + ",zscale=tin=smpte2084:", 0), 0u) << vf;
        EXPECT_NE(vf.find("tonemap="), std::string::npos) << vf;
    }
    EXPECT_EQ(filter_questions_, 1);
}

}  // namespace
}  // namespace vidrane
