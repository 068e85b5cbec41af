/*
 * Decides whether a batch may start and turns the settings' texts into the numbers it runs with.
 * run_start_checks() goes through tools, video list, filename options, interval, quality, time
 * range and output folder, and returns at the first failure with the Refusal to show. When nothing
 * fails it returns the BatchArguments filled in on the way. It changes neither the settings nor
 * the list.
 */
#include "app/start_checks.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/decimal_number.h"
#include "common/extract_mode.h"
#include "common/output_format.h"
#include "common/path_text.h"
#include "extract/output_names.h"

namespace vidrane {

namespace {

Refusal error_box(std::string title, std::string message) {
    return Refusal{Refusal::Box::Error, std::move(title), std::move(message)};
}

// The error_code overload does not throw on a file system error; a path that cannot be looked at
// then counts as missing.
bool folder_exists_on_disk(const std::string& path_text) {
    std::error_code error;
    return std::filesystem::exists(path_from_utf8(path_text), error);
}

}  // namespace

StartCheckResult run_start_checks(const Settings& settings, const StartCheckInput& input) {
    if (!input.have_ffmpeg) {
        return error_box("FFmpeg not found",
                         "Place ffmpeg.exe next to this script or next to the final EXE, then launch again.");
    }
    if (!input.have_ffprobe) {
        return error_box(
            "FFprobe not found",
            "Place ffprobe.exe next to this script or next to the final EXE, then launch again.");
    }
    if (input.video_count == 0) {
        return Refusal{Refusal::Box::Warning, "No files", "Please add at least one video file."};
    }
    if (!settings.flag(keys::TIMECODE_NAMES) && !settings.flag(keys::FRAME_NUMBER_NAMES)) {
        return error_box("Filename options",
                         "Please enable timecode, frame number, or both for output filenames.");
    }

    BatchArguments arguments;
    // In a mode without an interval the text is not even read, so a bad leftover there cannot
    // block the start, and arguments.interval stays unset.
    if (extract_mode_row(read_extract_mode(settings)).takes_interval) {
        std::string interval_text = settings.text(keys::INTERVAL);
        // Accepts a decimal comma: "0,5" is read as "0.5".
        std::replace(interval_text.begin(), interval_text.end(), ',', '.');
        const auto interval = read_decimal_number(interval_text);
        // Written so that not-a-number is refused too.
        if (!interval || !(*interval > 0.0)) {
            return error_box("Invalid interval", "Please enter a valid number greater than 0.");
        }
        arguments.interval = *interval;
    }
    const std::optional<OutputFormatRow> format = find_output_format(settings.text(keys::OUTPUT_FORMAT));
    // An unknown format, or one without a quality, skips this check and leaves jpg_quality unset.
    if (format && format->takes_quality) {
        const auto quality = read_whole_number(settings.text(keys::QUALITY_PERCENT));
        // The range test also makes the narrowing cast to int below lossless.
        if (!quality || *quality < 1 || *quality > 100) {
            return error_box("Invalid JPG quality", "Please enter a JPG quality value between 1 and 100.");
        }
        arguments.jpg_quality = static_cast<int>(*quality);
    }

    const TimeValue in_time = parse_time_value(settings.text(keys::IN_TIME));
    if (!in_time.ok) return error_box("Invalid In/Out", in_time.error);
    const TimeValue out_time = parse_time_value(settings.text(keys::OUT_TIME));
    if (!out_time.ok) return error_box("Invalid In/Out", out_time.error);
    // Either end may be unset, which leaves that side of the range open; the checks below look
    // only at ends that are set.
    arguments.in_sec = in_time.seconds;
    arguments.out_sec = out_time.seconds;
    if (arguments.in_sec && *arguments.in_sec < 0.0) {
        return error_box("Invalid In/Out", "In time cannot be negative.");
    }
    if (arguments.out_sec && *arguments.out_sec < 0.0) {
        return error_box("Invalid In/Out", "Out time cannot be negative.");
    }
    // Equal times are refused as well, since In 5 and Out 5 would leave an empty range. With only
    // one end set there is nothing to compare.
    if (arguments.in_sec && arguments.out_sec && !(*arguments.out_sec > *arguments.in_sec)) {
        return error_box("Invalid In/Out", "Out time must be greater than In time.");
    }

    if (settings.flag(keys::GLOBAL_OUTPUT)) {
        const std::string folder(trim_whitespace(settings.text(keys::GLOBAL_OUTPUT_PATH)));
        if (folder.empty()) {
            return error_box("Missing folder", "Choose a global output folder or uncheck the option.");
        }
        // A path_exists given by the caller replaces the file system here, so the check can run
        // without a real folder.
        const bool exists = input.path_exists ? input.path_exists(folder) : folder_exists_on_disk(folder);
        if (!exists) return error_box("Missing folder", "The selected global output folder does not exist.");
    }
    return arguments;
}

}  // namespace vidrane
