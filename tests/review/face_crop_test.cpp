/*
 * Checks how a vertical crop is placed around faces found in video stills, from plain arithmetic
 * up to a finished video. Tables of cases first test the separate steps: which stills to sample,
 * how face centres are averaged, which face of a still counts and how a centre becomes a crop
 * offset. A fake finder then joins sampling, selection and averaging without opening a picture.
 * Later tests use the installed detector and ffmpeg, and skip themselves when a needed tool is
 * absent. The portrait tests compile only with OpenCV and share one set of frames.
 */
#include "review/face_crop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/worker_context.h"
#include "process/child_process.h"
#include "review/review_video.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace fs = std::filesystem;

namespace vidrane {
namespace {

using test::TempDir;

// A fixed system path, so it may be absent on a given machine. The fixture below checks for it
// before any test uses it.
const fs::path PORTRAIT = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

using test::Worker;

// Makes names only, with no files behind them, so it suits tests whose finder never opens a still.
std::vector<fs::path> numbered_stills(std::size_t count) {
    std::vector<fs::path> stills;
    for (std::size_t i = 0; i < count; ++i) stills.push_back("still_" + std::to_string(i) + ".jpg");
    return stills;
}

// Reverses numbered_stills: "still_12.jpg" has the stem "still_12", and cutting the prefix leaves
// 12. A name without digits after the prefix makes std::stoul throw.
std::size_t still_number(const fs::path& still) {
    return std::stoul(still.stem().string().substr(std::string("still_").size()));
}

TEST(FaceSampling, PositionsExamined) {
    auto series = [](std::size_t step, std::size_t count) {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < count; ++i) positions.push_back(i * step);
        return positions;
    };
    struct Case {
        std::size_t stills;
        std::vector<std::size_t> expected;
    };
    // The expected step is the count divided by twelve, rounded down but at least 1. So 23 stills
    // still give step 1 and leave the last eleven unseen, while 24 give step 2 and reach still 22.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {0}},
        {5, {0, 1, 2, 3, 4}},
        {12, series(1, 12)},
        {13, series(1, 12)},
        {23, series(1, 12)},
        {24, series(2, 12)},
        {25, series(2, 12)},
        {30, series(2, 12)},
        {100, series(8, 12)},
        {1000, series(83, 12)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(face_sample_positions(c.stills), c.expected) << c.stills << " stills";
    // The last of twelve positions is 11 * 83 = 913, because 1000 / 12 rounds down to 83.
    EXPECT_EQ(face_sample_positions(1000).back(), 913u);
}

TEST(FaceCentres, TrimmedMean) {
    // Centres 1, 4, 9, ... n*n, handed over largest first so that sorting matters.
    struct Case {
        int count;
        double expected;
    };
    // From four centres up, the number dropped at each end fits a fifth of the count, rounded down
    // but at least one: 1 for nine centres, 2 for ten. Twelve is the longest list that sampling
    // can yield with one face per still.
    const std::vector<Case> cases = {
        {1, 1.0},                                                   // nothing trimmed up to three
        {2, 2.5},        {3, 14.0 / 3}, {4, 6.5},                   // 4 and 9
        {5, 29.0 / 3},                                              // 4, 9, 16
        {6, 13.5},       {7, 18.0},     {8, 139.0 / 6}, {9, 29.0},  // still one from each end
        {10, 199.0 / 6},                                            // two from each end: 9 .. 64
        {11, 40.0},      {12, 47.5},                                // 9 .. 100
    };
    for (const auto& c : cases) {
        std::vector<double> centres;
        for (int i = c.count; i >= 1; --i) centres.push_back(static_cast<double>(i) * i);
        auto mean = trimmed_mean_of_centers(centres);
        // Must be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(mean.has_value()) << c.count;
        EXPECT_NEAR(*mean, c.expected, 1e-9) << c.count << " centres";
    }
    EXPECT_FALSE(trimmed_mean_of_centers({}).has_value());
    // One value goes from each end, leaving (950 + 960 + 970 + 1000) / 4 = 970. With the outlier
    // 1600 kept, the plain mean would be about 1063.
    EXPECT_DOUBLE_EQ(*trimmed_mean_of_centers({900, 950, 960, 970, 1000, 1600}), 970.0);
}

TEST(FaceCentres, PrimaryFace) {
    struct Case {
        std::string name;
        std::vector<FaceRect> faces;
        std::optional<FaceRect> expected;
    };
    // In the equal-areas case all three rectangles cover 7200 square pixels, so only list order
    // can decide. In the last case the wider face has 200 * 61 = 12200 against 120 * 120 = 14400
    // and loses.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"one", {{5, 6, 70, 80}}, FaceRect{5, 6, 70, 80}},
        {"largest later in the list",
         {{0, 0, 60, 60}, {300, 10, 90, 90}, {500, 0, 80, 80}},
         FaceRect{300, 10, 90, 90}},
        {"equal areas: first listed",
         {{10, 0, 60, 120}, {400, 0, 120, 60}, {700, 0, 90, 80}},
         FaceRect{10, 0, 60, 120}},
        {"area, not width", {{0, 0, 200, 61}, {300, 0, 120, 120}}, FaceRect{300, 0, 120, 120}},
    };
    for (const auto& c : cases) EXPECT_EQ(select_primary_face(c.faces), c.expected) << c.name;
}

TEST(FaceCrop, WindowOffsetAndFilter) {
    struct Case {
        double centre;
        ImageSize still;
        std::string offset;
    };
    // The still is scaled to cover 1080x1920, then half the window is subtracted from the scaled
    // centre. For 970 in 1920x1080 the scale is 1920 / 1080, giving 1724.44 - 540 = 1184.44. The
    // right limit is the scaled width less the window, 3413.33 - 1080 = 2333.33.
    const std::vector<Case> cases = {
        {970, {1920, 1080}, "1184.44"},  {100, {1920, 1080}, "0.00"},  // held at the left edge
        {1900, {1920, 1080}, "2333.33"},                               // held at the right edge
        {640, {1280, 720}, "1166.67"},   {960, {1920, 1080}, "1166.67"},
        {700, {1080, 2400}, "0.00"},  // narrower than 9:16: nothing to move
        {0, {1080, 2400}, "0.00"},       {540, {1080, 1920}, "0.00"},
        {303.75, {1920, 1080}, "0.00"},  // exactly at the left limit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(face_crop_filter(face_crop_x(c.centre, c.still)),
                  "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920:" + c.offset + ":0")
            << c.centre << " in " << c.still.width << "x" << c.still.height;
    }
}

TEST(FaceCentres, SamplesAtMostTwelveStillsAndAveragesTheirPrimaryFaces) {
    struct Case {
        std::string name;
        std::size_t stills;
        std::map<std::size_t, std::vector<FaceRect>> faces;  // by still number
        std::vector<std::size_t> examined;
        std::optional<double> expected;
    };
    // Builds one 100 pixel wide face whose middle is the given centre: 900 becomes x = 850, and
    // 850 + 100 / 2 is 900 again.
    auto centred = [](int centre) { return std::vector<FaceRect>{{centre - 50, 100, 100, 100}}; };
    // In the first case still 1 holds a face at 5000, but step 2 passes over it, so a sampling
    // error would show in the mean. In the fourth, the larger face gives 1000 + 201 / 2 = 1100.5,
    // which integer division would cut to 1100.
    const std::vector<Case> cases = {
        {"30 stills, six faces, one outlier each end",
         30,
         {{0, centred(900)},
          {2, centred(950)},
          {6, centred(960)},
          {10, centred(970)},
          {14, centred(1000)},
          {22, centred(1600)},
          {1, centred(5000)}},
         {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22},
         970.0},
        {"the thirteenth of the series is left out",
         100,
         {{96, centred(700)}},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88},
         std::nullopt},
        {"three centres are not trimmed",
         3,
         {{0, centred(100)}, {1, centred(200)}, {2, centred(900)}},
         {0, 1, 2},
         400.0},
        {"largest face of a still counts, half pixels kept",
         2,
         {{0, {{0, 0, 61, 61}, {1000, 0, 201, 201}}}, {1, {}}},
         {0, 1},
         1100.5},
        {"no still", 0, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> examined;
        // Stands in for the detector and records the order of calls, so the test sees which stills
        // were examined as well as the result. A still missing from the map counts as one without
        // faces.
        FaceFinder finder = [&](const fs::path& still) {
            examined.push_back(still_number(still));
            auto found = c.faces.find(still_number(still));
            return found == c.faces.end() ? std::vector<FaceRect>{} : found->second;
        };
        auto centre = estimate_face_crop_center_x(numbered_stills(c.stills), finder);
        EXPECT_EQ(examined, c.examined) << c.name;
        // Both optionals must agree before either is dereferenced. A failure here ends the test,
        // so later cases do not run.
        ASSERT_EQ(centre.has_value(), c.expected.has_value()) << c.name;
        if (centre) {
            EXPECT_DOUBLE_EQ(*centre, *c.expected) << c.name;
        }
    }
}

// A build with OpenCV must also find the cascade file on disk, so this fails where the library is
// present without its data.
TEST(FaceCrop, CascadeLookup) {
    auto cascade = get_haar_cascade_path();
#if VIDRANE_HAVE_OPENCV
    ASSERT_TRUE(cascade.has_value()) << "OpenCV's frontal-face cascade should be installed";
    EXPECT_EQ(cascade->filename(), "haarcascade_frontalface_default.xml");
    EXPECT_TRUE(fs::is_regular_file(*cascade));
    EXPECT_TRUE(face_detection_available());
#else
    EXPECT_FALSE(cascade.has_value());
    EXPECT_FALSE(face_detection_available());
#endif
}

TEST(FaceCrop, StillsThatCannotBeReadHaveNoFaces) {
    const auto find_faces = installed_face_finder();
#if VIDRANE_HAVE_OPENCV
    ASSERT_TRUE(find_faces.has_value());
#else
    EXPECT_FALSE(find_faces.has_value());
    // Leaves the test here, because the loop below dereferences the empty optional.
    GTEST_SKIP() << "no face detector in a build without OpenCV";
#endif
    TempDir dir;
    test::write_file(dir / "empty.jpg", "");
    // Starts with the GIF signature but holds no image, so a check of the first bytes alone would
    // take it for a picture.
    test::write_file(dir / "garbage.jpg", "GIF89a but not really");
    for (const char* name : {"empty.jpg", "garbage.jpg", "missing.jpg"}) {
        EXPECT_TRUE((*find_faces)(dir / name).empty()) << name;
    }
}

// Crop modes other than face detection never look at the stills and log nothing.
TEST(VerticalFilter, CropModeChoosesDetection) {
    if (!test::system_ffmpeg()) GTEST_SKIP() << "ffmpeg not on the PATH";
    TempDir dir;
    // A readable picture without a face. It has to be readable, because an unreadable first still
    // gives the centre crop with no log line.
    test::run_fixture_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=640x360", "-frames:v", "1", utf8_from_path(dir / "pattern.jpg")});
    const std::vector<fs::path> stills = {dir / "pattern.jpg"};
#if VIDRANE_HAVE_OPENCV
    const std::string detection_log = std::string(NO_USABLE_FACE_LOG_TEXT);
#else
    const std::string detection_log = std::string(NO_OPENCV_LOG_TEXT);
#endif
    struct Case {
        std::string mode;
        bool detects;
    };
    // Case and outer whitespace, including tabs and newlines, do not matter, but the inner space
    // does: a missing or doubled one turns detection off.
    const std::vector<Case> cases = {
        {"face detect", true}, {" Face Detect ", true}, {"\tFACE DETECT\n", true}, {"center", false},
        {"", false},           {"Center", false},       {"facedetect", false},     {"face  detect", false},
        {"face", false},
    };
    for (const auto& c : cases) {
        // A new Worker for each case keeps one case's log lines out of the next comparison.
        Worker worker;
        worker.settings.set_text("review_video_crop_mode", c.mode);
        auto result = build_vertical_review_filter(worker.context, stills);
        // The filter and label are the same for every mode, since the pattern has no face to
        // follow. Only the log shows whether detection was tried.
        EXPECT_EQ(result.filter, "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920")
            << c.mode;
        EXPECT_EQ(result.width_label, "vertical_centercrop") << c.mode;
        EXPECT_EQ(worker.logged(),
                  c.detects ? std::vector<std::string>{detection_log} : std::vector<std::string>{})
            << "'" << c.mode << "'";
    }
}

#if VIDRANE_HAVE_OPENCV
// A 1920x1080 frame with the portrait, `portrait_width` wide, pasted at `left`.
fs::path make_portrait_frame(const fs::path& still, int left, int portrait_width = 512) {
    // The height of -2 makes ffmpeg keep the aspect ratio and round to an even number.
    test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "color=c=0x405060:s=1920x1080", "-i",
                              utf8_from_path(PORTRAIT), "-filter_complex",
                              "[1]scale=" + std::to_string(portrait_width) +
                                  ":-2[p];[0][p]overlay=x=" + std::to_string(left) + ":y=240",
                              "-frames:v", "1", utf8_from_path(still)});
    return still;
}

// Wide frames with the portrait right of centre, where the centre crop would miss it. Made once.
class RealFace : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. It returns quietly when something is missing,
    // and SetUp then skips each test with the reason.
    static void SetUpTestSuite() {
        if (!fs::exists(PORTRAIT) || !test::system_ffmpeg()) return;
        dir_ = new TempDir;
        // A non-ASCII folder, which OpenCV's own file functions would mishandle on Windows.
        folder_ = dir_->path() / path_from_utf8("Gesichter \xC3\xA9t\xC3\xA9");
        fs::create_directories(folder_);
        // The positions lie evenly around 1300, and three centres are averaged untrimmed, so the
        // mean matches the middle frame.
        for (int left : {1250, 1300, 1350}) {
            stills_.push_back(
                make_portrait_frame(folder_ / ("frame_" + std::to_string(left) + ".jpg"), left));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        // Set-up appends to this list, so with repeated runs in one process old paths would
        // otherwise stay in it.
        stills_.clear();
    }
    // A skip here keeps the test body from running, so the tests can index stills_ and use ffmpeg
    // without checking again.
    void SetUp() override {
        if (!fs::exists(PORTRAIT)) GTEST_SKIP() << PORTRAIT << " missing (python-matplotlib-data)";
        if (!test::system_ffmpeg()) GTEST_SKIP() << "ffmpeg not on the PATH";
    }

    static inline TempDir* dir_ = nullptr;
    static inline fs::path folder_;
    static inline std::vector<fs::path> stills_;
};

TEST_F(RealFace, CropWindowCoversTheFace) {
    // Where the face lies in the portrait itself.
    const auto find_faces = installed_face_finder();
    ASSERT_TRUE(find_faces.has_value());
    auto portrait_face = select_primary_face((*find_faces)(PORTRAIT));
    ASSERT_TRUE(portrait_face.has_value()) << "no face found in the portrait";
    ASSERT_GE(portrait_face->w, 60);
    // The portrait's own coordinates are added to 1300 unscaled, which holds only while the image
    // file is 512 pixels wide, the default of make_portrait_frame.
    const double expected_centre = 1300 + portrait_face->x + portrait_face->w / 2.0;

    auto centre = estimate_face_crop_center_x(stills_);
    ASSERT_TRUE(centre.has_value());
    // Detection may place the rectangle a little differently in each frame, so a quarter of the
    // face width is allowed: 50 pixels for a face 200 wide.
    EXPECT_NEAR(*centre, expected_centre, portrait_face->w / 4.0);

    Worker worker;
    worker.settings.set_text("review_video_crop_mode", "face detect");
    auto result = build_vertical_review_filter(worker.context, stills_);
    EXPECT_EQ(result.width_label, "vertical_facecrop");
    EXPECT_TRUE(worker.logged().empty());

    const std::string head = "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920:";
    // rfind with position 0 tests for a prefix. This and the next check must stop the test,
    // because the offset is cut out by the lengths of both ends.
    ASSERT_EQ(result.filter.rfind(head, 0), 0u) << result.filter;
    ASSERT_EQ(result.filter.substr(result.filter.size() - 2), ":0") << result.filter;
    const std::string offset = result.filter.substr(head.size(), result.filter.size() - head.size() - 2);
    ASSERT_EQ(offset.size() - offset.find('.'), 3u) << "two decimals: " << offset;

    // The window, mapped back into the stills, holds the whole face of the middle frame.
    const double scale = 1920.0 / 1080.0;
    // Dividing by the scale turns output pixels into still pixels. The 1080 wide window covers
    // 607.5 of them, so an offset of 1184.44 would span about 666 to 1274.
    const double window_left = std::stod(offset) / scale;
    const double window_right = (std::stod(offset) + 1080) / scale;
    EXPECT_LE(window_left, 1300 + portrait_face->x) << result.filter;
    EXPECT_GE(window_right, 1300 + portrait_face->x + portrait_face->w) << result.filter;
    // The centre window starts at (1920 - 607.5) / 2 = 656.25. The extra pixel keeps rounding from
    // passing as a real shift.
    EXPECT_GT(window_left, (1920 - 1080 / scale) / 2 + 1) << "should not be the centre window";
}

TEST_F(RealFace, FacesBelowSixtyPixelsAreNotUsed) {
    // At 96 pixels wide the portrait's face is about 42 pixels across.
    TempDir dir;
    std::vector<fs::path> stills = {make_portrait_frame(dir / "small.jpg", 1300, 96)};
    const auto find_faces = installed_face_finder();
    ASSERT_TRUE(find_faces.has_value());
    // The finder itself leaves out the small face, so the filter below sees a still with no face
    // at all.
    EXPECT_TRUE((*find_faces)(stills[0]).empty());

    Worker worker;
    worker.settings.set_text("review_video_crop_mode", "face detect");
    auto result = build_vertical_review_filter(worker.context, stills);
    EXPECT_EQ(result.width_label, "vertical_centercrop");
    EXPECT_EQ(worker.logged(), std::vector<std::string>{std::string(NO_USABLE_FACE_LOG_TEXT)});
}

TEST_F(RealFace, UnreadableFirstStillGivesCentreCropSilently) {
    TempDir dir;
    test::write_file(dir / "broken.jpg", "not a picture");
    // The second still does show the face, yet the centre crop is expected: an unreadable first
    // still decides the result.
    std::vector<fs::path> stills = {dir / "broken.jpg", stills_[1]};
    Worker worker;
    worker.settings.set_text("review_video_crop_mode", "face detect");
    auto result = build_vertical_review_filter(worker.context, stills);
    EXPECT_EQ(result.filter, "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920");
    EXPECT_EQ(result.width_label, "vertical_centercrop");
    EXPECT_TRUE(worker.logged().empty());
}

TEST_F(RealFace, ReviewVideoUsesTheFaceCrop) {
    // SetUp checks only for ffmpeg, and ffprobe is dereferenced further down.
    if (!test::system_ffprobe()) GTEST_SKIP() << "ffprobe not on the PATH";
    Worker worker;
    worker.context.ffmpeg_path = test::system_ffmpeg();
    worker.settings.set_flag("generate_review_video", true);
    worker.settings.set_text("review_video_width", "vertical 1080x1920 autocrop");
    worker.settings.set_text("review_video_crop_mode", "Face Detect");
    worker.settings.set_text("review_video_fps", "12");
    TempDir dir;
    // The test never creates talk.mov; the pictures come from stills_. The video is expected in
    // the same folder, with the width label and frame rate in its name.
    maybe_generate_review_video(worker.context,
                                {utf8_from_path(dir / "talk.mov"), "talk", stills_, "talk.mov"});

    const fs::path video = dir / "talk_review_h265_vertical_facecrop_12fps.mp4";
    EXPECT_EQ(worker.logged(), std::vector<std::string>{"Review video: " + utf8_from_path(video)});
    ASSERT_TRUE(fs::is_regular_file(video));
    auto probe = run_and_capture({utf8_from_path(*test::system_ffprobe()), "-v", "error", "-select_streams",
                                  "v:0", "-show_entries", "stream=codec_name,width,height", "-of",
                                  "default=noprint_wrappers=1", utf8_from_path(video)});
    // The whole output is compared, so the codec, the size and the order in which ffprobe prints
    // them must all match.
    EXPECT_EQ(probe.out, "codec_name=hevc\nwidth=1080\nheight=1920\n");
}
#endif

}  // namespace
}  // namespace vidrane
