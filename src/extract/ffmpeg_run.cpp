#include "extract/ffmpeg_run.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <iterator>
#include <limits>
#include <thread>

namespace vidrane {

namespace {

constexpr std::string_view OUT_TIME_MS_KEY = "out_time_ms=";
constexpr std::string_view PTS_TIME_KEY = "pts_time:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// showinfo writes times with "%.6g": past 999,999.5 s with an exponent ("1e+06").
bool is_time_char(char c) { return is_digit(c) || c == '.' || c == '-' || c == 'e' || c == '+'; }

// Length of the white space at the end of a UTF-8 line: ASCII white space, the separators
// \x1c-\x1f, and the Unicode spaces NEL, NBSP, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
std::size_t trailing_space_length(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0) {
        const auto last = static_cast<unsigned char>(line[end - 1]);
        if (last == ' ' || (last >= 0x09 && last <= 0x0d) || (last >= 0x1c && last <= 0x1f)) {
            --end;
            continue;
        }
        if (end >= 2) {
            const auto b0 = static_cast<unsigned char>(line[end - 2]);
            if (b0 == 0xc2 && (last == 0x85 || last == 0xa0)) {
                end -= 2;
                continue;
            }
        }
        if (end >= 3) {
            const auto b0 = static_cast<unsigned char>(line[end - 3]);
            const auto b1 = static_cast<unsigned char>(line[end - 2]);
            const bool space = (b0 == 0xe1 && b1 == 0x9a && last == 0x80) ||
                               (b0 == 0xe2 && b1 == 0x80 &&
                                (last <= 0x8a || last == 0xa8 || last == 0xa9 || last == 0xaf)) ||
                               (b0 == 0xe2 && b1 == 0x81 && last == 0x9f) ||
                               (b0 == 0xe3 && b1 == 0x80 && last == 0x80);
            if (space) {
                end -= 3;
                continue;
            }
        }
        break;
    }
    return line.size() - end;
}

bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_'; }

// "stream_{file}_{index}_{name}", the per-stream keys (q, psnr_y, psnr_all, ...).
bool is_stream_key(std::string_view key) {
    constexpr std::string_view prefix = "stream_";
    if (!key.starts_with(prefix)) return false;
    std::size_t at = prefix.size();
    for (int number = 0; number < 2; ++number) {
        const std::size_t begin = at;
        while (at < key.size() && is_digit(key[at])) ++at;
        if (at == begin || at >= key.size() || key[at] != '_') return false;
        ++at;
    }
    return at < key.size();
}

}  // namespace

bool is_progress_line(std::string_view line) {
    static constexpr std::string_view KEYS[] = {
        "frame",    "fps",        "bitrate",     "total_size", "out_time_us", "out_time_ms",
        "out_time", "dup_frames", "drop_frames", "speed",      "progress",
    };
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view key = line.substr(0, equals);
    if (!std::all_of(key.begin(), key.end(), is_key_char)) return false;
    return std::find(std::begin(KEYS), std::end(KEYS), key) != std::end(KEYS) || is_stream_key(key);
}

std::optional<long long> match_out_time_ms(std::string_view line) {
    // The first "out_time_ms=" that is followed by a digit, as a regular expression search finds it.
    for (std::size_t at = line.find(OUT_TIME_MS_KEY); at != std::string_view::npos;
         at = line.find(OUT_TIME_MS_KEY, at + 1)) {
        std::size_t pos = at + OUT_TIME_MS_KEY.size();
        if (pos >= line.size() || !is_digit(line[pos])) continue;
        long long value = 0;
        constexpr long long max = std::numeric_limits<long long>::max();
        for (; pos < line.size() && is_digit(line[pos]); ++pos) {
            const int digit = line[pos] - '0';
            // Absurdly long values saturate: the fraction is clamped to 1 anyway.
            value = value > (max - digit) / 10 ? max : value * 10 + digit;
        }
        return value;
    }
    return std::nullopt;
}

std::optional<double> match_showinfo_time(std::string_view line) {
    if (line.find("showinfo") == std::string_view::npos) return std::nullopt;
    for (std::size_t at = line.find(PTS_TIME_KEY); at != std::string_view::npos;
         at = line.find(PTS_TIME_KEY, at + 1)) {
        const std::size_t begin = at + PTS_TIME_KEY.size();
        std::size_t end = begin;
        while (end < line.size() && is_time_char(line[end])) ++end;
        if (end == begin) continue;
        // Only the first match counts; a capture that is no number gives no time. Over these
        // characters a whole-text from_chars accepts exactly an optional leading minus, digits
        // with at most one point and at least one digit, and an optional exponent; it also
        // ignores the locale, which the window toolkit may have changed.
        const char* first = line.data() + begin;
        const char* last = line.data() + end;
        double value = 0.0;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || ptr != last) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool is_first_frame_showinfo_line(std::string_view line) {
    if (!line.starts_with("[Parsed_showinfo")) return false;
    const std::size_t n = line.find("] n:");
    if (n == std::string_view::npos) return false;
    std::size_t digit = n + 4;
    while (digit < line.size() && line[digit] == ' ') ++digit;
    return digit < line.size() && line[digit] == '0' && (digit + 1 == line.size() || line[digit + 1] == ' ');
}

namespace {

// The whole number at the start of `text` after any blanks (an optional minus sign, then
// digits), which is then cut off `text`.
std::optional<long long> take_whole_number(std::string_view& text) {
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ') ++begin;
    std::size_t end = begin;
    if (end < text.size() && text[end] == '-') ++end;
    while (end < text.size() && is_digit(text[end])) ++end;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + begin, text.data() + end, value);
    if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
    text.remove_prefix(end);
    return value;
}

}  // namespace

std::optional<double> ShowinfoClock::read(std::string_view line) {
    if (line.find("showinfo") == std::string_view::npos) return std::nullopt;
    constexpr std::string_view BASE_KEY = "config in time_base:";
    if (const std::size_t at = line.find(BASE_KEY); at != std::string_view::npos) {
        std::string_view rest = line.substr(at + BASE_KEY.size());
        const auto num = take_whole_number(rest);
        const bool slash = rest.starts_with('/');
        if (slash) rest.remove_prefix(1);
        const auto den = slash ? take_whole_number(rest) : std::nullopt;
        const bool usable = num && den && *num > 0 && *den > 0;
        base_num_ = usable ? *num : 0;
        base_den_ = usable ? *den : 0;
        return std::nullopt;
    }
    const std::optional<double> rounded = match_showinfo_time(line);
    if (!rounded || base_num_ == 0) return rounded;
    // The frame's " pts:" (not "pts_time:") comes before its pts_time.
    const std::size_t pts_at = line.find(" pts:");
    if (pts_at == std::string_view::npos || pts_at > line.find(PTS_TIME_KEY)) return rounded;
    std::string_view pts_text = line.substr(pts_at + 5);
    const auto pts = take_whole_number(pts_text);
    if (!pts) return rounded;
    const double exact =
        static_cast<double>(*pts) * static_cast<double>(base_num_) / static_cast<double>(base_den_);
    // Six significant digits are within 5e-6 of the value, relatively; anything further apart
    // belongs to another time base than the one kept.
    const double tolerance = std::max(1e-5 * std::abs(*rounded), 1e-6);
    return std::abs(exact - *rounded) <= tolerance ? exact : *rounded;
}

namespace {

void note_input_signs(RunInputSigns& signs, std::string_view line) {
    if (const auto microseconds = match_out_time_ms(line)) {
        signs.reached =
            std::max(signs.reached.value_or(0.0), static_cast<double>(*microseconds) / 1'000'000.0);
    } else if (!is_progress_line(line) && !line.starts_with("[Parsed_showinfo") &&
               is_decode_error_line(line)) {
        if (signs.decode_errors++ == 0) signs.first_decode_error = std::string(line);
    }
}

// The time of the newest frame whose statistics a scene-cut run logged.
std::optional<double> last_frame_time(const ShotSeriesReader& series) {
    if (series.frames().empty()) return std::nullopt;
    return series.time_of(series.frames().back().pts);
}

}  // namespace

FfmpegRunResult run_ffmpeg_once(WorkerContext& context, const std::vector<std::string>& cmd,
                                const std::string& filename, std::optional<double> duration, int file_index,
                                int total_files, bool collect_selected_times,
                                const std::filesystem::path& working_folder, ChildAllocator allocator,
                                const std::function<void(const ShotSeriesReader&)>& follow_shots) {
    const std::shared_ptr<ChildProcess> process =
        context.start_process(cmd, StdoutMode::Discard, StderrMode::Lines, working_folder, allocator);
    context.current_process.store(process);

    const bool report_progress = duration.has_value() && *duration > 0.0;
    const double batch_files = static_cast<double>(std::max(total_files, 1));

    FfmpegRunResult result;
    std::deque<std::string> tail;
    ShowinfoClock showinfo_clock;
    bool cancelled = false;
    bool stream_ended = false;
    while (true) {
        if (context.cancel_requested.load()) {
            cancelled = true;
            break;
        }
        std::optional<std::string> line = process->read_stderr_line();
        if (!line) {
            if (!process->running()) break;
            // The stream has ended but the child lives on: poll gently instead of spinning.
            if (stream_ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stream_ended = true;
            continue;
        }
        line->resize(line->size() - trailing_space_length(*line));
        if (context.ffmpeg_lines) context.queue.post(FfmpegLine{*line});

        if (collect_selected_times) {
            if (const auto time = showinfo_clock.read(*line)) result.selected_times.push_back(*time);
            result.shot_series.read(*line);
            if (follow_shots) follow_shots(result.shot_series);
        }
        note_input_signs(result.input_signs, *line);
        if (result.first_frame_showinfo_lines.size() < MAX_FIRST_FRAME_LINES &&
            is_first_frame_showinfo_line(*line))
            result.first_frame_showinfo_lines.push_back(*line);
        if (report_progress) {
            if (const auto microseconds = match_out_time_ms(*line)) {
                double processed = static_cast<double>(*microseconds) / 1'000'000.0;
                // FFmpeg's report counts what the output has written, which in scene-cut mode
                // stands at the last candidate until the next cut; the statistics of every
                // frame tell how far the decoding has come.
                if (const auto decoded = last_frame_time(result.shot_series))
                    processed = std::max(processed, *decoded);
                const double fraction = std::clamp(processed / *duration, 0.0, 1.0);
                context.queue.post(RunPosition{file_index, filename,
                                               (file_index - 1 + fraction) / batch_files * 100.0, processed,
                                               *duration});
            }
        }
        if (!is_progress_line(*line) && !is_frame_statistics_line(*line)) {
            tail.push_back(std::move(*line));
            if (tail.size() > STDERR_TAIL_LINES) tail.pop_front();
        }
    }
    result.stderr_lines.assign(std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));

    if (cancelled && process->running()) process->terminate();
    result.exit_status = process->wait();
    return result;
}

}  // namespace vidrane
