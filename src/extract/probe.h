#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/worker_context.h"

namespace vidrane {

// The duration probe also asks for the first video stream's colour tags: one FFprobe start
// answers both, and its JSON keeps the stream apart from the format.
std::vector<std::string> duration_probe_args(const std::filesystem::path& ffprobe,
                                             const std::string& video_path);
std::vector<std::string> fps_probe_args(const std::filesystem::path& ffprobe, const std::string& video_path);

// Readers of FFprobe's standard output; a number greater than 0 or no value.
std::optional<double> parse_duration_output(std::string_view json_text);

// The colour tags of a video's first video stream, in FFprobe's words ("smpte2084", "bt2020");
// empty when not tagged or not given.
struct VideoColor {
    std::string transfer;
    std::string primaries;
    std::string matrix;
    bool operator==(const VideoColor&) const = default;
};

// Reads the stream part of the duration probe's answer; anything unreadable gives empty tags.
VideoColor parse_color_output(std::string_view json_text);

struct DurationAndColor {
    std::optional<double> duration;
    VideoColor color;
};
std::optional<double> parse_fps_output(std::string_view text);

// Generous: a probe reads only the container header, so it ends within a second or two
// unless the file or its drive hangs.
inline constexpr std::chrono::milliseconds PROBE_TIME_LIMIT{60'000};

// How often a probe looks at its stop flag.
inline constexpr std::chrono::milliseconds STOP_LOOK_INTERVAL{50};

// Runs one probe with both streams captured: its standard output when it exits with 0 within
// the time limit (it is ended after it), no value on any failure, including a failed start.
// Raising `stop` or `also_stop` ends it early, with no value. `start` starts the child.
std::optional<std::string> run_probe(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds time_limit = PROBE_TIME_LIMIT,
                                     const std::atomic<bool>* stop = nullptr,
                                     const std::atomic<bool>* also_stop = nullptr,
                                     const ProcessStarter& start = ChildProcess::start);

// Run FFprobe (never fails toward the caller). Besides `stop`, Cancel (the context's
// cancel_requested) ends a probe at once: a hanging FFprobe must not hold up a Cancel.
DurationAndColor get_duration_and_color(const WorkerContext& context, const std::string& video_path,
                                        const std::atomic<bool>* stop = nullptr);
std::optional<double> get_duration_seconds(const WorkerContext& context, const std::string& video_path,
                                           const std::atomic<bool>* stop = nullptr);
std::optional<double> get_video_fps(const WorkerContext& context, const std::string& video_path,
                                    const std::atomic<bool>* stop = nullptr);

}  // namespace vidrane
