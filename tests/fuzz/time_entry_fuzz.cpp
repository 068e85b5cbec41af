// The time entries as Start reads them: In, Out and the interval, with the JPG quality, through
// Start's checks into the FFmpeg arguments and the names of the first stills.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/start_checks.h"
#include "common/decimal_number.h"
#include "common/settings.h"
#include "extract/extract_command.h"
#include "extract/frame_time.h"
#include "extract/output_names.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace vidrane;

// Only the characters a name part may hold: a still's name must stay a plain file name.
bool is_name_part(std::string_view text, std::string_view allowed) {
    // The empty test is needed because find_first_not_of gives npos for an empty text, which would
    // otherwise pass as a valid name part.
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

void check_time_names(double seconds) {
    const std::string clock = seconds_to_hhmmss(seconds);
    FUZZ_CHECK(is_name_part(clock, "0123456789:."));
    // The shortest form has 12 characters, as in 00:01:02.500, where the dot is at 12 - 4 = 8 and
    // the last colon at 12 - 7 = 5. Counting from the end keeps the check valid when the hours
    // need more than two digits.
    FUZZ_CHECK(clock.size() >= 12 && clock[clock.size() - 4] == '.' && clock[clock.size() - 7] == ':');
    const std::string tc = seconds_to_filename_tc(seconds);
    FUZZ_CHECK(is_name_part(tc, "0123456789-"));
    // Same layout with dashes, 00-01-02-500, since a colon may not stand in a file name on
    // Windows.
    FUZZ_CHECK(tc.size() >= 12 && tc[tc.size() - 4] == '-' && tc[tc.size() - 7] == '-');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // in_time \0 out_time \0 interval \0 quality_percent
    const auto fields = fuzz::split_fields<4>(input);

    for (std::string_view entry : {fields[0], fields[1]}) {
        const TimeValue value = parse_time_value(entry);
        if (value.ok) {
            FUZZ_CHECK(value.error.empty());
            // A blank entry is accepted and means that no time was set: ok is true and seconds
            // stays empty.
            FUZZ_CHECK(value.seconds.has_value() == !trim_whitespace(entry).empty());
            if (value.seconds) {
                // A negative time is not ruled out at this stage; the sign is checked on the
                // result of run_start_checks below.
                FUZZ_CHECK(!std::isnan(*value.seconds));
                check_time_names(*value.seconds);
            }
        } else {
            FUZZ_CHECK(!value.seconds);
            // The message quotes the entry without its surrounding blanks, so the comparison has
            // to trim it too.
            FUZZ_CHECK(value.error == "Invalid time value: " + std::string(trim_whitespace(entry)));
        }
    }

    Settings settings;
    // The settings get the fields untrimmed, as typed, so that Start's own reading of them is what
    // runs.
    settings.set_text("in_time", std::string(fields[0]));
    settings.set_text("out_time", std::string(fields[1]));
    settings.set_text("interval", std::string(fields[2]));
    settings.set_text("quality_percent", std::string(fields[3]));
    StartCheckInput start;
    // The tools and one video are declared present, so that a refusal can come from the entries
    // themselves.
    start.have_ffmpeg = true;
    start.have_ffprobe = true;
    start.video_count = 1;
    const StartCheckResult result = run_start_checks(settings, start);
    const auto* arguments = std::get_if<BatchArguments>(&result);
    if (!arguments) {
        // A refusal is a normal outcome for odd input, but it must tell the user something.
        FUZZ_CHECK(!std::get<Refusal>(result).message.empty());
        return 0;
    }

    FUZZ_CHECK(arguments->interval && *arguments->interval > 0.0);
    FUZZ_CHECK(arguments->jpg_quality && *arguments->jpg_quality >= 1 && *arguments->jpg_quality <= 100);
    if (arguments->in_sec) FUZZ_CHECK(*arguments->in_sec >= 0.0);
    if (arguments->out_sec) FUZZ_CHECK(*arguments->out_sec >= 0.0);
    // Strictly later: with In at 5 and Out at 5 the range would be empty, so arguments must not
    // come out.
    if (arguments->in_sec && arguments->out_sec) FUZZ_CHECK(*arguments->out_sec > *arguments->in_sec);

    // Paths, format and mode are fixed here; what varies with the input is the interval, the
    // quality and the range.
    ExtractCommandInput command;
    command.ffmpeg_path = "ffmpeg";
    command.video_path = "/videos/clip.mp4";
    command.output_dir = "/videos/clip - extracted images";
    command.base_name = "clip";
    command.output_format = "jpg";
    command.extract_mode = ExtractMode::interval;
    command.scene_threshold = "high";
    command.interval = arguments->interval;
    command.jpg_quality_percent = arguments->jpg_quality;
    command.in_sec = arguments->in_sec;
    command.out_sec = arguments->out_sec;
    const std::vector<std::string> args = build_extract_args(command);
    FUZZ_CHECK(!args.empty());
    // Arguments reach a program as C strings, so a NUL inside one would cut it short.
    for (const std::string& arg : args) FUZZ_CHECK(arg.find('\0') == std::string::npos);

    // The first stills of the batch, named as the finalizer names them.
    const double start_time = arguments->in_sec.value_or(0.0);
    for (long long n : {1LL, 2LL, 1000LL}) {
        const FrameTime frame = frame_time_rule(n, start_time, nullptr, true, arguments->interval, 25.0);
        check_time_names(frame.time_seconds);
        const std::string stem =
            build_output_stem("clip", frame.time_seconds, frame.frame_number, true, true);
        FUZZ_CHECK(stem.starts_with("clip_"));
    }
    return 0;
}
