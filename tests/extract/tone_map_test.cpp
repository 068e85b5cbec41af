/*
 * Checks how a video's color tags and an output format become an FFmpeg filter chain, and how
 * FFmpeg's own text output reveals what it supports. Tag classification, chain building, chain
 * joining and filter-list parsing are tested as plain string work with exact results, so a change
 * in filter order or options must be mirrored in the expected strings. The capability checks run a
 * program instead: a real FFmpeg where the system has one, or a fake process that prints canned
 * help.
 */
#include "extract/tone_map.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "support/fake_process.h"
#include "support/media.h"

namespace vidrane {
namespace {

// The transfer tag alone decides: empty or unknown primaries don't stop a PQ or HLG match, and
// BT.2020 primaries don't cause one. Matching is case-sensitive, so "SMPTE2084" gives none.
TEST(HdrTransfer, OnlyPqAndHlgTransfersCount) {
    const std::vector<std::pair<VideoColor, HdrTransfer>> cases = {
        {{"smpte2084", "bt2020", "bt2020nc"}, HdrTransfer::pq},
        {{"arib-std-b67", "bt2020", "bt2020nc"}, HdrTransfer::hlg},
        {{"smpte2084", "", ""}, HdrTransfer::pq},
        {{"arib-std-b67", "unknown", "unknown"}, HdrTransfer::hlg},
        // 10-bit SDR in BT.2020 and ordinary video.
        {{"bt2020-10", "bt2020", "bt2020nc"}, HdrTransfer::none},
        {{"bt709", "bt709", "bt709"}, HdrTransfer::none},
        {{"", "bt2020", ""}, HdrTransfer::none},
        {{"", "", ""}, HdrTransfer::none},
        {{"SMPTE2084", "bt2020", ""}, HdrTransfer::none},
    };
    for (const auto& [color, expected] : cases) {
        SCOPED_TRACE(color.transfer + " / " + color.primaries);
        EXPECT_EQ(hdr_transfer_of(color), expected);
    }
}

TEST(ToneMapFilters, ByTransferTagsAndFormat) {
    const VideoColor pq{"smpte2084", "bt2020", "bt2020nc"};
    const VideoColor hlg{"arib-std-b67", "bt2020", "bt2020nc"};
    // Tonemap needs linear light, so it has to run before zscale applies the BT.709 transfer. The
    // leading comma starts a new filter after to_709.
    const std::string tone_curve = ",tonemap=mobius:param=0.5:desat=0,zscale=t=709,format=gbrp";
    // Starts with a colon because it continues the option list of the first zscale, which leaves
    // room for pin and min before it. For PQ to jpg the chain is zscale to linear float, zscale to
    // BT.709 primaries, tonemap, zscale to the BT.709 transfer, then gbrp.
    const std::string to_709 = ":t=linear:npl=100,format=gbrpf32le,zscale=p=709";
    struct Case {
        VideoColor color;
        std::string format, expected;
    };
    // Primaries and matrix are filled in separately: with primaries "unknown" and matrix
    // "bt2020nc" only pin=2020 is added. Empty, "unknown" and "unspecified" all count as untagged.
    const std::vector<Case> cases = {
        {pq, "jpg", "zscale=tin=smpte2084" + to_709 + tone_curve},
        {pq, "png", "zscale=tin=smpte2084" + to_709 + tone_curve},
        {pq, "dpx", "zscale=tin=smpte2084" + to_709 + tone_curve},
        {hlg, "jpg", "zscale=tin=arib-std-b67" + to_709 + tone_curve},
        // Light stays light in EXR: linear, reference white at 1.0, nothing rolled off.
        {pq, "exr", "zscale=tin=smpte2084" + to_709 + ",format=gbrpf32le"},
        {hlg, "exr", "zscale=tin=arib-std-b67" + to_709 + ",format=gbrpf32le"},
        // Untagged primaries or matrix are taken as BT.2020 (zscale stops on unknown ones).
        {{"smpte2084", "", ""}, "jpg", "zscale=tin=smpte2084:pin=2020:min=2020_ncl" + to_709 + tone_curve},
        {{"smpte2084", "unknown", "bt2020nc"}, "png", "zscale=tin=smpte2084:pin=2020" + to_709 + tone_curve},
        {{"arib-std-b67", "bt2020", "unspecified"},
         "jpg",
         "zscale=tin=arib-std-b67:min=2020_ncl" + to_709 + tone_curve},
        // Other formats get no pixel format today, so no conversion either.
        {pq, "tiff", ""},
        {pq, "", ""},
        {{"bt709", "bt709", "bt709"}, "jpg", ""},
        {{"bt2020-10", "bt2020", "bt2020nc"}, "exr", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color.transfer + " " + c.color.primaries + " " + c.color.matrix + " -> " + c.format);
        EXPECT_EQ(tone_map_filters(c.color, c.format), c.expected);
    }
}

// Placed last, the conversion runs only on frames the selection lets through. An empty side adds
// no comma, since FFmpeg rejects an empty filter in a chain, and commas inside the quoted select
// expression stay as they are.
TEST(AppendFilters, ConversionComesAfterTheSelection) {
    EXPECT_EQ(append_filters("fps=1/5.0", "a,b"), "fps=1/5.0,a,b");
    EXPECT_EQ(append_filters("select='eq(n,0)+gt(scene,0.1)',showinfo", "a"),
              "select='eq(n,0)+gt(scene,0.1)',showinfo,a");
    EXPECT_EQ(append_filters("mpdecimate", ""), "mpdecimate");
    EXPECT_EQ(append_filters("", "a"), "a");
}

TEST(FilterListHas, ReadsTheNameColumnOnly) {
    // Lines as FFmpeg 5 and FFmpeg 4.1 print them, and the header above them.
    const std::string list =
        "Filters:\n"
        "  T.. = Timeline support\n"
        "  ..C = Command support\n"
        "  A = Audio input/output\n"
        " ... tonemap_opencl    V->V       Perform HDR to SDR conversion with tonemapping.\n"
        " .S. tonemap           V->V       Conversion to/from different dynamic ranges.\n"
        " ... scale2ref         VV->VV     Scale the input video size.\r\n"
        " ... nullsrc           |->V       Null video source, return unprocessed video frames.\n"
        " T.. xfade_zscale_like V->V       Mentions zscale in passing.\n";
    // A name must match the whole second column, so "tone" doesn't match tonemap. The legend lines
    // have "=" in that column and still must not count as filters.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"tonemap", true}, {"tonemap_opencl", true}, {"scale2ref", true}, {"nullsrc", true},
        {"zscale", false}, {"tone", false},          {"T..", false},      {"Timeline", false},
        {"=", false},      {"V->V", false},          {"", false},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(filter_list_has(list, name), expected);
    }
    // The last line may lack a newline, and the flags before the name may vary.
    EXPECT_TRUE(filter_list_has(" .SC zscale            V->V       Apply resizing.", "zscale"));
    EXPECT_FALSE(filter_list_has("", "zscale"));
}

TEST(FfmpegCanToneMap, AsksTheRealFfmpeg) {
    const auto ffmpeg = test::system_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg not on the PATH";
    // Debian's FFmpeg is built with zimg; the project's scripts install it.
    EXPECT_TRUE(ffmpeg_can_tone_map(*ffmpeg));
    // A program that can't be started counts as unable to tone-map.
    EXPECT_FALSE(ffmpeg_can_tone_map(path_from_utf8("/no/such/ffmpeg")));
}

TEST(FfmpegShowinfoCanSkipChecksum, ReadsTheFiltersHelp) {
    // FFmpeg 5.1's help names the option; 4.1's has no options for the filter at all.
    const std::string with_option =
        "Filter showinfo\n  Show textual information for each video frame.\n    Inputs:\n"
        "       #0: default (video)\nshowinfo AVOptions:\n"
        "   checksum          <boolean>    ..FV....... calculate checksums (default true)\n";
    // The description mentions checksum but there is no option row, so finding the word anywhere
    // in the help is not enough.
    const std::string without =
        "Filter showinfo\n  Show textual information for each video frame (checksum, ...).\n";
    struct Case {
        std::string path;
        std::string help;
        bool can;
    };
    // The two cases need different paths because the answer is remembered per program; with a
    // shared path the second case would get the first one's result.
    for (const Case& c :
         {Case{"/stand-in/new/ffmpeg", with_option, true}, Case{"/stand-in/old/ffmpeg", without, false}}) {
        SCOPED_TRACE(c.path);
        test::FakeProcesses processes([&](const std::vector<std::string>&) {
            test::FakeRun run;
            run.stdout_text = c.help;
            return run;
        });
        EXPECT_EQ(ffmpeg_showinfo_can_skip_checksum(path_from_utf8(c.path), processes.starter()), c.can);
        // Asked once per program.
        EXPECT_EQ(ffmpeg_showinfo_can_skip_checksum(path_from_utf8(c.path), processes.starter()), c.can);
        // Two calls but one started process show that the second answer came from memory. The fake
        // is new in each round, so its count starts at zero.
        EXPECT_EQ(processes.started().size(), 1u);
    }
    // A plain condition rather than GTEST_SKIP, which would report the whole test as skipped
    // although the fake cases above have run.
    if (const auto ffmpeg = test::system_ffmpeg()) {
        EXPECT_TRUE(ffmpeg_showinfo_can_skip_checksum(*ffmpeg));
    }
}

}  // namespace
}  // namespace vidrane
