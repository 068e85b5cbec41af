/*
 * Checks how damage to the input is noticed and reported. One test sorts single FFmpeg log lines
 * into decode errors and ordinary output; the other feeds counted errors and the last time reached
 * into extraction_warnings and compares the resulting texts.
 */
#include "extract/run_warning.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vidrane {
namespace {

// The error wording appears with and without a bracketed component prefix, so neither the prefix
// nor a fixed line start can decide. The rejected lines are FFmpeg's normal stream description,
// progress and size summary, plus an empty line.
TEST(DecodeErrorLine, TheDemuxersAndDecodersWords) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] stream 0, offset 0x22324: partial file", true},
        {"Error while decoding stream #0:0: Invalid data found when processing input", true},
        {"half.mp4: corrupt input packet in stream 0", true},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] Packet corrupt (stream = 0, dts = 48640).", true},
        {"[h264 @ 0x55] Invalid NAL unit size (1099 > 386).", true},
        {"[h264 @ 0x55] error while decoding MB 12 7, bytestream -5", true},
        {"[h264 @ 0x55] concealing 120 DC, 120 AC, 120 MV errors in P frame", true},
        {"[vist#0:0/h264 @ 0x55] Error submitting packet to decoder: Invalid data found", true},
        {"[vist#0:0/h264 @ 0x55] Decoding error: Invalid data found when processing input", true},
        {"Stream #0:0(und): Video: h264 (High), yuv420p, 160x120, 10 fps", false},
        {"frame=    2 fps=0.0 q=1.8 Lsize=N/A time=00:00:02.04 bitrate=N/A speed=7.92x", false},
        {"video:22kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB", false},
        {"", false},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(is_decode_error_line(line), expected);
    }
}

TEST(ExtractionWarnings, DecodingErrorsOrAnEarlyEndInIntervalMode) {
    struct Case {
        std::string name;
        int decode_errors;
        std::string first_decode_error;
        // An empty value means that no time was reached, the duration is unknown, or the run is
        // not in interval mode; each of these rules out the early-end warning.
        std::optional<double> reached, run_duration, interval;
        std::vector<std::string> warnings;
    };
    const std::string early = "the extraction ended at 00:00:02.040 of 00:00:08.000, the file may be cut off";
    // The early-end warning depends on the gap measured in intervals. Reaching 5.0 of 8.0 s leaves
    // 3 s, or 1.5 intervals of 2 s, and stays quiet; reaching 2.04 s leaves 5.96 s, nearly three
    // intervals, and warns. With a 10 s interval a gap of 7.96 s is normal.
    const std::vector<Case> cases = {
        {"whole run", 0, "", 6.04, 8.0, 2.0, {}},
        {"last still one interval before the end", 0, "", 5.0, 8.0, 2.0, {}},
        {"half of the video", 0, "", 2.04, 8.0, 2.0, {early}},
        {"not in interval mode: a long still stretch is no sign", 0, "", 2.04, 8.0, std::nullopt, {}},
        {"no duration", 0, "", 2.04, std::nullopt, 2.0, {}},
        {"nothing reached", 0, "", std::nullopt, 8.0, 2.0, {}},
        {"long interval", 0, "", 0.04, 8.0, 10.0, {}},
        {"decoding errors",
         3,
         "x: partial file",
         6.04,
         8.0,
         2.0,
         {"FFmpeg reported 3 decoding error(s), the file may be damaged or cut off; first: x: partial file"}},
        {"both",
         1,
         "x: partial file",
         2.04,
         8.0,
         2.0,
         {"FFmpeg reported 1 decoding error(s), the file may be damaged or cut off; first: x: partial file",
          early}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunInputSigns signs;
        signs.decode_errors = c.decode_errors;
        signs.first_decode_error = c.first_decode_error;
        signs.reached = c.reached;
        // Comparing whole vectors also fixes the order: the decoding errors come before the early
        // end.
        EXPECT_EQ(extraction_warnings(signs, c.run_duration, c.interval), c.warnings);
    }
}

}  // namespace
}  // namespace vidrane
