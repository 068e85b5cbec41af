/*
 * Asks FFprobe about a video's container and first video stream and turns the JSON it prints into
 * a ProbeAnswers. probe_video drives the whole path: it builds the argument list, runs the process
 * beside a watchdog thread and parses the captured text. A missing tool, a nonzero exit, a
 * timeout, a raised stop flag and unreadable JSON all end in default answers instead of an
 * exception, so a caller can't tell them apart. Fields are read independently, so one bad field
 * leaves the others usable.
 */
#include "extract/probe.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "process/child_process.h"

namespace vidrane {

namespace {

std::optional<double> positive(std::optional<double> value) {
    // NaN compares false, so it falls out here too.
    if (value && *value > 0.0) return value;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> video_stream_probe_args(const std::filesystem::path& ffprobe,
                                                 const std::string& video_path, const std::string& entries,
                                                 const std::string& format,
                                                 const std::string& read_intervals) {
    std::vector<std::string> args{utf8_from_path(ffprobe), "-v", "error", "-select_streams", "v:0"};
    // Left out when empty, so FFprobe gets no limit on what it reads.
    if (!read_intervals.empty()) args.insert(args.end(), {"-read_intervals", read_intervals});
    args.insert(args.end(), {"-show_entries", entries, "-of", format, video_path});
    return args;
}

// parse_probe_output looks fields up by these same names: one it reads but that isn't requested
// here would just stay unset.
std::vector<std::string> probe_args(const std::filesystem::path& ffprobe, const std::string& video_path) {
    return video_stream_probe_args(
        ffprobe, video_path,
        "format=duration,start_time:stream=r_frame_rate,avg_frame_rate,start_time,duration,has_b_frames,"
        "width,height,color_transfer,color_primaries,color_space,pix_fmt",
        "json");
}

// Takes a fraction or a plain number: "30000/1001" gives about 29.97, "25" gives 25, and "0/0",
// FFprobe's form for an unknown rate, gives no value.
std::optional<double> parse_frame_rate(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    const std::size_t slash = trimmed.find('/');
    if (slash == std::string_view::npos) return positive(read_decimal_number(trimmed));

    const std::optional<double> numerator = read_decimal_number(trimmed.substr(0, slash));
    const std::optional<double> denominator = read_decimal_number(trimmed.substr(slash + 1));
    // The zero check has to come before the division: 30/0 would be infinity, which positive()
    // lets through.
    if (!numerator || !denominator || *denominator == 0.0) return std::nullopt;
    return positive(*numerator / *denominator);
}

namespace {

// A number field as FFprobe writes it (a text, "N/A" when unknown); any finite value.
std::optional<double> number_field(const nlohmann::json& object, const char* key) {
    const auto value = object.find(key);
    if (value == object.end()) return std::nullopt;
    std::optional<double> number;
    if (value->is_string()) number = read_decimal_number(value->get_ref<const std::string&>());
    if (value->is_number()) number = value->get<double>();
    if (number && std::isfinite(*number)) return number;
    return std::nullopt;
}

// The returned pointer, like first_stream's, points into `document` and is valid only while that
// lives.
const nlohmann::json* format_of(const nlohmann::json& document) {
    const auto format = document.find("format");
    if (format == document.end() || !format->is_object()) return nullptr;
    return &*format;
}

std::optional<double> read_duration(const nlohmann::json& document) {
    const nlohmann::json* format = format_of(document);
    return format ? positive(number_field(*format, "duration")) : std::nullopt;
}

// The first entry of the top-level "streams" list: the stream itself, never its copy under a
// program.
const nlohmann::json* first_stream(const nlohmann::json& document) {
    const auto streams = document.find("streams");
    if (streams == document.end() || !streams->is_array() || streams->empty()) return nullptr;
    const nlohmann::json& stream = streams->front();
    return stream.is_object() ? &stream : nullptr;
}

// Accepts JSON integers from 1 to 1,000,000. The range is checked as long long before narrowing,
// since 4294967297 cast straight to a 32-bit int would typically become 1.
std::optional<int> size_field(const nlohmann::json& object, const char* key) {
    const auto value = object.find(key);
    if (value == object.end() || !value->is_number_integer()) return std::nullopt;
    const auto number = value->get<long long>();
    if (number <= 0 || number > 1'000'000) return std::nullopt;
    return static_cast<int>(number);
}

std::string text_field(const nlohmann::json& object, const char* key) {
    const auto value = object.find(key);
    if (value == object.end() || !value->is_string()) return {};
    return value->get<std::string>();
}

}  // namespace

std::optional<long long> frame_pixels(const ProbeAnswers& answers) {
    if (!answers.width || !answers.height) return std::nullopt;
    // Widened before multiplying: 65536 x 65536 is 4294967296, too large for a 32-bit int.
    return static_cast<long long>(*answers.width) * *answers.height;
}

// End of the video stream, counted from the container's start: a stream starting at 1.5 s and
// lasting 10 s in a container starting at 1.4 s ends at 10.1. When a stream time is missing or the
// result isn't above zero, the container's duration stands in.
std::optional<double> video_end_time(const ProbeAnswers& answers) {
    if (answers.stream_start && answers.stream_duration) {
        const double end =
            *answers.stream_start + *answers.stream_duration - answers.start_time.value_or(0.0);
        if (end > 0.0) return end;
    }
    return answers.duration;
}

ProbeAnswers parse_probe_output(std::string_view json_text) {
    ProbeAnswers answers;
    // With exceptions off, broken JSON comes back as a discarded value, which the next line turns
    // into default answers.
    const nlohmann::json document = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return answers;
    answers.duration = read_duration(document);
    if (const nlohmann::json* format = format_of(document))
        answers.start_time = number_field(*format, "start_time");
    if (const nlohmann::json* stream = first_stream(document)) {
        answers.fps = parse_frame_rate(text_field(*stream, "r_frame_rate"));
        answers.width = size_field(*stream, "width");
        answers.height = size_field(*stream, "height");
        answers.color.transfer = text_field(*stream, "color_transfer");
        answers.color.primaries = text_field(*stream, "color_primaries");
        answers.color.matrix = text_field(*stream, "color_space");
        answers.avg_fps = parse_frame_rate(text_field(*stream, "avg_frame_rate"));
        answers.stream_start = number_field(*stream, "start_time");
        // A zero duration counts as unknown, so video_end_time falls back to the container's.
        answers.stream_duration = positive(number_field(*stream, "duration"));
        // size_field refuses 0, so a stream reporting no delay leaves reorder_delay at its
        // default.
        if (const std::optional<int> delay = size_field(*stream, "has_b_frames"))
            answers.reorder_delay = *delay;
        answers.pixel_format = text_field(*stream, "pix_fmt");
    }
    return answers;
}

// Gives the captured output only if the process exited with 0 and the watchdog didn't step in.
// Either flag may be null.
std::optional<std::string> run_probe(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds time_limit, const std::atomic<bool>* stop,
                                     const std::atomic<bool>* also_stop, const ProcessStarter& start) {
    const auto stop_raised = [stop, also_stop] {
        return (stop && stop->load()) || (also_stop && also_stop->load());
    };
    const bool watch_flags = stop || also_stop;
    std::shared_ptr<ChildProcess> child;
    try {
        child = start(argv, StdoutMode::Capture, StderrMode::Capture);

        // A probe that hangs (a stalled network share, a broken file) would block the batch
        // for good, so a watchdog ends it after the time limit.
        // The same watchdog ends it when a stop flag is raised, looking at the flags a few times
        // a second.
        std::mutex mutex;
        std::condition_variable finished_signal;
        bool finished = false;
        bool ended_early = false;
        std::thread watchdog([&] {
            const auto deadline = std::chrono::steady_clock::now() + time_limit;
            std::unique_lock lock(mutex);
            // `finished` is tested under the lock before the deadline, so a probe already marked
            // finished is never terminated, even if this thread starts late.
            while (!finished) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= deadline || stop_raised()) {
                    ended_early = true;
                    // Released before terminate() so the main thread can set `finished` without
                    // waiting for that call.
                    lock.unlock();
                    child->terminate();
                    return;
                }
                // The wait never runs past the deadline: with less time left than one look
                // interval, only the remainder is slept. Without flags there is nothing to poll,
                // so it sleeps the full remaining time.
                const auto step = watch_flags ? std::min<std::chrono::steady_clock::duration>(
                                                    deadline - now, STOP_LOOK_INTERVAL)
                                              : deadline - now;
                finished_signal.wait_for(lock, step, [&] { return finished; });
            }
        });

        int exit_code = -1;
        // An exception from wait() must not skip the join below: destroying a joinable std::thread
        // ends the whole program. The -1 makes the result count as failed.
        try {
            exit_code = child->wait();
        } catch (...) {
            exit_code = -1;
        }
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        finished_signal.notify_all();
        // The watchdog uses this scope's locals by reference, so it must end before they go. After
        // the join, `ended_early` can be read without the lock.
        watchdog.join();

        if (ended_early || exit_code != 0) return std::nullopt;
        return child->captured_stdout();
    } catch (...) {
        // FFprobe missing, not startable or failing in any other way: no value, never reported.
        if (child) child->terminate();
        return std::nullopt;
    }
}

ProbeAnswers probe_video(const WorkerContext& context, const std::string& video_path,
                         const std::atomic<bool>* stop) {
    if (!context.ffprobe_path) return {};
    try {
        // The context's cancel flag is passed along with `stop`, so cancelling the batch ends a
        // running probe even when `stop` is null.
        const std::optional<std::string> out =
            run_probe(probe_args(*context.ffprobe_path, tool_file_argument(path_from_utf8(video_path))),
                      PROBE_TIME_LIMIT, stop, &context.cancel_requested, context.start_process);
        if (!out) return {};
        return parse_probe_output(*out);
    } catch (...) {
        return {};
    }
}

}  // namespace vidrane
