/*
 * Checks the step that turns an extraction request and the current settings into FFmpeg argument
 * lists, output folders and temporary still names. Most tests fill an input by hand, or start from
 * one of two fixed inputs, change a field or two and compare the exact arguments, because order
 * decides whether FFmpeg applies an option to its input or its output. Others go through a harness
 * holding settings and worker state, which adds reading the settings, making the folder and
 * drawing a new run token. Smaller pure helpers for quality, kept frames and seek points are
 * checked directly. A few tests run a real FFmpeg in the output folder, since the patterns and
 * filter scripts are given relative to it, and skip that part when none is found.
 */
#include "extract/extract_command.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/frame_timing.h"
#include "extract/index_clips.h"
#include "extract/output_names.h"
#include "extract/tone_map.h"
#include "process/child_process.h"
#include "process/windows_command_line.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace vidrane {
namespace {

using Args = std::vector<std::string>;

// The expected values fit a straight line from 1 at 100 percent to 31 at 1 percent, rounded: 92
// gives 1 + 8 * 30 / 99 = 3.42, so 3, and 75 gives 8.58, so 9. Percentages outside 1 to 100 end at
// the nearer limit, as -40 and 1000 show.
TEST(JpgQuality, PercentToQScale) {
    const std::vector<std::pair<int, int>> cases = {
        {100, 1}, {99, 1},  {98, 2},  {95, 3}, {92, 3}, {90, 4}, {85, 6},   {80, 7},  {75, 9},
        {50, 16}, {25, 24}, {10, 28}, {2, 31}, {1, 31}, {0, 31}, {-40, 31}, {101, 1}, {1000, 1},
    };
    for (const auto& [percent, q] : cases) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(quality_percent_to_ffmpeg_q(percent), q);
    }
}

TEST(JpgQuality, EveryPercentLandsInRangeAndNeverRises) {
    // Starting at 1 makes the first comparison check the lower limit as well. As the loop walks
    // down from 100, q may stay or grow, so a lower percentage can never ask for a better picture
    // than a higher one.
    int previous = 1;
    for (int percent = 100; percent >= 1; --percent) {
        const int q = quality_percent_to_ffmpeg_q(percent);
        EXPECT_GE(q, previous) << percent;
        EXPECT_LE(q, 31) << percent;
        previous = q;
    }
}

// The mode a word of the setting runs.
ExtractMode mode_of(const std::string& word) {
    // The word goes through the settings reader, not a table of its own, so the tests also cover
    // how unknown or differently cased words are read.
    Settings settings;
    settings.set_text(keys::EXTRACT_MODE, word);
    return read_extract_mode(settings);
}

// The base input that most tests change. It sets no frame rate, In or Out point, tone mapping,
// picture format or run token, and the expected lists rely on that: without a token the still
// pattern is plain "./beach_tmp_%05d.jpg".
ExtractCommandInput interval_jpg_on_gpu(const std::filesystem::path& output_dir) {
    ExtractCommandInput input;
    input.ffmpeg_path = "C:\\Apps\\ffmpeg.exe";
    input.video_path = "D:\\clips\\beach.mp4";
    input.output_dir = output_dir;
    input.base_name = "beach";
    input.output_format = "jpg";
    input.extract_mode = ExtractMode::interval;
    input.scene_threshold = "high";
    input.bypass_existing = false;
    input.use_gpu = true;
    input.interval = 5.0;
    input.jpg_quality_percent = 92;
    return input;
}

// The opposite choice in each switch: no GPU, earlier stills kept, no interval and no quality. In
// 10.5 and Out 70.0 give a part of 59.5 seconds.
ExtractCommandInput scene_cut_png_of_a_part(const std::filesystem::path& output_dir) {
    ExtractCommandInput input = interval_jpg_on_gpu(output_dir);
    input.output_format = "png";
    input.extract_mode = ExtractMode::scene_cut;
    input.scene_threshold = "high";
    input.bypass_existing = true;
    input.use_gpu = false;
    input.interval = std::nullopt;
    input.jpg_quality_percent = std::nullopt;
    input.in_sec = 10.5;
    input.out_sec = 70.0;
    return input;
}

// Keeping no earlier stills shows up as "-y", and the GPU as "-hwaccel cuda" ahead of "-i", where
// FFmpeg takes it as an input option. The filter passes frame 0, then each frame whose 5-second
// step is higher than that of the frame before: times 4.98 and 5.02 give steps 0 and 1, so the
// second is picked.
TEST(BuildExtractArgs, IntervalJpgOnTheGpuOverwritingEarlierStills) {
    const std::filesystem::path out = path_from_utf8("clips/beach - extracted images");
    const Args expected = {
        "C:\\Apps\\ffmpeg.exe",
        "-y",
        "-hide_banner",
        "-loglevel",
        "info",
        "-progress",
        "pipe:2",
        "-hwaccel",
        "cuda",
        "-i",
        "D:\\clips\\beach.mp4",
        "-vsync",
        "passthrough",
        "-vf",
        "select='eq(n,0)+gt(floor(t/5.0),floor(prev_t/5.0))',showinfo",
        "-pix_fmt",
        "rgb24",
        "-q:v",
        "3",
        "-start_number",
        "1",
        "./beach_tmp_%05d.jpg",
    };
    EXPECT_EQ(build_extract_args(interval_jpg_on_gpu(out)), expected);
}

// The scene-cut filters: statistics of a tiny copy of every frame, candidates above the floor.
const std::string SHOT_FILTERS =
    "split[shots_all][shots_out];[shots_all]scale=64:36:flags=area:threads=1,format=yuv420p,signalstats="
    "threads=1,"
    "metadata=mode=print:key=lavfi.signalstats.YAVG,metadata=mode=print:key=lavfi.signalstats.YDIF,"
    "metadata=mode=print:key=lavfi.signalstats.UDIF,metadata=mode=print:key=lavfi.signalstats.VDIF,nullsink;"
    "[shots_out]select='eq(n,0)+gt(scene,0.15)',showinfo";

// With earlier stills kept there is no "-y". "-ss" stands before "-i", so FFmpeg seeks in the
// input and counts time from there; Out must therefore be passed as the length 70.0 - 10.5 = 59.5.
// In the filter one branch only prints statistics and ends in nullsink, while the other picks the
// frames that are written.
TEST(BuildExtractArgs, SceneCutPngOfAPartOnTheCpuKeepingEarlierStills) {
    const std::filesystem::path out = path_from_utf8("clips/beach - extracted images");
    const Args expected = {
        "C:\\Apps\\ffmpeg.exe",
        "-hide_banner",
        "-loglevel",
        "info",
        "-progress",
        "pipe:2",
        "-ss",
        "10.5",
        "-i",
        "D:\\clips\\beach.mp4",
        "-t",
        "59.5",
        "-vsync",
        "passthrough",
        "-vf",
        SHOT_FILTERS,
        "-pix_fmt",
        "rgb24",
        "-compression_level",
        "6",
        "-start_number",
        "1",
        "./beach_tmp_%05d.png",
    };
    EXPECT_EQ(build_extract_args(scene_cut_png_of_a_part(out)), expected);
}

// Covers both halves of the raw route: the capture writes undecorated frames to .raw files, and a
// second command turns a numbered range of them into stills. The options the capture leaves out,
// tone mapping among them, must come back in the second command.
TEST(BuildExtractArgs, RawSceneCutCandidatesAreEncodedAfterTheRunAsTheRunWould) {
    const std::filesystem::path out = path_from_utf8("clips/beach - extracted images");
    ExtractCommandInput input = scene_cut_png_of_a_part(out);
    input.raw_shot_candidates = true;
    input.tone_map = "zscale=t=linear:npl=100,tonemap=hable,zscale=t=bt709:p=bt709:m=bt709,format=rgb24";
    input.run_token = "0123abcd";
    input.showinfo_without_checksum = true;
    input.picture_side = 2160;
    const Args capture = build_extract_args(input);
    // The decoded picture as it is: a lower floor, no tone mapping, no conversion, no encoder,
    // and no checksums where the FFmpeg can leave them out; the statistics copy of a 4K picture
    // from every sixteenth line.
    std::string filters = SHOT_FILTERS;
    // The expected graph is edited from the ordinary one, so the two can differ only in the floor,
    // the line reduction and the checksum option.
    filters.replace(filters.find("0.15"), 4, "0.03");
    // A replacement of length 0 inserts the text before the scaler of the statistics branch. Each
    // field=top keeps every other line, so four of them take 2160 lines to 1080, 540, 270 and 135.
    // The branch that writes the candidates is untouched.
    filters.replace(filters.find("scale=64"), 0, "field=top,field=top,field=top,field=top,");
    // The last nine arguments run from "-vf" to the pattern. Comparing them as one block also
    // proves that no pixel format or compression option slipped in between.
    const Args tail(capture.end() - 9, capture.end());
    EXPECT_EQ(tail, (Args{"-vf", filters + "=checksum=0", "-c:v", "rawvideo", "-f", "image2", "-start_number",
                          "1", "./beach_tmp_0123abcd_%05d.raw"}));

    // A 4:4:4 picture, which the scene score would convert, is picked by scdet, in a transport
    // stream too (no frame of it needs a seek).
    ExtractCommandInput pick = input;
    // The three conditions are changed one at a time. The scene detector is expected for a 4:4:4
    // picture with raw candidates, in either container; written stills or a 4:2:0 picture go back
    // to select.
    pick.picture_format = "yuv444p";
    EXPECT_EQ(shot_candidate_pick(pick), ShotCandidatePick::scene_detector);
    pick.video_path = "D:\\clips\\beach.m2ts";
    EXPECT_EQ(shot_candidate_pick(pick), ShotCandidatePick::scene_detector);
    pick.video_path = input.video_path;
    pick.raw_shot_candidates = false;
    EXPECT_EQ(shot_candidate_pick(pick), ShotCandidatePick::select) << "candidates written as stills";
    pick.raw_shot_candidates = true;
    pick.picture_format = "yuv420p";
    EXPECT_EQ(shot_candidate_pick(pick), ShotCandidatePick::select);

    // Raw files carry no header, so whatever FFmpeg must know about the frames has to be given
    // here and passed on the command line.
    CandidatePicture picture;
    picture.pixel_format = "yuv420p10le";
    picture.width = 3840;
    picture.height = 2160;
    picture.sample_aspect = "1/1";
    picture.color_range = "tv";
    picture.color_space = "bt2020nc";
    picture.color_primaries = "bt2020";
    picture.color_trc = "smpte2084";
    // Here 9 is the first still and 7 the number of stills, so files 00009 to 00015 are read. The
    // start number appears on both sides of "-i": the first finds the raw files, the second gives
    // each still the number of the frame it came from.
    const auto encode = build_raw_encode_args(input, picture, 9, 7);
    // The assertion stops the test before the optional is dereferenced.
    ASSERT_TRUE(encode);
    // clang-format off
    EXPECT_EQ(*encode, (Args{"C:\\Apps\\ffmpeg.exe", "-hide_banner", "-loglevel", "info",
                             "-color_range", "tv", "-colorspace", "bt2020nc", "-color_primaries", "bt2020",
                             "-color_trc", "smpte2084",
                             "-f", "image2", "-c:v", "rawvideo", "-pixel_format", "yuv420p10le",
                             "-video_size", "3840x2160", "-framerate", "25", "-start_number", "9",
                             "-i", "./beach_tmp_0123abcd_%05d.raw", "-frames:v", "7", "-vsync", "passthrough",
                             "-vf", "setsar=1/1," + input.tone_map,
                             "-pix_fmt", "rgb24", "-compression_level", "6",
                             "-start_number", "9", "./beach_tmp_0123abcd_%05d.png"}));
    // clang-format on

    // Unknown colours and aspect are left as the raw frames have them: unset.
    CandidatePicture plain = picture;
    // An aspect of "0/1" and colours named "unknown" are the values that mean not known, and they
    // must add no option. With the tone mapping cleared too, no filter is left, so "-vf" itself
    // has to be absent.
    plain.sample_aspect = "0/1";
    plain.color_range = plain.color_space = plain.color_primaries = plain.color_trc = "unknown";
    input.tone_map.clear();
    const auto plain_encode = build_raw_encode_args(input, plain, 1, 1);
    ASSERT_TRUE(plain_encode);
    EXPECT_EQ(std::find(plain_encode->begin(), plain_encode->end(), "-vf"), plain_encode->end());
    EXPECT_EQ(std::find(plain_encode->begin(), plain_encode->end(), "-color_trc"), plain_encode->end());
    // Without tone mapping the still is the same on one thread, which costs less; with it,
    // FFmpeg's threads stay (above) as the run had them.
    const auto threads = std::find(plain_encode->begin(), plain_encode->end(), "-threads");
    // The next line reads the argument after this one, so a missing flag has to end the test here.
    ASSERT_NE(threads, plain_encode->end());
    EXPECT_EQ(*std::next(threads), "1");
    EXPECT_EQ(std::find(encode->begin(), encode->end(), "-threads"), encode->end());
    // A name that is no plain word could change the filter text: no command.
    for (const std::string bad : {"tv,drawtext", "bt709:x=1", "a'b", ""}) {
        SCOPED_TRACE(bad);
        CandidatePicture odd = picture;
        odd.color_trc = bad;
        // As a colour, the empty word is not checked; as a pixel format it is refused, because
        // headerless frames cannot be read without one.
        if (!bad.empty()) {
            EXPECT_FALSE(build_raw_encode_args(input, odd, 1, 1));
        }
        odd = picture;
        odd.pixel_format = bad;
        EXPECT_FALSE(build_raw_encode_args(input, odd, 1, 1));
    }
}

// The arguments between two markers, or empty when the first is missing.
Args slice(const Args& args, const std::string& from, std::size_t count) {
    // Takes `count` arguments beginning with `from` itself, so slice(args, "-ss", 2) is the flag
    // and its value.
    const auto it = std::find(args.begin(), args.end(), from);
    // Too few arguments after the flag also give an empty list. A comparison then fails with a
    // readable difference and .at(1) throws, where reading on would pass the end of the vector.
    if (it == args.end() || static_cast<std::size_t>(args.end() - it) < count) return {};
    return Args(it, it + static_cast<std::ptrdiff_t>(count));
}

// Compares whole arguments, so a flag's name inside a longer filter text does not count as a
// match.
bool contains(const Args& args, const std::string& text) {
    return std::find(args.begin(), args.end(), text) != args.end();
}

// The form of the end option depends on the seek. FFmpeg restarts its clock at the seek point, so
// with an In point Out has to be a length ("-t"); without one it can stay a position ("-to"). An
// In of 0 still counts as given. Numbers are written so that they read back exactly, hence 12.3 -
// 10.1 as 2.200000000000001.
TEST(BuildExtractArgs, InAndOutPoints) {
    const std::filesystem::path out = path_from_utf8("o");
    struct Case {
        std::string name;
        std::optional<double> in;
        std::optional<double> out;
        Args seek;    // what stands before "-i"
        Args length;  // what follows the video path
    };
    const std::vector<Case> cases = {
        {"In 0 still seeks, Out becomes a length", 0.0, 30.0, {"-ss", "0.0"}, {"-t", "30.0"}},
        {"only In: no end option", 12.0, std::nullopt, {"-ss", "12.0"}, {}},
        {"only Out: an end position", std::nullopt, 90.0, {}, {"-to", "90.0"}},
        {"neither", std::nullopt, std::nullopt, {}, {}},
        {"length computed in floating point", 10.1, 12.3, {"-ss", "10.1"}, {"-t", "2.200000000000001"}},
        {"tiny values in exponent form", 0.00001, 0.0001, {"-ss", "1e-05"}, {"-t", "9e-05"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractCommandInput input = interval_jpg_on_gpu(out);
        input.in_sec = c.in;
        input.out_sec = c.out;
        const Args args = build_extract_args(input);
        const auto input_flag = std::find(args.begin(), args.end(), "-i");
        ASSERT_NE(input_flag, args.end());
        // The seek options must touch "-i" from the left, or FFmpeg would take them as output
        // options. For a case without In this compares two empty lists; the total count below is
        // what catches a stray option there.
        EXPECT_EQ(Args(input_flag - static_cast<std::ptrdiff_t>(c.seek.size()), input_flag), c.seek);
        // The offset of 2 steps over "-i" and the video path.
        EXPECT_EQ(Args(input_flag + 2, input_flag + 2 + static_cast<std::ptrdiff_t>(c.length.size())),
                  c.length);
        const std::size_t fixed = 22;  // example A without In or Out
        // With nothing else allowed to grow, this finds options added anywhere, including places
        // the two comparisons above do not look at.
        EXPECT_EQ(args.size(), fixed + c.seek.size() + c.length.size());
    }
}

// For these containers the builder gives up the input seek and drops the frames before In by
// filter. The extension decides, in upper or lower case.
TEST(BuildExtractArgs, TransportStreamsAreCutByTheFilterInsteadOfSeeked) {
    const std::filesystem::path out = path_from_utf8("o");
    for (const char* video : {"D:\\cam\\00001.MTS", "/cam/a.m2ts", "/cam/b.ts", "/cam/c.M2T"}) {
        SCOPED_TRACE(video);
        EXPECT_FALSE(input_seek_is_exact(video));
        ExtractCommandInput input = scene_cut_png_of_a_part(out);
        input.video_path = video;
        const Args args = build_extract_args(input);
        EXPECT_EQ(std::count(args.begin(), args.end(), "-ss"), 0);
        const auto filter = std::find(args.begin(), args.end(), "-vf");
        ASSERT_NE(filter, args.end());
        // Nothing is fetched by seeking afterwards: the lower candidate floor.
        std::string filters = SHOT_FILTERS;
        filters.replace(filters.find("gt(scene,0.15)"), 14, "gt(scene,0.06)");
        // trim removes what lies before 10.5 s, and setpts moves the remaining times back by 10.5,
        // so the rest of the graph sees time 0 at In exactly as after a seek. Both have to stand
        // before the split, so that the statistics and the candidates cover the same frames.
        EXPECT_EQ(filter[1], "trim=start=10.5,setpts=PTS-10.5/TB," + filters);
        // Out stays a length counted from the In point.
        EXPECT_EQ(std::count(args.begin(), args.end(), "-t"), 1);
    }
    // Only the last extension of the file name counts: ".mts" in the middle of a name, a file
    // merely called "ts" and a folder ending in ".ts" leave seeking on.
    for (const char* video : {"/cam/a.mp4", "/cam/a.mts.mkv", "/cam/ts", "/cam.ts/a.mov"}) {
        SCOPED_TRACE(video);
        EXPECT_TRUE(input_seek_is_exact(video));
    }
}

// The mode words are matched exactly: "Interval" and "Scene Cut Detector" with capitals fall back
// to every-frame mode, just as an empty word does. The sensitivity words, odd spacing and unknown
// ones included, must not change the graph.
TEST(BuildExtractArgs, ModesPickTheFilterChain) {
    const std::filesystem::path out = path_from_utf8("o");
    struct Case {
        std::string mode;
        std::string threshold;
        std::string filter;
    };
    const std::vector<Case> cases = {
        // Without a frame rate: the first frame at or after each step.
        {"interval", "high", "select='eq(n,0)+gt(floor(t/5.0),floor(prev_t/5.0))',showinfo"},
        // The sensitivity word sets the rule that judges the candidates, not the filters.
        {"scene cut detector", "Low", SHOT_FILTERS},
        {"scene cut detector", " very high ", SHOT_FILTERS},
        {"scene cut detector", "whatever", SHOT_FILTERS},
        {"every frame no duplicates", "high", "mpdecimate,showinfo"},
        {"Scene Cut Detector", "low", "mpdecimate,showinfo"},
        {"Interval", "high", "mpdecimate,showinfo"},
        {"", "high", "mpdecimate,showinfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode: [" + c.mode + "]");
        ExtractCommandInput input = interval_jpg_on_gpu(out);
        input.extract_mode = mode_of(c.mode);
        input.scene_threshold = c.threshold;
        const Args args = build_extract_args(input);
        // The base input carries a 5-second interval in every case; only interval mode may let it
        // reach the filter.
        EXPECT_EQ(slice(args, "-vf", 2), (Args{"-vf", c.filter}));
        // Only the picked frames are written, none dropped after showinfo: -vsync passthrough, right before
        // -vf, in every mode.
        EXPECT_EQ(slice(args, "-vsync", 3), (Args{"-vsync", "passthrough", "-vf"}));
    }
}

// No In or Out point is set, so the lower floor is shown to follow from the container alone and
// not from a cut part.
TEST(BuildExtractArgs, SceneCutCandidatesFloorIsLowWhereNoCutCanBeFetched) {
    // A transport stream's seek is not exact: no cut's frame is fetched after the run, so the
    // candidates must hold them all.
    for (const std::string video : {"D:\\clips\\beach.m2ts", "D:\\clips\\beach.TS", "D:\\clips\\beach.mp4"}) {
        SCOPED_TRACE(video);
        ExtractCommandInput input = interval_jpg_on_gpu(path_from_utf8("o"));
        input.extract_mode = ExtractMode::scene_cut;
        input.video_path = video;
        const std::string filter = slice(build_extract_args(input), "-vf", 2).at(1);
        const bool fetches = video.ends_with(".mp4");
        // A floor of 0.06 lets through frames with a weaker scene score than 0.15 does, so more
        // candidates are written where a missed one could not be fetched later.
        EXPECT_NE(filter.find(fetches ? "gt(scene,0.15)" : "gt(scene,0.06)"), std::string::npos) << filter;
    }
}

// Each case builds the same command twice, differing only in the tone mapping, and derives the
// expected one from the ordinary one. Any side effect on seeking, pixel format or names then shows
// as a difference.
TEST(BuildExtractArgs, ToneMapFollowsEverySelectionAndChangesNothingElse) {
    const std::filesystem::path out = path_from_utf8("o");
    const std::string tone_map = "zscale=tin=smpte2084:t=linear,tonemap=mobius";
    struct Case {
        std::string mode, format;
        std::optional<double> in_sec, out_sec;
        bool use_gpu;
    };
    const std::vector<Case> cases = {
        {"interval", "jpg", std::nullopt, std::nullopt, true},
        {"scene cut detector", "png", 10.5, 70.0, false},
        // Every-frame stills of 8-bit RGB tone-map before the comparison (below).
        {"every frame no duplicates", "exr", std::nullopt, 3.0, false},
        {"interval", "exr", 0.0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " / " + c.format);
        ExtractCommandInput ordinary = interval_jpg_on_gpu(out);
        ordinary.extract_mode = mode_of(c.mode);
        ordinary.output_format = c.format;
        ordinary.in_sec = c.in_sec;
        ordinary.out_sec = c.out_sec;
        ordinary.use_gpu = c.use_gpu;
        ExtractCommandInput hdr = ordinary;
        hdr.tone_map = tone_map;

        // Tone mapping goes at the end of the graph, after showinfo, so just the selected frames
        // pay for it and the selection itself sees the source picture.
        Args expected = build_extract_args(ordinary);
        const auto vf = std::find(expected.begin(), expected.end(), "-vf");
        // The value after "-vf" is edited next, so the flag has to be there.
        ASSERT_TRUE(vf != expected.end());
        *(vf + 1) += "," + tone_map;
        EXPECT_EQ(build_extract_args(hdr), expected);
    }
}

TEST(BuildExtractArgs, EveryFrameTurnsPicturesItWouldRoundIntoTheStillsBeforeComparing) {
    // mpdecimate compares 8-bit YUV: a deeper picture would reach the stills through its
    // rounded copy, an HDR one would be tone-mapped from it.
    for (const std::string_view kept : {"", "yuv420p", "yuvj422p", "yuv444p", "gbrp", "rgb24", "nv12"})
        EXPECT_TRUE(dedupe_keeps_picture(kept)) << kept;
    // Depth alone does not decide: bgra and gray hold 8 bits per component and are still refused.
    for (const std::string_view rounded :
         {"yuv420p10le", "yuv422p10le", "p010le", "yuv444p12le", "bgra", "gray"})
        EXPECT_FALSE(dedupe_keeps_picture(rounded)) << rounded;
    const std::string tone_map = "zscale=tin=arib-std-b67:t=linear,tonemap=mobius,zscale=t=709,format=gbrp";
    // The graph splits the video: one branch passes every frame to the stills, the other runs
    // mpdecimate on a copy and prints a mark for each frame it keeps. Nothing is dropped from the
    // stills here, so which of them to keep has to be worked out afterwards by matching the two
    // printed lists, as frames_kept_by_dedupe does.
    const std::string copy_compared =
        "split[dedupe_all][dedupe_cmp];[dedupe_cmp]scale,mpdecimate,metadata=mode=add:key=vidrane.kept:"
        "value=1,metadata=mode=print:key=vidrane.kept,nullsink;[dedupe_all]scale,showinfo";
    struct Case {
        std::string format, picture;
        bool hdr;
        std::string filters;
    };
    const std::vector<Case> cases = {
        {"png", "yuv420p10le", false, "format=rgb24,mpdecimate,showinfo"},
        {"jpg", "yuv422p10le", true, tone_map + ",mpdecimate,showinfo"},
        {"dpx", "yuv420p", true, tone_map + ",mpdecimate,showinfo"},
        {"png", "yuv420p", false, "mpdecimate,showinfo"},
        // mpdecimate takes no floating-point picture: EXR stills are written of every frame
        // while it compares a copy, each branch converting on its own.
        {"exr", "yuv420p10le", false, copy_compared},
        {"exr", "yuv420p10le", true, copy_compared + "," + tone_map},
        {"exr", "yuv420p", true, "mpdecimate,showinfo," + tone_map},
    };
    // With 8-bit still formats the conversion, or the tone mapping that includes it, moves in
    // front of mpdecimate, so the kept frame is already the finished one. An 8-bit HDR picture for
    // EXR needs no copy, because mpdecimate takes it unchanged, and tone mapping stays last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " of " + c.picture + (c.hdr ? ", HDR" : ""));
        ExtractCommandInput input = interval_jpg_on_gpu(path_from_utf8("o"));
        input.extract_mode = ExtractMode::every_frame;
        input.output_format = c.format;
        input.picture_format = c.picture;
        if (c.hdr) input.tone_map = tone_map;
        EXPECT_EQ(slice(build_extract_args(input), "-vf", 2), (Args{"-vf", c.filters}));
    }
    // Other modes select before any conversion, as they did.
    ExtractCommandInput interval = interval_jpg_on_gpu(path_from_utf8("o"));
    // A 10-bit picture to EXR would need the compared copy in every-frame mode, so both answers
    // being false shows that the mode is looked at first.
    interval.picture_format = "yuv420p10le";
    interval.output_format = "exr";
    EXPECT_FALSE(dedupe_converts_first(interval));
    EXPECT_FALSE(dedupe_compares_copy(interval));
}

// `written` holds the timestamps of the stills in order, `kept` those the comparison passed; the
// answer has one flag per still. The matching walks forward only: kept {0, 2} in {0, 1, 2, 3}
// marks the first and third. A kept time that is not found ahead, such as 3 in {0, 1, 2}, voids
// the whole answer, because a partial one could point at the wrong stills. After a cancelled run
// it is merely left out.
TEST(FramesKeptByDedupe, MatchesTheKeptFramesInOrder) {
    using Keep = std::optional<std::vector<bool>>;
    struct Case {
        std::vector<long long> written, kept;
        bool cut_short;
        Keep keep;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3}, {0, 2}, false, Keep({true, false, true, false})},
        {{0, 1, 2}, {}, false, Keep({false, false, false})},
        // Equal timestamps: the second kept one is the later frame.
        {{5, 5, 5, 6}, {5, 5}, false, Keep({true, true, false, false})},
        {{0, 1}, {0, 1, 2}, false, std::nullopt},
        {{0, 1, 2}, {0, 3, 2}, false, std::nullopt},
        // Cancelled: the comparison may have passed frames not written yet.
        {{0, 1}, {0, 2}, true, Keep({true, false})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.written) + " kept " + ::testing::PrintToString(c.kept));
        EXPECT_EQ(frames_kept_by_dedupe(c.written, c.kept, c.cut_short), c.keep);
    }
    // Followed as the run goes: a kept frame not written yet leaves the place as it was.
    const std::vector<long long> written = {0, 1, 2};
    // `next` is the index the search starts from. Finding time 1 at index 1 moves it to 2, so a
    // later frame with an equal timestamp matches a later still; looking for 3 fails and leaves it
    // at 2, so the same time can be tried again once more stills are written.
    std::size_t next = 0;
    EXPECT_EQ(match_kept_frame(written, next, 1), std::optional<std::size_t>(1));
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(match_kept_frame(written, next, 3), std::nullopt);
    EXPECT_EQ(next, 2u);
}

// Whole numbers keep a ".0" and very small ones take exponent form. The text stands twice in the
// expression, and both places must agree or the step of a frame and of its predecessor would be
// counted on different scales.
TEST(BuildExtractArgs, IntervalTextInFloatingForm) {
    const std::vector<std::pair<double, std::string>> cases = {
        {5.0, "5.0"}, {0.5, "0.5"}, {2.25, "2.25"}, {0.00001, "1e-05"}, {90.0, "90.0"},
    };
    for (const auto& [interval, text] : cases) {
        ExtractCommandInput input = interval_jpg_on_gpu(path_from_utf8("o"));
        input.interval = interval;
        EXPECT_EQ(
            slice(build_extract_args(input), "-vf", 2),
            (Args{"-vf", "select='eq(n,0)+gt(floor(t/" + text + "),floor(prev_t/" + text + "))',showinfo"}));

        // With a frame rate the interval goes into the step times of the select expression.
        input.fps = 25.0;
        const Args args = build_extract_args(input);
        // Guards the index below, since slice returns an empty list when the filter is missing.
        ASSERT_EQ(slice(args, "-vf", 2).size(), 2u);
        // Just a fragment is checked: the step number held in variable 2 times the interval gives
        // a time, which times 25.0 becomes a frame number. At an interval of 0.5, step 3 lies 37.5
        // frames after the start.
        EXPECT_NE(slice(args, "-vf", 2)[1].find("+ld(2)*" + text + ")*25.0)"), std::string::npos);
    }
}

// One frame of margin is read at each end that has a point, and the select expression then does
// the exact cut. In 10 and Out 70 give a seek to 10 - 0.04 = 9.96 and a length of 60 + 2 * 0.04 =
// 60.08; at In 0 there is no room before the start, so only the end grows, to 30.04.
TEST(BuildExtractArgs, IntervalModeWithAFrameRateReadsAFrameBeyondEachEnd) {
    const std::filesystem::path out = path_from_utf8("o");
    struct Case {
        std::string name;
        std::optional<double> in;
        std::optional<double> out;
        Args seek;
        Args length;
    };
    // At 25 fps a frame is 0.04 s: the frame nearest In can start just before it, and FFmpeg
    // counts the length from the first frame it passes.
    const std::vector<Case> cases = {
        {"In and Out", 10.0, 70.0, {"-ss", "9.96"}, {"-t", "60.08"}},
        {"In 0 cannot seek before the start", 0.0, 30.0, {"-ss", "0.0"}, {"-t", "30.04"}},
        {"only In", 12.0, std::nullopt, {"-ss", "11.96"}, {}},
        {"only Out", std::nullopt, 90.0, {}, {"-to", "90.04"}},
        {"neither", std::nullopt, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractCommandInput input = interval_jpg_on_gpu(out);
        input.fps = 25.0;
        input.in_sec = c.in;
        input.out_sec = c.out;
        const Args args = build_extract_args(input);
        const auto input_flag = std::find(args.begin(), args.end(), "-i");
        ASSERT_NE(input_flag, args.end());
        EXPECT_EQ(Args(input_flag - static_cast<std::ptrdiff_t>(c.seek.size()), input_flag), c.seek);
        EXPECT_EQ(Args(input_flag + 2, input_flag + 2 + static_cast<std::ptrdiff_t>(c.length.size())),
                  c.length);
        EXPECT_EQ(slice(args, "-vsync", 3), (Args{"-vsync", "passthrough", "-vf"}));
        const std::string filter = slice(args, "-vf", 2).at(1);
        // FFmpeg's time 0 lies at the seek point; the steps start at In and stop before Out.
        const std::string origin = c.seek.empty() ? "0.0" : c.seek[1];
        // Adding the seek point back turns FFmpeg's time into a source frame number: after a seek
        // to 9.96 the frame at t = 0.04 is round((0.04 + 9.96) * 25) = 250, the one at In. With
        // the In point as origin instead, each number would be one too high.
        EXPECT_EQ(filter.rfind("select='st(1,round((t+" + origin + ")*25.0));", 0), 0u) << filter;
        // An upper limit belongs in the expression only when there is an Out point; otherwise the
        // steps run to the end of the video.
        EXPECT_EQ(filter.find("lt(") != std::string::npos, c.out.has_value()) << filter;
        // The last ten characters are the closing quote and ",showinfo", so the expression is
        // closed and nothing follows the log of picked frames.
        EXPECT_EQ(filter.substr(filter.size() - 10), "',showinfo");
    }
    // Scene-cut mode keeps the In and Out points as they are.
    ExtractCommandInput input = interval_jpg_on_gpu(out);
    // The same frame rate is set as above, so the unchanged points are due to the mode.
    input.fps = 25.0;
    input.extract_mode = ExtractMode::scene_cut;
    input.in_sec = 10.0;
    input.out_sec = 70.0;
    Args args = build_extract_args(input);
    EXPECT_EQ(slice(args, "-ss", 2), (Args{"-ss", "10.0"}));
    EXPECT_EQ(slice(args, "-t", 2), (Args{"-t", "60.0"}));

    // Every-frame mode reads a frame past Out and keeps the frames that start before it
    // (frame numbers below 70 s x 25).
    input.extract_mode = ExtractMode::every_frame;
    args = build_extract_args(input);
    EXPECT_EQ(slice(args, "-ss", 2), (Args{"-ss", "10.0"}));
    // Only the end gets a margin here, 60 + 0.04, because the seek stays at In.
    EXPECT_EQ(slice(args, "-t", 2), (Args{"-t", "60.04"}));
    // The extra frame is read and then dropped: at t = 60.0 the number is (60 + 10) * 25 = 1750,
    // which is not below 1750, while the frame at 59.96 has 1749 and stays. The limit stands
    // before mpdecimate, so a frame beyond Out never takes part in the comparison.
    EXPECT_EQ(slice(args, "-vf", 2),
              (Args{"-vf", "select='lt(round((t+10.0)*25.0),1750.0)',mpdecimate,showinfo"}));
    input.in_sec = std::nullopt;
    EXPECT_EQ(slice(build_extract_args(input), "-to", 2), (Args{"-to", "70.04"}));
    input.out_sec = std::nullopt;
    // Without Out there is nothing to limit, so the select disappears although a frame rate is
    // still set.
    EXPECT_EQ(slice(build_extract_args(input), "-vf", 2), (Args{"-vf", "mpdecimate,showinfo"}));
}

// A missing JPG quality gives the same q as 92 percent. The other formats ignore a quality that
// happens to be set, and a format without an entry gets no options at all, which leaves the choice
// to FFmpeg.
TEST(BuildExtractArgs, FormatOptionsAndExtension) {
    const std::filesystem::path out = path_from_utf8("o");
    struct Case {
        std::string format;  // as the builder receives it: already lower case
        std::optional<int> quality;
        Args options;
    };
    const std::vector<Case> cases = {
        {"jpg", 92, {"-pix_fmt", "rgb24", "-q:v", "3"}},
        {"jpg", std::nullopt, {"-pix_fmt", "rgb24", "-q:v", "3"}},
        {"jpg", 50, {"-pix_fmt", "rgb24", "-q:v", "16"}},
        {"jpg", 100, {"-pix_fmt", "rgb24", "-q:v", "1"}},
        {"png", 50, {"-pix_fmt", "rgb24", "-compression_level", "6"}},
        {"exr", std::nullopt, {"-pix_fmt", "gbrpf32le"}},
        {"dpx", std::nullopt, {"-pix_fmt", "rgb24"}},
        {"tiff", 50, {}},
        {"", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format: [" + c.format + "]");
        ExtractCommandInput input = interval_jpg_on_gpu(out);
        input.output_format = c.format;
        input.jpg_quality_percent = c.quality;
        const Args args = build_extract_args(input);
        const auto vf = std::find(args.begin(), args.end(), "-vf");
        const auto start = std::find(args.begin(), args.end(), "-start_number");
        ASSERT_TRUE(vf != args.end() && start != args.end());
        // The options for the format are exactly what stands between the filter's value and
        // "-start_number", so an extra or misplaced one is caught as well.
        EXPECT_EQ(Args(vf + 2, start), c.options);
        EXPECT_EQ(args.back(), "./beach_tmp_%05d." + c.format);
    }
}

// FFmpeg's image writer reads "%" in the pattern as the start of a frame number and "%%" as a
// plain percent sign. The input path is no pattern, so doubling it there would name a file that
// does not exist.
TEST(BuildExtractArgs, PercentInTheBaseNameIsDoubledOnlyInThePattern) {
    const std::filesystem::path out = path_from_utf8("v/50% off - extracted images");
    ExtractCommandInput input = interval_jpg_on_gpu(out);
    input.video_path = "v/50% off.mp4";
    input.base_name = "50% off";
    const Args args = build_extract_args(input);
    EXPECT_EQ(slice(args, "-i", 2), (Args{"-i", "v/50% off.mp4"}));
    EXPECT_EQ(args.back(), "./50%% off_tmp_%05d.jpg");

    // The folder is not in the pattern: FFmpeg runs in it. A "%" in a folder above (a global
    // output folder, say) is therefore never read by FFmpeg.
    input.output_dir = path_from_utf8("/exports/100%/clip - extracted images");
    input.base_name = "clip";
    input.output_format = "p%g";
    input.run_token = "0a1b2c3d";
    // The extension is part of the pattern too and gets the same doubling; the "%" of "100%" is
    // nowhere in the result.
    EXPECT_EQ(build_extract_args(input).back(), "./clip_tmp_0a1b2c3d_%05d.p%%g");
}

// The folder alone is 1104 characters long, more than the buffer holds, so this passes only while
// the pattern leaves the folder out.
TEST(BuildExtractArgs, ThePatternFitsFfmpegsBufferHoweverDeepTheFolder) {
    // FFmpeg keeps 1024 bytes of an image pattern and writes to the path cut there.
    ExtractCommandInput input =
        interval_jpg_on_gpu(path_from_utf8("/" + std::string(300, 'a') + "/" + std::string(300, 'b') + "/" +
                                           std::string(300, 'c') + "/" + std::string(200, 'd')));
    // A base name of 400 characters would be too long for a file name on common file systems. It
    // has to be shortened before the token and number are added, or those, which tell the stills
    // apart, would be what gets lost.
    input.base_name = fit_base_name(std::string(400, 'v'));
    input.run_token = new_run_token();
    const std::string pattern = build_extract_args(input).back();
    // The bound covers the finished name with token, number and extension, not just the shortened
    // base name.
    EXPECT_LT(pattern.size(), 255u);
    ASSERT_EQ(pattern.rfind("./", 0), 0u) << pattern;
    // Searching from index 2 skips the leading "./", so any separator found would mean a folder
    // had crept in.
    EXPECT_EQ(pattern.find_first_of("/\\", 2), std::string::npos) << pattern;
}

// What the command builder needs of the application.
struct Harness {
    Settings settings;
    ProgressQueue queue;
    std::atomic<bool> cancel_requested{false};
    CurrentProcess current_process;
    std::optional<std::filesystem::path> ffmpeg = path_from_utf8("/tools/ffmpeg");

    std::optional<BatchBaseName> batch_base_name;

    // Builds a new context at each call from the present state of the harness, so a test can
    // change ffmpeg or the batch name between two builds and have the next one see it.
    WorkerContext context() {
        WorkerContext made{settings, queue, cancel_requested, current_process, ffmpeg, std::nullopt};
        made.batch_base_name = batch_base_name;
        return made;
    }
};

// The folder is named after the base name the pipeline gives the video.
TEST(OutputDirPath, BesideTheVideoOrUnderTheGlobalFolder) {
    Harness harness;
    // The base name is worked out first and then handed to the path function, so a name given by
    // the batch changes the folder without the path function knowing about batches.
    const auto folder = [&harness](const std::string& video, bool global_output,
                                   std::string_view global_path) {
        return output_dir_path(video, video_base_name(harness.context(), video), global_output, global_path);
    };
    // The colon and the question mark are not allowed in Windows file names; each becomes "_"
    // while the spaces stay.
    const std::string video = "/media/shoot/Interview: take 2?.mov";
    EXPECT_EQ(folder(video, false, "/ignored"),
              path_from_utf8("/media/shoot/Interview_ take 2_ - extracted images"));
    // Blanks and tabs around the global path are cut off, since they would otherwise become part
    // of the folder's name.
    EXPECT_EQ(folder(video, true, "  /exports/stills \t"),
              path_from_utf8("/exports/stills/Interview_ take 2_ - extracted images"));
    EXPECT_EQ(folder(video, true, "exports"),
              path_from_utf8("exports/Interview_ take 2_ - extracted images"));
    // A path of blanks only counts as none, which leaves a bare relative folder name instead of
    // falling back to the folder of the video.
    EXPECT_EQ(folder(video, true, "   "), path_from_utf8("Interview_ take 2_ - extracted images"));
    // Only the last extension is taken off, so "clip.final" survives.
    EXPECT_EQ(folder("clip.final.mp4", false, ""), path_from_utf8("clip.final - extracted images"));
    // A base name the batch gave the video in place of its own names its folder.
    harness.batch_base_name = BatchBaseName{video, "Interview (2)"};
    EXPECT_EQ(folder(video, false, ""), path_from_utf8("/media/shoot/Interview (2) - extracted images"));
}

// Three builds share one harness, and settings not mentioned again carry over from the build
// before. Reading them at build time lets a retry follow what the user has changed meanwhile.
TEST(BuildFfmpegExtractCommand, ReadsSettingsAtEachCallAndMakesTheFolder) {
    test::TempDir dir;
    Harness harness;
    const std::filesystem::path shoot = dir / "shoot";
    const std::string video = utf8_from_path(shoot / "beach.mp4");
    harness.settings.set_text("output_format", "JPG");
    harness.settings.set_text("extract_mode", "interval");
    harness.settings.set_flag("bypass_existing", false);
    harness.settings.set_flag("global_output", false);

    // The format is stored as "JPG" and no quality is given, so this build also shows the
    // lower-casing and the default q of 3.
    const test::BuiltCommand first = test::build_command(
        harness.context(), test::command_job(video, 5.0, std::nullopt, std::nullopt, std::nullopt), true);
    const std::filesystem::path beside = shoot / "beach - extracted images";
    EXPECT_EQ(first.input.output_dir, beside);
    EXPECT_TRUE(std::filesystem::is_directory(beside));
    EXPECT_EQ(first.input.output_format, "jpg");
    EXPECT_EQ(first.input.base_name, "beach");
    EXPECT_EQ(first.args.front(), "/tools/ffmpeg");
    EXPECT_EQ(first.args[1], "-y");
    EXPECT_EQ(slice(first.args, "-pix_fmt", 4), (Args{"-pix_fmt", "rgb24", "-q:v", "3"}));
    // The temporary frames carry a token new at each build, so no two runs share their names.
    ASSERT_EQ(first.input.run_token.size(), 8u);
    for (const char c : first.input.run_token)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    EXPECT_EQ(first.args.back(), "./beach_tmp_" + first.input.run_token + "_%05d.jpg");

    // Settings changed between two attempts apply to the second one.
    harness.settings.set_text("output_format", "PNG");
    harness.settings.set_text("extract_mode", "scene cut detector");
    harness.settings.set_text("scene_threshold", " Medium ");
    harness.settings.set_flag("bypass_existing", true);
    harness.settings.set_flag("global_output", true);
    harness.settings.set_text("global_output_path", "  " + utf8_from_path(dir / "global") + "  ");

    const test::BuiltCommand second =
        test::build_command(harness.context(), test::command_job(video, 5.0, 80, 0.0, 4.0), false);
    const std::filesystem::path global = dir / "global" / "beach - extracted images";
    EXPECT_EQ(second.input.output_dir, global);
    EXPECT_TRUE(std::filesystem::is_directory(global));
    EXPECT_EQ(second.input.output_format, "png");
    // With earlier stills kept there is no "-y", so "-hide_banner" moves up to index 1.
    EXPECT_EQ(second.args[1], "-hide_banner");
    EXPECT_FALSE(contains(second.args, "-hwaccel"));
    EXPECT_EQ(slice(second.args, "-ss", 2), (Args{"-ss", "0.0"}));
    EXPECT_EQ(slice(second.args, "-t", 2), (Args{"-t", "4.0"}));
    EXPECT_EQ(slice(second.args, "-vf", 2), (Args{"-vf", SHOT_FILTERS}));
    EXPECT_NE(second.input.run_token, first.input.run_token);
    EXPECT_EQ(second.args.back(), "./beach_tmp_" + second.input.run_token + "_%05d.png");
    // Accepts both no seek point and one of 0, as either puts FFmpeg's time 0 at the start of the
    // video.
    EXPECT_EQ(extraction_seek_point(second.input).value_or(0.0), 0.0);
    EXPECT_FALSE(interval_grid_of(second.input).has_value());

    // Interval mode with a frame rate: the grid of steps, and FFmpeg's time 0 a frame before In.
    harness.settings.set_text("extract_mode", "interval");
    const test::BuiltCommand third =
        test::build_command(harness.context(), test::command_job(video, 2.5, 80, 2.0, 9.0, 25.0), false);
    // At 25 fps the seek goes one frame before In: 2.0 - 0.04 = 1.96. The grid below still starts
    // at 2.0, so code turning FFmpeg's times into steps needs both values; with interval 2.5 and
    // end 9.0 the steps fall on 2.0, 4.5 and 7.0.
    EXPECT_DOUBLE_EQ(extraction_seek_point(third.input).value_or(0.0), 1.96);
    ASSERT_TRUE(interval_grid_of(third.input).has_value());
    EXPECT_EQ(interval_grid_of(third.input)->start, 2.0);
    EXPECT_EQ(interval_grid_of(third.input)->interval, 2.5);
    EXPECT_EQ(interval_grid_of(third.input)->fps, 25.0);
    EXPECT_EQ(interval_grid_of(third.input)->end, std::optional<double>(9.0));
}

TEST(BuildFfmpegExtractCommand, HdrSourceGetsTheConversionForTheFormatReadNow) {
    test::TempDir dir;
    Harness harness;
    const std::string video = utf8_from_path(dir / "phone.mov");
    harness.settings.set_text("extract_mode", "interval");
    const VideoColor pq{"smpte2084", "bt2020", "bt2020nc"};
    for (const std::string format : {"JPG", "exr", "Png", "dpx", "tiff"}) {
        SCOPED_TRACE(format);
        harness.settings.set_text("output_format", format);
        // The ordinary build of the same format supplies the selection part, so only the appended
        // conversion is under test.
        const test::BuiltCommand ordinary = test::build_command(
            harness.context(), test::command_job(video, 5.0, std::nullopt, std::nullopt, std::nullopt, 25.0),
            false);
        const test::BuiltCommand command = test::build_command(
            harness.context(),
            test::command_job(video, 5.0, std::nullopt, std::nullopt, std::nullopt, 25.0, pq), false);
        const Args selection = slice(ordinary.args, "-vf", 2);
        ASSERT_EQ(selection.size(), 2u);
        // The job carries no format, so the conversion can only come from the setting read during
        // the build. It is looked up by the lower-case name, whatever case the setting has.
        EXPECT_EQ(slice(command.args, "-vf", 2),
                  (Args{"-vf", append_filters(selection[1], tone_map_filters(pq, to_lower_ascii(format)))}));
    }
    // An ordinary source, given or not, keeps the ordinary filter.
    harness.settings.set_text("output_format", "jpg");
    const test::BuiltCommand ordinary = test::build_command(
        harness.context(), test::command_job(video, 5.0, std::nullopt, std::nullopt, std::nullopt, 25.0),
        false);
    // A source of unknown colour and one known to be bt709 must come out alike.
    for (const std::optional<VideoColor>& color :
         {std::optional<VideoColor>(), std::optional<VideoColor>(VideoColor{"bt709", "bt709", "bt709"})}) {
        test::BuiltCommand command = test::build_command(
            harness.context(),
            test::command_job(video, 5.0, std::nullopt, std::nullopt, std::nullopt, 25.0, color), false);
        // The same but for the run token of the temporary frames.
        const std::string pattern = command.args.back();
        // Each build draws a new token, which would make any two commands differ. Searching from
        // the end finds the token in the pattern even if the base name held the same characters.
        command.args.back().replace(pattern.rfind(command.input.run_token), command.input.run_token.size(),
                                    ordinary.input.run_token);
        EXPECT_EQ(command.args, ordinary.args);
    }
}

TEST(GetOutputDir, RelativeGlobalFolderIsTakenFromTheWorkingFolder) {
    test::TempDir dir;
    Harness harness;
    harness.settings.set_flag("global_output", true);
    harness.settings.set_text("global_output_path", "rel out");

    // The working folder belongs to the whole process, so it has to be put back before later tests
    // run and before the temporary folder is removed.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::filesystem::path made;
    // Catching a throw here, instead of letting it leave the test, makes sure the line that
    // restores the working folder is reached.
    EXPECT_NO_THROW(made = get_output_dir(harness.context(), "/somewhere/else/clip.mov"));
    std::filesystem::current_path(previous);

    EXPECT_TRUE(std::filesystem::is_directory(dir / "rel out" / "clip - extracted images"));
    // The returned path stays relative, so it means the new folder only while the working folder
    // is unchanged; that is why the check above goes through the temporary folder.
    EXPECT_EQ(made, path_from_utf8("rel out/clip - extracted images"));
}

TEST(GetOutputDir, ExistingFolderIsFineAFileInTheWayIsAnError) {
    test::TempDir dir;
    Harness harness;
    const std::string video = utf8_from_path(dir / "clip.mp4");
    const std::filesystem::path first = get_output_dir(harness.context(), video);
    // The file shows that the second call reuses the folder without emptying it, which would
    // delete stills of an earlier run.
    test::write_file(first / "kept.jpg", "x");
    EXPECT_EQ(get_output_dir(harness.context(), video), first);
    EXPECT_TRUE(std::filesystem::exists(first / "kept.jpg"));

    const std::string blocked = utf8_from_path(dir / "blocked.mp4");
    // A plain file already has the name the folder needs. Creating it fails, and the error must
    // reach the caller also through the command builder, since a run without its folder would have
    // nowhere to write.
    test::write_file(dir / "blocked - extracted images", "a file, not a folder");
    EXPECT_THROW(get_output_dir(harness.context(), blocked), std::filesystem::filesystem_error);
    EXPECT_THROW(test::build_command(harness.context(),
                                     test::command_job(blocked, 5.0, 92, std::nullopt, std::nullopt), false),
                 std::filesystem::filesystem_error);
}

// The commands must be ones FFmpeg itself accepts and writes the expected files for.
TEST(BuildFfmpegExtractCommand, RealFfmpegWritesTheTemporaryFrames) {
    const auto ffmpeg = test::system_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg not on the PATH";
    test::TempDir dir;
    // The name holds a percent sign and square brackets, so a wrongly escaped pattern would fail
    // here or write under another name.
    const std::filesystem::path clip = dir / "50% off [v2].mp4";
    test::make_test_clip(clip, 2.0, 10, 64, 48);

    struct Case {
        std::string mode;
        std::string format;
        std::optional<double> in;
        std::optional<double> out;
        std::size_t min_files;
        std::optional<double> fps;
    };
    // The file counts are lower bounds, because what scene detection and duplicate removal keep
    // depends on the picture. The two-second clip at interval 1.0 has steps at 0 and 1, hence at
    // least 2.
    const std::vector<Case> cases = {
        {"interval", "JPG", std::nullopt, std::nullopt, 2, std::nullopt},
        {"scene cut detector", "png", 0.5, 1.5, 1, std::nullopt},
        {"every frame no duplicates", "dpx", std::nullopt, 1.0, 1, std::nullopt},
        {"interval", "exr", 1.0, std::nullopt, 1, std::nullopt},
        {"interval", "jpg", 0.5, 1.5, 1, 10.0},
        {"interval", "png", std::nullopt, 1.0, 1, 10.0},
        {"every frame no duplicates", "png", 0.5, 1.5, 1, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.format);
        Harness harness;
        harness.ffmpeg = *ffmpeg;
        harness.settings.set_text("extract_mode", c.mode);
        harness.settings.set_text("output_format", c.format);
        harness.settings.set_flag("global_output", true);
        // Each case gets a folder of its own, because the loop below looks at every file in it.
        // The "-fps" ending keeps "JPG" and "jpg" in interval mode apart where file names ignore
        // case.
        harness.settings.set_text("global_output_path",
                                  utf8_from_path(dir / (c.mode + c.format + (c.fps ? "-fps" : ""))));
        const test::BuiltCommand command = test::build_command(
            harness.context(), test::command_job(utf8_from_path(clip), 1.0, 92, c.in, c.out, c.fps), false);
        // The child is started in the output folder, because the pattern begins with "./". Started
        // elsewhere, FFmpeg would succeed and leave the stills in the wrong place.
        const CapturedRun run = run_and_capture(
            command.args, [&command](const std::vector<std::string>& argv, StdoutMode out, StderrMode err,
                                     const std::filesystem::path&, ChildAllocator allocator) {
                return ChildProcess::start(argv, out, err, command.input.output_dir, allocator);
            });
        ASSERT_EQ(run.exit_code, 0) << run.err;

        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(command.input.output_dir)) {
            const std::string name = utf8_from_path(entry.path().filename());
            // A single "%" in the written name proves that FFmpeg read the doubled one as
            // intended.
            EXPECT_EQ(name.rfind("50% off [v2]_tmp_", 0), 0u) << name;
            ++count;
        }
        EXPECT_GE(count, c.min_files);
        // "-start_number 1" with five digits makes the first file 00001.
        const std::string first =
            "50% off [v2]_tmp_" + command.input.run_token + "_00001." + command.input.output_format;
        EXPECT_TRUE(std::filesystem::exists(command.input.output_dir / first)) << first;
    }
}

// The position list of a 20-minute variable-rate video (30 fps for 5 s, then 24 fps for 5 s, over
// and over, as FFprobe lists its packets on a 1/15360 time base) at interval 0.1 s.
std::vector<long long> twenty_minute_positions() {
    // On this time base 512 ticks are 1/30 s and 640 are 1/24 s. Both halves of a block last 76800
    // ticks, which is 5 s, so 120 blocks make 1200 s and 120 * 270 = 32400 frames; at 0.1 s that
    // is 12000 stills.
    std::string csv = "stream,1/15360\n";
    long long tick = 0;
    for (int block = 0; block < 120; ++block) {
        for (int frame = 0; frame < 150; ++frame, tick += 512)
            csv += "packet," + std::to_string(tick) + "," + std::to_string(tick) + ",512,1000,__\n";
        for (int frame = 0; frame < 120; ++frame, tick += 640)
            csv += "packet," + std::to_string(tick) + "," + std::to_string(tick) + ",640,1000,__\n";
    }
    const std::optional<FrameTimeline> timeline = parse_timeline_probe(csv, 0.0, 0);
    EXPECT_TRUE(timeline);
    // An ASSERT cannot be used in a function that returns a value. The empty list takes its place
    // and makes the size check of the caller fail.
    if (!timeline) return {};
    EXPECT_EQ(timeline->times.size(), 32400u);
    std::vector<long long> positions;
    for (const TimelineStill& still : plan_timeline_stills(*timeline, 0.0, 0.1, std::nullopt))
        positions.push_back(still.position);
    return positions;
}

TEST(BuildExtractArgs, LongFilterGraphsGoToAScriptAndTheCommandLineFitsWindows) {
    // What CreateProcessW takes at most, in UTF-16 units; every argument here is ASCII.
    constexpr std::size_t WINDOWS_COMMAND_LINE_LIMIT = 32767;
    // The varying frame rate keeps the picked positions from forming one regular series, which is
    // what makes the graph long.
    ExtractCommandInput input = interval_jpg_on_gpu(path_from_utf8("o"));
    input.use_gpu = false;
    input.run_token = "0123abcd";
    input.pick_positions = twenty_minute_positions();
    ASSERT_EQ(input.pick_positions->size(), 12000u);
    const ExtractArgs built = build_extract_command_line(input);
    ASSERT_TRUE(built.filter_script);
    // The script holds the bare graph with the same quoting as on the command line, and no option
    // name.
    EXPECT_EQ(*built.filter_script,
              "select='" + position_select_expression(*input.pick_positions) + "',showinfo");
    EXPECT_GT(built.filter_script->size(), WINDOWS_COMMAND_LINE_LIMIT) << "the graph would not fit inline";
    // The graph may not appear in the arguments a second time; what remains is a short line
    // however many positions there are.
    EXPECT_LT(build_windows_command_line(built.args).size(), 1000u);
    EXPECT_EQ(std::find(built.args.begin(), built.args.end(), "-vf"), built.args.end());
    const auto script = std::find(built.args.begin(), built.args.end(), "-filter_script:v");
    ASSERT_NE(script, built.args.end());
    ASSERT_NE(script + 1, built.args.end());
    // The script's name carries the run token like the stills, and it is relative, so it has to
    // lie in the folder FFmpeg runs in.
    EXPECT_EQ(*(script + 1), "./beach_tmp_0123abcd_filters.txt");
    // The plain builder returns the same arguments without the script text. Whoever runs them
    // needs the other function as well, to write the file they point to.
    EXPECT_EQ(build_extract_args(input), built.args);

    // FFmpeg takes the whole graph and passes exactly those frames.
    if (const auto ffmpeg = test::system_ffmpeg()) {
        test::TempDir dir;
        test::write_file(dir / "filters.txt", *built.filter_script);
        // The generated source has as many frames as the timeline above, so each position is
        // simply a frame index, and framecrc prints one line per frame that passes.
        const CapturedRun run = run_and_capture({utf8_from_path(*ffmpeg), "-v", "error", "-f", "lavfi", "-i",
                                                 "nullsrc=size=16x16:rate=30,trim=end_frame=32400",
                                                 "-filter_script:v", utf8_from_path(dir / "filters.txt"),
                                                 "-vsync", "passthrough", "-f", "framecrc", "-"});
        ASSERT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
        std::size_t frames = 0;
        // Header lines of that output start with "#", so a line starting with "0," is a frame of
        // stream 0. The newline in front keeps a "0," in the middle of a line from being counted.
        for (std::size_t at = 0; (at = run.out.find("\n0,", at)) != std::string::npos; ++at) ++frames;
        EXPECT_EQ(frames, input.pick_positions->size());
    }

    // A short graph stays on the command line.
    input.pick_positions = std::vector<long long>{0, 15, 31};
    const ExtractArgs short_graph = build_extract_command_line(input);
    EXPECT_FALSE(short_graph.filter_script);
    const auto vf = std::find(short_graph.args.begin(), short_graph.args.end(), "-vf");
    ASSERT_NE(vf, short_graph.args.end());
    EXPECT_EQ(*(vf + 1), "select='eq(n,0)+eq(n,15)+eq(n,31)',showinfo");
}

// FFmpeg reads the script as it reads the graph on its command line: the same stills.
TEST(BuildExtractArgs, RealFfmpegWritesTheSameStillsFromTheScriptAsInline) {
    const auto ffmpeg = test::system_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg not on the PATH";
    test::TempDir dir;
    const std::filesystem::path clip = dir / "index.mkv";
    test::make_index_clip(clip, "30", 1500);
    ExtractCommandInput input = interval_jpg_on_gpu(dir / "script");
    input.ffmpeg_path = utf8_from_path(*ffmpeg);
    input.video_path = utf8_from_path(clip);
    input.output_format = "png";
    input.use_gpu = false;
    input.run_token = "5c419700";
    // Unevenly spaced, so that no run of them shortens the graph.
    std::vector<long long> positions;
    for (long long n = 0; n < 1500; ++n) {
        // 7919 leaves 2 when divided by 13, so the test looks at 2n modulo 13 and picks 0, 1, 2,
        // 7, 8, then 13, 14, 15, 20, 21 and so on, 578 frames in all.
        if (n * 7919 % 13 < 5) positions.push_back(n);
    }
    input.pick_positions = positions;
    const ExtractArgs built = build_extract_command_line(input);
    ASSERT_TRUE(built.filter_script);
    // The second command is a copy of the first with just the script flag and its value swapped
    // for the inline graph, so a difference in the stills can only come from how FFmpeg was given
    // the graph.
    std::vector<std::string> inline_args = built.args;
    const auto script = std::find(inline_args.begin(), inline_args.end(), "-filter_script:v");
    ASSERT_NE(script, inline_args.end());
    *script = "-vf";
    *(script + 1) = *built.filter_script;

    // Runs in the given folder and returns its stills. The exit code is checked with EXPECT
    // because a lambda returning a value cannot use ASSERT; after a failure the comparisons below
    // still run.
    auto run_in = [](const std::vector<std::string>& args, const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const CapturedRun run = run_and_capture(
            args, [&folder](const std::vector<std::string>& argv, StdoutMode out, StderrMode err,
                            const std::filesystem::path&, ChildAllocator allocator) {
                return ChildProcess::start(argv, out, err, folder, allocator);
            });
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // The script lies in the same folder as the stills of the first run, so files other
            // than PNG have to be left out.
            if (entry.path().extension() == ".png") files.push_back(entry.path());
        }
        // Folder listings have no fixed order. The numbers are padded to five digits, so sorting
        // by name puts the stills in frame order.
        std::sort(files.begin(), files.end());
        return files;
    };
    std::filesystem::create_directories(input.output_dir);
    // The builder only returns the script's text. The file has to exist under the name used in the
    // arguments before FFmpeg starts, and the folder before the file.
    test::write_file(input.output_dir / filter_script_name(input), *built.filter_script);
    const auto from_script = run_in(built.args, input.output_dir);
    const auto from_inline = run_in(inline_args, dir / "inline");
    // The clip lets the frame number be read back from each still, so this checks that the right
    // frames were picked and not merely that both runs agree.
    EXPECT_EQ(test::decode_still_indices(from_script), positions);
    // Equal counts are required first, because the loop indexes both lists together.
    ASSERT_EQ(from_inline.size(), from_script.size());
    for (std::size_t i = 0; i < from_script.size(); ++i) {
        SCOPED_TRACE(utf8_from_path(from_script[i].filename()));
        EXPECT_EQ(from_inline[i].filename(), from_script[i].filename());
        // Compared byte by byte. Through EXPECT_TRUE a mismatch is reported as false, without
        // printing two whole PNG files into the log.
        EXPECT_TRUE(test::read_file(from_inline[i]) == test::read_file(from_script[i]));
    }
}

}  // namespace
}  // namespace vidrane
