// Each still is decoded and compared with the frame its name claims, on index-coded clips.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/frame_time.h"
#include "extract/index_clips.h"
#include "extract/output_names.h"
#include "extract/pipeline.h"
#include "extract/stand_in_tools.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace vidrane {
namespace {

using test::path_text;
using test::TempDir;
namespace fs = std::filesystem;

struct ClipSpec {
    std::string file;
    std::string rate;
    double fps;
    int frames;
    std::string index;
    std::string retime = "";
};

// Shared clips, made once: the key names the clip in the cases below.
const std::map<std::string, ClipSpec>& clip_specs() {
    static const std::map<std::string, ClipSpec> specs = {
        {"29.97", {"ntsc.mkv", "30000/1001", 30000.0 / 1001.0, 600, test::index_of_frame()}},
        {"23.976", {"film.mkv", "24000/1001", 24000.0 / 1001.0, 300, test::index_of_frame()}},
        {"25", {"pal.mkv", "25", 25.0, 100, test::index_of_frame()}},
        // Frames 25 to 74 (two seconds) repeat frame 25.
        {"25 still", {"still.mkv", "25", 25.0, 100, test::index_with_still_stretch(25, 74)}},
        {"25 shots", {"shots.mkv", "25", 25.0, 100, test::index_in_shots(25)}},
        {"25 m2ts", {"camcorder.m2ts", "25", 25.0, 100, test::index_of_frame()}},
        // Frame 0 at 0 s, frames 1 to 5 from 10,000 s on, where FFmpeg's printed frame times
        // have only 0.1 s steps.
        {"25 late", {"late.mkv", "25", 25.0, 6, test::index_of_frame(), "PTS+gte(N\\,1)*10000/TB"}},
    };
    return specs;
}

class StillContent : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::system_ffmpeg() || !test::system_ffprobe()) return;
        clips_ = new TempDir("vidrane-index-clips");
        for (const auto& [key, spec] : clip_specs())
            test::make_index_clip(*clips_ / spec.file, spec.rate, spec.frames, spec.index, spec.retime);
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    void SetUp() override {
        if (!clips_) GTEST_SKIP() << "ffmpeg and ffprobe are needed on the PATH";
        engine_ = std::make_unique<VidraneEngine>(test::system_ffmpeg(), test::system_ffprobe());
        engine_->set_review_outputs(&review_);
        engine_->settings.set_flag("use_gpu", false);
        engine_->settings.set_flag("timecode_names", true);
        engine_->settings.set_flag("frame_number_names", true);
        engine_->settings.set_text("output_format", "png");
        engine_->settings.set_flag("global_output", true);
    }

    // Runs one video into a folder of its own and gives its stills in name order.
    std::vector<fs::path> extract(const std::string& clip, const std::string& mode,
                                  std::optional<double> interval, std::optional<double> in_sec,
                                  std::optional<double> out_sec) {
        const fs::path target = dir_.path() / ("run" + std::to_string(++runs_));
        fs::create_directory(target);
        engine_->settings.set_text("global_output_path", path_text(target));
        engine_->settings.set_text("extract_mode", mode);
        review_.sheets.clear();
        WorkerContext context = engine_->context();
        const int saved = test::run_video(context, VideoJob{path_text(*clips_ / clip_specs().at(clip).file),
                                                            interval, 92, in_sec, out_sec, 1, 1});
        const fs::path folder =
            target / path_from_utf8(file_stem_text(clip_specs().at(clip).file) + " - extracted images");
        std::vector<fs::path> stills;
        for (const auto& entry : fs::directory_iterator(folder)) stills.push_back(entry.path());
        std::sort(stills.begin(), stills.end());
        EXPECT_EQ(saved, static_cast<int>(stills.size()));
        return stills;
    }

    // Every still holds the frame whose number its name carries, its timecode lies within half
    // a frame of that frame, and the contact sheet is handed the same time for it.
    // `frame_times`, when given, holds the time of each still's frame, for a clip whose frames
    // are not at their number over the rate.
    void expect_names_tell_the_truth(const std::string& clip, const std::vector<fs::path>& stills,
                                     const std::vector<long long>& held,
                                     const std::vector<double>* frame_times = nullptr) {
        const double fps = clip_specs().at(clip).fps;
        ASSERT_EQ(review_.sheets.size(), 1u);
        const ContactSheetRequest& sheet = review_.sheets[0];
        ASSERT_EQ(sheet.final_files, stills);
        const std::vector<double>* selected = sheet.selected_times ? &*sheet.selected_times : nullptr;
        const bool interval_mode = engine_->settings.text("extract_mode") == "interval";
        for (std::size_t i = 0; i < stills.size(); ++i) {
            SCOPED_TRACE(path_text(stills[i].filename()));
            const auto number = test::frame_number_in_name(stills[i]);
            const auto timecode = test::timecode_in_name(stills[i]);
            ASSERT_TRUE(number && timecode);
            EXPECT_EQ(*number, held[i]);
            const double frame_time = frame_times ? (*frame_times)[i] : static_cast<double>(held[i]) / fps;
            EXPECT_LE(std::abs(*timecode - frame_time) * fps, 0.5 + fps / 1000.0);
            const FrameTime label = frame_time_rule(static_cast<long long>(i + 1), sheet.start_time, selected,
                                                    interval_mode, sheet.interval, sheet.fps);
            const std::string stem = path_text(stills[i].stem());
            EXPECT_EQ(seconds_to_filename_tc(label.time_seconds), stem.substr(stem.find('_') + 1, 12));
        }
    }

    static TempDir* clips_;
    TempDir dir_;
    int runs_ = 0;
    test::RecordingReview review_;
    std::unique_ptr<VidraneEngine> engine_;
};

TempDir* StillContent::clips_ = nullptr;

TEST_F(StillContent, IntervalStillsHoldTheFrameNearestTheirTime) {
    struct Case {
        std::string clip;
        double interval;
        std::optional<double> in_sec, out_sec;
        std::vector<long long> frames;  // the frame nearest each In + k * interval before Out
    };
    const std::vector<Case> cases = {
        // 10 s at 29.97: 299.7 -> 300, 599.4 -> 599 (the last frame, starting before the end).
        {"29.97", 10.0, std::nullopt, std::nullopt, {0, 300, 599}},
        // In 17 is frame 509.49: frame 509 starts just before the In point and is the nearest.
        {"29.97", 0.5, 17.0, 18.2, {509, 524, 539}},
        {"29.97", 3.0, 5.0, 14.5, {150, 240, 330, 420}},
        // Out 10.01: the step at 10 is 239.76 -> frame 240, which starts right at the Out point.
        {"23.976", 2.5, std::nullopt, 10.01, {0, 60, 120, 180, 240}},
        {"23.976", 4.0, 1.0, std::nullopt, {24, 120, 216}},
        // Exact halves go to the even frame: 12.5 -> 12, 37.5 -> 38, 62.5 -> 62, 87.5 -> 88.
        {"25", 1.0, 0.5, std::nullopt, {12, 38, 62, 88}},
        {"25", 1.0, std::nullopt, 3.0, {0, 25, 50}},
        // Two and a half steps per frame: every frame once, never a copy.
        {"25", 0.016, std::nullopt, 0.5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"29.97", 0.00001, 2.0, 2.2, {60, 61, 62, 63, 64, 65, 66}},
        {"25 m2ts", 1.0, std::nullopt, std::nullopt, {0, 25, 50, 75}},
        // A transport stream, where a seek lands late: read from its start, cut by the filter.
        {"25 m2ts", 0.6, 1.2, 3.5, {30, 45, 60, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clip << " every " << c.interval << " s, in "
                                        << c.in_sec.value_or(-1) << " out " << c.out_sec.value_or(-1));
        const auto stills = extract(c.clip, "interval", c.interval, c.in_sec, c.out_sec);
        const auto held = test::decode_still_indices(stills);
        EXPECT_EQ(held, c.frames);
        if (held.size() == stills.size()) expect_names_tell_the_truth(c.clip, stills, held);
    }
}

TEST_F(StillContent, EveryFrameModeWritesEachDistinctFrameOnceUnderItsOwnTime) {
    struct Case {
        std::optional<double> in_sec, out_sec;
        long long first, last;  // the frames outside the still stretch 26..74
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 0, 99},
        // In 0.5: frame 12 starts before it, so the part begins with frame 13.
        {0.5, 3.5, 13, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "in " << c.in_sec.value_or(-1) << " out " << c.out_sec.value_or(-1));
        const auto stills =
            extract("25 still", "every frame no duplicates", std::nullopt, c.in_sec, c.out_sec);
        std::vector<long long> expected;
        for (long long frame = c.first; frame <= c.last; ++frame) {
            if (frame < 26 || frame > 74) expected.push_back(frame);
        }
        const auto held = test::decode_still_indices(stills);
        EXPECT_EQ(held, expected);
        if (held.size() == stills.size()) expect_names_tell_the_truth("25 still", stills, held);
    }

    // The same part of a transport stream, which cannot be seeked to the frame.
    const auto stills = extract("25 m2ts", "every frame no duplicates", std::nullopt, 0.5, 3.5);
    std::vector<long long> expected;
    for (long long frame = 13; frame <= 87; ++frame) expected.push_back(frame);
    const auto held = test::decode_still_indices(stills);
    EXPECT_EQ(held, expected);
    if (held.size() == stills.size()) expect_names_tell_the_truth("25 m2ts", stills, held);
}

TEST_F(StillContent, FramesPastTenThousandSecondsAreNamedToTheFrame) {
    const auto stills =
        extract("25 late", "every frame no duplicates", std::nullopt, std::nullopt, std::nullopt);
    const auto held = test::decode_still_indices(stills);
    ASSERT_EQ(held, (std::vector<long long>{0, 1, 2, 3, 4, 5}));
    // Frame k >= 1 lies at 10,000 s + k / 25, and is the k-th frame the decoder shows: the gap
    // before it holds no frame to count.
    std::vector<double> times = {0.0};
    for (long long k = 1; k <= 5; ++k) times.push_back(10000.0 + static_cast<double>(k) / 25.0);
    expect_names_tell_the_truth("25 late", stills, held, &times);
}

TEST_F(StillContent, SceneCutStillsAreTheFirstFrameOfEachShot) {
    engine_->settings.set_text("scene_threshold", "high");
    const auto stills = extract("25 shots", "scene cut detector", std::nullopt, std::nullopt, std::nullopt);
    const auto held = test::decode_still_indices(stills);
    EXPECT_EQ(held, (std::vector<long long>{0, 25, 50, 75}));
    if (held.size() == stills.size()) expect_names_tell_the_truth("25 shots", stills, held);
}

}  // namespace
}  // namespace vidrane
