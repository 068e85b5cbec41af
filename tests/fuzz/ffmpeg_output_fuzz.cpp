// FFmpeg's standard error as the extraction run reads it: bytes in pieces, cut into lines,
// each searched for a progress time (-progress key=value lines) and a showinfo time (exact
// from the logged time base where there is one), which become the status text and the times
// of the selected frames.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/stream_lines.h"
#include "extract/ffmpeg_run.h"
#include "extract/frame_time.h"
#include "extract/output_names.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace vidrane;

void check_line(const std::string& line, ShowinfoClock& clock, std::vector<double>& selected_times) {
    FUZZ_CHECK(fuzz::is_valid_utf8(line));
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);

    if (const auto microseconds = match_out_time_ms(line)) {
        FUZZ_CHECK(*microseconds >= 0);
        FUZZ_CHECK(line.find("out_time_ms=") != std::string::npos);
        const double processed = static_cast<double>(*microseconds) / 1'000'000.0;
        const double fraction = std::clamp(processed / 6.0, 0.0, 1.0);
        FUZZ_CHECK(fraction >= 0.0 && fraction <= 1.0);
        const std::string clock = seconds_to_hhmmss(processed);
        FUZZ_CHECK(!clock.empty() && clock.find_first_not_of("0123456789:.") == std::string::npos);
    }

    const auto printed = match_showinfo_time(line);
    if (printed) {
        FUZZ_CHECK(line.find("showinfo") != std::string::npos);
        FUZZ_CHECK(line.find("pts_time:") != std::string::npos);
        FUZZ_CHECK(!std::isnan(*printed));
    }
    // The exact time, where there is one, stays within the printed time's rounding.
    const auto time = clock.read(line);
    FUZZ_CHECK(!time || printed);
    FUZZ_CHECK(time || !printed || line.find("config in time_base:") != std::string::npos);
    if (time) {
        FUZZ_CHECK(std::abs(*time - *printed) <= std::max(1e-5 * std::abs(*printed), 1e-6));
        selected_times.push_back(*time);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the stream arrives in, so that line ends
    // split across reads (a CR closing one piece, its LF opening the next) are reached.
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    LineSplitter splitter;
    std::vector<double> selected_times;
    ShowinfoClock clock;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        splitter.feed(stream.substr(at, piece));
        while (auto line = splitter.next_line()) lines.push_back(std::move(*line));
    }
    splitter.finish();
    while (auto line = splitter.next_line()) lines.push_back(std::move(*line));
    FUZZ_CHECK(!splitter.has_line());
    for (const std::string& line : lines) check_line(line, clock, selected_times);

    // The whole stream at once gives the same lines as the pieces did.
    LineSplitter whole;
    whole.feed(stream);
    whole.finish();
    std::vector<std::string> whole_lines;
    while (auto line = whole.next_line()) whole_lines.push_back(std::move(*line));
    FUZZ_CHECK(whole_lines == lines);

    // The selected frames' names, as the finalizer gives them.
    for (long long n = 1; n <= static_cast<long long>(std::min<std::size_t>(selected_times.size(), 4)); ++n) {
        const FrameTime frame = frame_time_rule(n, 0.0, &selected_times, false, std::nullopt, 29.97);
        const std::string stem =
            build_output_stem("clip", frame.time_seconds, frame.frame_number, true, true);
        FUZZ_CHECK(stem.starts_with("clip_") && stem.find_first_of("/\\:") == std::string::npos);
    }

    const std::string decoded = utf8_with_replacement(stream);
    FUZZ_CHECK(fuzz::is_valid_utf8(decoded));
    if (fuzz::is_valid_utf8(stream)) FUZZ_CHECK(decoded == stream);
    return 0;
}
