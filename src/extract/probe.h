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

// One FFprobe start answers all that a video needs before its FFmpeg run: the length, and the
// first video stream's frame rate, frame size and colour tags. JSON keeps the stream apart from the format
// (and from the copy of the stream that a transport stream lists under its program).
std::vector<std::string> probe_args(const std::filesystem::path& ffprobe, const std::string& video_path);

// FFprobe's arguments for the first video stream of `video_path`: `entries` shown in `format`,
// over `read_intervals` when given (the whole file without).
std::vector<std::string> video_stream_probe_args(const std::filesystem::path& ffprobe,
                                                 const std::string& video_path, const std::string& entries,
                                                 const std::string& format,
                                                 const std::string& read_intervals = {});

// The colour tags of a video's first video stream, in FFprobe's words ("smpte2084", "bt2020");
// empty when not tagged or not given.
struct VideoColor {
    std::string transfer;
    std::string primaries;
    std::string matrix;
    bool operator==(const VideoColor&) const = default;
};

// What FFprobe tells of a video. Numbers are greater than 0 or absent.
struct ProbeAnswers {
    std::optional<double> duration;
    std::optional<double> fps;
    VideoColor color;  // of the first video stream
    std::optional<int> width;
    std::optional<int> height;
    // What tells whether the frames sit on a regular grid (see timing_read_reason): the average
    // rate, where the container and the video stream start (any number), the stream's own length
    // and the decoder's reorder delay in frames.
    std::optional<double> avg_fps;
    std::optional<double> start_time;
    std::optional<double> stream_start;
    std::optional<double> stream_duration;
    int reorder_delay = 0;
    std::string pixel_format;  // FFprobe's name of the stream's pixel format; empty when not given
    bool operator==(const ProbeAnswers&) const = default;
};

// Where the video stream ends on the player's clock (its start plus its length, less the
// container's start), else the container's length. A video that starts late (an empty edit, or
// audio before it) ends before the container does.
std::optional<double> video_end_time(const ProbeAnswers& answers);

// width × height, when FFprobe gave both.
std::optional<long long> frame_pixels(const ProbeAnswers& answers);

// Reads the answer to probe_args; any part that is missing or unreadable is absent (tags empty).
ProbeAnswers parse_probe_output(std::string_view json_text);

// A frame rate as FFprobe writes it ("30000/1001", "25"): a number greater than 0 or no value.
std::optional<double> parse_frame_rate(std::string_view text);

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

// Runs FFprobe (never fails toward the caller: a failed probe gives no values). Besides `stop`,
// Cancel (the context's cancel_requested) ends it at once: a hanging FFprobe must not hold up a
// Cancel.
ProbeAnswers probe_video(const WorkerContext& context, const std::string& video_path,
                         const std::atomic<bool>* stop = nullptr);

}  // namespace vidrane
