// FFprobe's answer (JSON with the length, the frame rate and the colour tags), read the way the
// pipeline reads it, then used for the progress text and the frame numbers of the stills.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/frame_time.h"
#include "extract/output_names.h"
#include "extract/probe.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vidrane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const ProbeAnswers answers = parse_probe_output(text);
    const std::optional<double> duration = answers.duration;
    if (duration) {
        FUZZ_CHECK(*duration > 0.0);
        const std::string clock = seconds_to_hhmmss(*duration);
        FUZZ_CHECK(!clock.empty() && clock.find_first_not_of("0123456789:.") == std::string::npos);
    }

    for (const std::optional<double>& fps : {answers.fps, parse_frame_rate(text)}) {
        if (fps) {
            FUZZ_CHECK(*fps > 0.0);
            for (long long n : {1LL, 2LL, 100000LL}) {
                const FrameTime frame = frame_time_rule(n, 0.0, nullptr, false, std::nullopt, fps);
                const std::string stem =
                    build_output_stem("clip", frame.time_seconds, frame.frame_number, true, true);
                FUZZ_CHECK(stem.starts_with("clip_") && stem.find_first_of("/\\:") == std::string::npos);
            }
        }
    }
    return 0;
}
