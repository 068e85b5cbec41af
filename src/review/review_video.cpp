/*
 * Encodes the final stills into one H.265 video beside the source video. The settings choose rate
 * and width, a concat list names the stills, and FFmpeg reads that list while its progress and
 * errors arrive together on stderr. The calling thread reads those lines and posts percentages; a
 * second thread watches for cancel, and the two share the process and two atomic flags. Failures
 * and cancels travel as exceptions to the outermost function, which reports them instead of
 * passing them on.
 */
#include "review/review_video.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/ffmpeg_run.h"
#include "process/child_process.h"
#include "review/face_crop.h"

namespace vidrane {

namespace {

constexpr int REVIEW_WIDTHS[] = {800, 1280, 1920, 3840};
constexpr int REVIEW_FPS_CHOICES[] = {1, 2, 4, 8, 12, 24};

// The value stays long long until it has matched, so a huge setting cannot wrap round to a valid
// choice when narrowed.
template <std::size_t N>
bool is_one_of(long long value, const int (&choices)[N]) {
    for (int choice : choices) {
        if (value == choice) return true;
    }
    return false;
}

// 1/fps with six decimals, independent of the C locale.
std::string duration_text(int fps) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, 1.0 / fps, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// Nothing can be escaped inside single quotes, so a quote closes the string, follows as \' and
// opens it again: it's becomes it'\''s. The outer quotes are added by build_concat_list_text.
std::string quoted_for_concat(std::string_view path_text) {
    std::string quoted;
    quoted.reserve(path_text.size() + 2);
    for (char c : path_text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted;
}

// Shows CR and LF as escapes so the message stays on one line and names the culprit.
std::string visible_path_text(std::string_view path_text) {
    std::string shown;
    for (char c : path_text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            shown += c;
        }
    }
    return shown;
}

// FFmpeg resolves relative entries against the list file's folder, not the working directory, so
// the entries have to be absolute.
std::string absolute_resolved_text(const std::filesystem::path& still) {
    return utf8_from_path(std::filesystem::weakly_canonical(std::filesystem::absolute(still)));
}

void write_list_file(const std::filesystem::path& list_file, const std::string& text) {
    // Binary, so the line breaks are written exactly as built.
    std::ofstream out(list_file, std::ios::binary | std::ios::trunc);
    if (!out) {
        // Saved first, because building the message may change errno; EIO stands in when the
        // stream failed without setting it.
        int error = errno;
        throw std::runtime_error("Cannot write " + utf8_from_path(list_file) + ": " +
                                 std::generic_category().message(error ? error : EIO));
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so a full disk may show only now. The test after it
    // also catches a failed write.
    out.close();
    if (!out) {
        int error = errno;
        throw std::runtime_error("Cannot write " + utf8_from_path(list_file) + ": " +
                                 std::generic_category().message(error ? error : EIO));
    }
}

// Deletes the list file when the encoding is over, however it ended.
class ListFileRemover {
public:
    explicit ListFileRemover(std::filesystem::path file) : file_(std::move(file)) {}
    ~ListFileRemover() {
        // Removal must not throw from a destructor, which may be running while another exception
        // unwinds.
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
    // A copy would delete the list as soon as it died, possibly while FFmpeg still needs the file.
    ListFileRemover(const ListFileRemover&) = delete;
    ListFileRemover& operator=(const ListFileRemover&) = delete;

private:
    std::filesystem::path file_;
};

}  // namespace

// "1280" gives that width; "1000" or text that is no number gives the default. The vertical choice
// carries the default width too, but generate_review_video does not use it then.
ReviewWidthChoice get_review_video_width(std::string_view setting_text) {
    auto text = trim_whitespace(setting_text);
    if (text == REVIEW_VERTICAL_CHOICE) return {true, DEFAULT_REVIEW_WIDTH};
    auto number = read_whole_number(text);
    if (!number || !is_one_of(*number, REVIEW_WIDTHS)) return {false, DEFAULT_REVIEW_WIDTH};
    return {false, static_cast<int>(*number)};
}

int get_review_video_fps(std::string_view setting_text) {
    auto number = read_whole_number(trim_whitespace(setting_text));
    if (!number || !is_one_of(*number, REVIEW_FPS_CHOICES)) return DEFAULT_REVIEW_FPS;
    return static_cast<int>(*number);
}

ReviewWidthChoice get_review_video_width(const Settings& settings) {
    return get_review_video_width(settings.text(keys::REVIEW_VIDEO_WIDTH));
}

int get_review_video_fps(const Settings& settings) {
    return get_review_video_fps(settings.text(keys::REVIEW_VIDEO_FPS));
}

// Base name "clip", label "1280px" and 4 fps give "clip_review_h265_1280px_4fps.mp4", so videos of
// different widths or rates do not overwrite each other.
std::string review_video_file_name(std::string_view base_name, std::string_view width_label, int fps) {
    return std::string(base_name) + "_review_h265_" + std::string(width_label) + "_" + std::to_string(fps) +
           "fps.mp4";
}

std::string concat_list_file_name(std::string_view base_name) {
    std::string name(1, '.');
    name += base_name;
    name += "_concat.txt";
    return name;
}

std::string build_concat_list_text(const std::vector<std::string>& still_paths, int fps,
                                   std::string_view line_break) {
    for (const auto& path : still_paths) {
        if (path.find_first_of("\r\n") != std::string::npos) {
            throw std::invalid_argument(
                "still path holds a line break, which the concat list cannot carry: " +
                visible_path_text(path));
        }
    }
    // back() below needs at least one path.
    if (still_paths.empty()) return {};

    // fps must be positive; 24 gives "duration 0.041667".
    const std::string duration_line = "duration " + duration_text(fps);
    std::string text;
    auto add_line = [&](std::string_view line) {
        text += line;
        text += line_break;
    };
    // Stills a and b at 2 fps become five lines: file a, duration 0.500000, file b, duration
    // 0.500000, file b.
    for (const auto& path : still_paths) {
        add_line("file '" + quoted_for_concat(path) + "'");
        add_line(duration_line);
    }
    // The concat demuxer ignores the last duration unless the last file follows it again.
    add_line("file '" + quoted_for_concat(still_paths.back()) + "'");
    return text;
}

std::vector<std::string> build_review_video_command(const std::filesystem::path& ffmpeg,
                                                    const std::filesystem::path& list_file,
                                                    std::string_view filter,
                                                    const std::filesystem::path& output_file) {
    // One element per argument, so paths need no shell quoting. "-y" replaces an earlier video
    // without asking, "-safe 0" admits the absolute paths of the list, and "-progress pipe:2"
    // sends progress to stderr, the stream generate_review_video reads. "hvc1" is the tag Apple
    // players expect for HEVC in MP4, and "+faststart" moves the index to the front of the file.
    return {utf8_from_path(ffmpeg),
            "-y",
            "-hide_banner",
            "-loglevel",
            "error",
            "-progress",
            "pipe:2",
            "-nostats",
            "-f",
            "concat",
            "-safe",
            "0",
            "-i",
            utf8_from_path(list_file),
            "-vf",
            std::string(filter),
            "-an",
            "-c:v",
            "libx265",
            "-tag:v",
            "hvc1",
            "-pix_fmt",
            "yuv420p",
            "-crf",
            "26",
            "-movflags",
            "+faststart",
            utf8_from_path(output_file)};
}

// Needs at least one still, as the length used for the percentage would otherwise be zero;
// maybe_generate_review_video checks that. Returns the path of the finished video, throws
// ReviewVideoCancelled after a cancel and another exception on failure.
std::filesystem::path generate_review_video(WorkerContext& context, const std::string& video_path,
                                            const std::string& base_name,
                                            const std::vector<std::filesystem::path>& final_files,
                                            int file_index) {
    const int fps = get_review_video_fps(context.settings);
    const ReviewWidthChoice width = get_review_video_width(context.settings);

    std::vector<std::string> still_texts;
    still_texts.reserve(final_files.size());
    for (const auto& still : final_files) still_texts.push_back(absolute_resolved_text(still));
    // Built before anything else so that a path the list cannot carry is refused up front.
    const std::string list_text = build_concat_list_text(still_texts, fps);

    VerticalReviewFilter choice;
    if (width.vertical) {
        choice = build_vertical_review_filter(context, final_files);
    } else {
        // "-2" derives the height from the aspect ratio and keeps it even, as yuv420p encoding
        // requires: a 1920x1080 still at width 1280 becomes 720 high.
        choice = {"scale=" + std::to_string(width.width) + ":-2", std::to_string(width.width) + "px"};
    }

    // Made absolute first, because a bare file name has no parent folder.
    const std::filesystem::path video_folder =
        std::filesystem::absolute(path_from_utf8(video_path)).parent_path();
    const std::filesystem::path output_file =
        video_folder / path_from_utf8(review_video_file_name(base_name, choice.width_label, fps));
    const std::filesystem::path list_file = video_folder / path_from_utf8(concat_list_file_name(base_name));

    if (!context.ffmpeg_path) throw std::runtime_error("FFmpeg was not found");

    write_list_file(list_file, list_text);
    // Declared ahead of the process and the watcher, so on every way out the list is removed only
    // after the watcher has been joined.
    ListFileRemover remover(list_file);

    const std::string filename = utf8_from_path(path_from_utf8(video_path).filename());
    const std::shared_ptr<ChildProcess> process = context.start_process(
        build_review_video_command(*context.ffmpeg_path, list_file, choice.filter, output_file),
        StdoutMode::Discard, StderrMode::Lines);
    // Cancel, or closing the window, ends the encode at once instead of after its whole run.
    std::atomic<bool> ended{false};
    // Set only by the watcher, to tell an encode stopped on request from one that failed by
    // itself.
    std::atomic<bool> cancelled{false};
    // The loop below blocks while waiting for a line, so it cannot look for a cancel itself.
    // Terminating FFmpeg closes its end of stderr, which lets that loop finish.
    std::thread watcher([&] {
        while (!ended.load()) {
            if (context.cancel_requested.load()) {
                cancelled.store(true);
                if (process->running()) process->terminate();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(CANCEL_POLL_MS));
        }
    });
    // Covers exceptions from the code below: destroying a thread that is still joinable would end
    // the program. On the normal path the watcher is already joined, hence the joinable() test.
    struct WatcherStop {
        std::atomic<bool>& ended;
        std::thread& watcher;
        ~WatcherStop() {
            ended.store(true);
            if (watcher.joinable()) watcher.join();
        }
    } stop{ended, watcher};

    // The stills play for one frame time each; FFmpeg's position against that is the share done.
    const double length = static_cast<double>(final_files.size()) / fps;
    // Lines that are not progress are kept as the error text. Dropping the oldest bounds the
    // memory and keeps the latest messages.
    std::deque<std::string> tail;
    // Matches no real percentage, so the first one is posted even when it is 0.
    int shown_percent = -1;
    while (std::optional<std::string> line = process->read_stderr_line()) {
        while (!line->empty() && (line->back() == '\r' || line->back() == '\n' || line->back() == ' '))
            line->pop_back();
        if (const auto microseconds = match_out_time_ms(*line)) {
            // The value counts microseconds in spite of its key's name. With 12 stills at 4 fps
            // the length is 3 s, so 1,500,000 gives 50 percent. The clamp covers positions before
            // the start or past the end.
            const double done = static_cast<double>(*microseconds) / 1'000'000.0;
            const int percent = static_cast<int>(std::clamp(done / length, 0.0, 1.0) * 100.0);
            // FFmpeg reports more often than the whole percentage changes; repeats would only fill
            // the queue.
            if (percent != shown_percent) {
                shown_percent = percent;
                context.queue.post(ReviewVideoProgress{file_index, filename, percent});
            }
        } else if (!is_progress_line(*line)) {
            tail.push_back(std::move(*line));
            if (tail.size() > REVIEW_STDERR_TAIL_LINES) tail.pop_front();
        }
    }
    const int exit_code = process->wait();
    // The watcher is joined before "cancelled" is read, so the flag can no longer change.
    ended.store(true);
    if (watcher.joinable()) watcher.join();
    // The second test catches a cancel that the watcher had not yet noticed when FFmpeg failed. An
    // encode that ended with 0 is kept unless the watcher had already seen the cancel.
    if (cancelled.load() || (exit_code != 0 && context.cancel_requested.load())) {
        std::error_code error;
        // The cut-off video is of no use; a failed removal is ignored so that the cancel is still
        // what gets reported.
        std::filesystem::remove(output_file, error);
        throw ReviewVideoCancelled();
    }
    if (exit_code != 0) {
        std::string message;
        for (const auto& kept : tail) message += (message.empty() ? "" : "\n") + kept;
        message = std::string(trim_whitespace(message));
        // FFmpeg may fail without printing anything, and the report needs some reason.
        throw std::runtime_error(message.empty() ? std::string(REVIEW_VIDEO_FAILED_TEXT) : message);
    }
    return output_file;
}

void maybe_generate_review_video(WorkerContext& context, const ReviewVideoRequest& request) {
    // Called from the handlers below, where a new exception would escape to the caller, so it
    // swallows its own.
    auto report_failure = [&](const std::string& reason) {
        try {
            const std::string line = request.filename + ": review video failed (" + reason + ")";
            context.queue.queue_logged_status(request.filename + ": review video failed", line);
            note_output_failure(request.record, ReviewOutputKind::ReviewVideo, line);
        } catch (...) {
            // Nothing left to report with; the video itself is unaffected.
        }
    };
    try {
        // Read inside the try, so a setting that throws is reported like other failures. Switched
        // off, it returns without a message.
        if (!context.settings.flag(keys::GENERATE_REVIEW_VIDEO)) return;
        if (request.final_files.empty()) {
            context.queue.queue_log(request.filename + ": no final files available for review video");
            return;
        }
        std::filesystem::path output_file;
        // The inner try keeps a cancel away from the outer handlers, which would record it as a
        // failure; a cancel notes neither an output nor a failure on the record.
        try {
            output_file = generate_review_video(context, request.video_path, request.base_name,
                                                request.final_files, request.file_index);
        } catch (const ReviewVideoCancelled&) {
            const std::string cancelled = request.filename + ": review video cancelled";
            context.queue.queue_logged_status(cancelled, cancelled);
            return;
        }
        note_output_written(request.record, ReviewOutputKind::ReviewVideo, output_file);
        context.queue.queue_status(request.filename + ": review video created next to source video");
        context.queue.queue_log("Review video: " + utf8_from_path(output_file));
    } catch (const std::exception& error) {
        report_failure(error.what());
    } catch (...) {
        report_failure("unknown error");
    }
}

}  // namespace vidrane
