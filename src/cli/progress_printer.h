#pragma once

// Prints the worker's progress messages on the command line, in the order they are taken off the
// queue. Header-only, so the tests drive it with string streams and a clock of their own.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "common/progress_queue.h"

namespace vidrane::cli {

inline constexpr int PROGRESS_BAR_WIDTH = 30;

// ProgressAction::ffmpeg_line and error_line are posted only by the command line's own
// observer; the window never sees them.

// A status held back this long without its twin is printed after all.
inline constexpr double STATUS_HOLD_SECONDS = 0.25;

enum class Verbosity { Quiet, Normal, Verbose };

inline int whole_percent(double value) {
    if (!(value > 0.0)) return 0;  // also NaN
    return static_cast<int>(std::floor(std::min(value, 100.0)));
}

// "[#########---------------------]  30%"
inline std::string progress_bar_text(double value) {
    const int percent = whole_percent(value);
    const int filled = percent * PROGRESS_BAR_WIDTH / 100;
    std::string text = "[";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(PROGRESS_BAR_WIDTH - filled), '-');
    text += "] ";
    const std::string number = std::to_string(percent);
    text.append(3 - std::min<std::size_t>(3, number.size()), ' ');
    text += number + "%";
    return text;
}

// "00:00:04.000" to seconds; no value for anything else.
inline std::optional<double> hhmmss_seconds(const std::string& text) {
    static const std::regex form(R"((\d{2,}):(\d{2}):(\d{2})\.(\d{3}))");
    std::smatch match;
    if (!std::regex_match(text, match, form)) return std::nullopt;
    return std::stod(match[1].str()) * 3600.0 + std::stod(match[2].str()) * 60.0 + std::stod(match[3].str()) +
           std::stod(match[4].str()) / 1000.0;
}

// The run's time status "{filename}: {position} / {duration}".
struct TimePosition {
    std::string position;
    std::string duration;
};
inline std::optional<TimePosition> parse_time_position(const std::string& status) {
    static const std::regex form(R"(^[\s\S]*: (\d{2,}:\d{2}:\d{2}\.\d{3}) / (\d{2,}:\d{2}:\d{2}\.\d{3})$)");
    std::smatch match;
    if (!std::regex_match(status, match, form)) return std::nullopt;
    return TimePosition{match[1].str(), match[2].str()};
}

// "{position} / {duration}", the position never past the duration: FFmpeg's last frame can end
// after the duration that the container states.
inline std::string time_position_text(const TimePosition& time) {
    const auto position = hhmmss_seconds(time.position);
    const auto duration = hhmmss_seconds(time.duration);
    const bool past = position && duration && *position > *duration;
    return (past ? time.duration : time.position) + " / " + time.duration;
}

// Whole seconds as "01:02:05".
inline std::string clock_text(double seconds) {
    const long long total = std::llround(std::max(0.0, seconds));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return buffer;
}

// Time left for the batch from the share done so far; none until there is enough to go on.
inline std::optional<double> batch_time_left(double elapsed_seconds, double percent) {
    if (!(percent >= 1.0) || percent >= 100.0 || !(elapsed_seconds >= 1.0)) return std::nullopt;
    return elapsed_seconds * (100.0 - percent) / percent;
}

// Characters on screen, taken as UTF-8 code points.
inline std::size_t display_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    }
    return count;
}

// The first `length` code points.
inline std::string display_prefix(std::string_view text, std::size_t length) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            if (count == length) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

// The last `length` code points.
inline std::string display_suffix(std::string_view text, std::size_t length) {
    const std::size_t total = display_length(text);
    if (total <= length) return std::string(text);
    const std::string prefix = display_prefix(text, total - length);
    return std::string(text.substr(prefix.size()));
}

// `text` in at most `length` columns, its middle given up first: a file name's end tells the
// files of a batch apart as much as its start.
inline std::string fit_middle(std::string_view text, std::size_t length) {
    if (display_length(text) <= length) return std::string(text);
    if (length < 5) return display_prefix(text, length);
    const std::size_t tail = (length - 3) / 2;
    return display_prefix(text, length - 3 - tail) + "..." + display_suffix(text, tail);
}

// The live line: bar and percent, the current file, its time position and the time left, cut
// to fit `width` columns (one spare, so the cursor never wraps to a new line).
inline std::string live_line_text(double percent, std::string_view current_file, const std::string& position,
                                  std::optional<double> time_left, std::size_t width) {
    // "Processing 2/5: clip.mp4" shows as "2/5: clip.mp4": the line is short of room.
    constexpr std::string_view processing = "Processing ";
    if (current_file.substr(0, processing.size()) == processing)
        current_file.remove_prefix(processing.size());
    std::string tail;
    if (!position.empty()) tail += "  " + position;
    if (time_left) tail += "  " + clock_text(*time_left) + " left";
    const std::string head = progress_bar_text(percent);
    const std::size_t room = width > 1 ? width - 1 : 0;
    const std::size_t fixed = display_length(head) + display_length(tail) + 2;
    std::string file;
    if (!current_file.empty() && room > fixed) file = "  " + fit_middle(current_file, room - fixed);
    return display_prefix(head + file + tail, room);
}

inline double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class ProgressPrinter {
public:
    using Clock = std::function<double()>;

    // On a terminal one live line stays at the bottom, redrawn in place, with the text lines
    // scrolling above it; otherwise plain lines and "Progress: N%" each time the whole percent
    // changes. `width` is the terminal's, in columns.
    ProgressPrinter(std::ostream& out, std::ostream& err, bool terminal,
                    Verbosity verbosity = Verbosity::Normal, Clock clock = steady_seconds,
                    std::size_t width = 80)
        : out_(out),
          err_(err),
          terminal_(terminal && verbosity != Verbosity::Quiet),
          verbosity_(verbosity),
          clock_(std::move(clock)),
          width_(width),
          started_(clock_()) {}

    void print(const ProgressMessage& message) {
        switch (message.action) {
            case ProgressAction::progress:
                show_progress(message.number());
                break;
            case ProgressAction::status:
                show_status(message.text());
                break;
            case ProgressAction::current_file:
                current_file_ = message.text();
                position_.clear();
                if (held_.empty()) {
                    text_line(current_file_);
                } else {
                    held_.push_back(current_file_);
                }
                redraw_live();
                break;
            case ProgressAction::log:
                release_held(message.text());
                text_line(message.text());
                break;
            case ProgressAction::done_message:
                release_held(message.message, message.title + ": " + message.message);
                summary_line(message.title + ": " + message.message);
                break;
            case ProgressAction::error_message:
                saw_error_ = true;
                release_held(message.message, message.title + ": " + message.message);
                stderr_line(message.title + ": " + message.message);
                break;
            case ProgressAction::ffmpeg_line:
                if (verbosity_ != Verbosity::Verbose) return;
                release_held();
                text_line(message.text());
                break;
            case ProgressAction::error_line:
                // Errors go to standard error too, so a script that keeps only that sees them;
                // where the log lines go there already, once is enough.
                if (verbosity_ == Verbosity::Quiet || &out_ != &err_) stderr_line(message.text());
                break;
            case ProgressAction::finish:
                finished_ = true;
                release_held();
                end();
                break;
            case ProgressAction::none:
                break;
        }
    }

    // A text line of the front end's own, such as "Cancelling...".
    void line(const std::string& text) {
        release_held();
        text_line(text);
    }

    // Between messages: prints a status whose twin did not come, and keeps the time left current.
    void idle() {
        if (!held_.empty() && clock_() - held_since_ >= STATUS_HOLD_SECONDS) release_held();
        redraw_live();
    }

    // Takes the live line away for good: the summary above it says all it said.
    void end() {
        clear_live();
        live_text_.clear();
        out_.flush();
    }

    bool saw_error() const { return saw_error_; }
    bool finished() const { return finished_; }

private:
    void show_progress(double value) {
        percent_ = value;
        if (terminal_) {
            redraw_live();
            return;
        }
        if (verbosity_ == Verbosity::Quiet) return;
        const int percent = whole_percent(value);
        if (percent == last_percent_) return;
        last_percent_ = percent;
        out_ << "Progress: " << percent << "%\n";
        out_.flush();
    }

    void show_status(const std::string& text) {
        // The run's time position belongs to the live line; as plain lines it would be one per
        // FFmpeg report, and the percent lines already say how far the run is.
        if (const auto time = parse_time_position(text)) {
            position_ = time_position_text(*time);
            redraw_live();
            return;
        }
        // The worker often logs the same text right after; held back, it is printed once.
        release_held();
        held_.push_back(text);
        held_since_ = clock_();
    }

    // Prints what is held, except a held status that `text` (or `printed`) is about to repeat.
    void release_held(const std::string& text = {}, const std::string& printed = {}) {
        if (held_.empty()) return;
        std::vector<std::string> lines = std::move(held_);
        held_.clear();
        // "x: contact sheet failed" comes back as "x: contact sheet failed (why)".
        const std::string& held = lines.front();
        const bool detailed = text.size() > held.size() + 2 && text.compare(0, held.size(), held) == 0 &&
                              text.compare(held.size(), 2, " (") == 0;
        const bool repeated = !text.empty() && (held == text || held == printed || detailed);
        for (std::size_t i = repeated ? 1 : 0; i < lines.size(); ++i) text_line(lines[i]);
    }

    void text_line(const std::string& text) {
        if (verbosity_ == Verbosity::Quiet) return;
        clear_live();
        out_ << text << '\n';
        draw_live();
        out_.flush();
    }

    void summary_line(const std::string& text) {
        clear_live();
        out_ << text << '\n';
        draw_live();
        out_.flush();
    }

    void stderr_line(const std::string& text) {
        clear_live();
        out_.flush();
        err_ << text << '\n';
        err_.flush();
        draw_live();
        out_.flush();
    }

    std::string live_text() const {
        return live_line_text(percent_, current_file_, position_,
                              batch_time_left(clock_() - started_, percent_), width_);
    }

    void redraw_live() {
        if (!terminal_ || finished_) return;
        std::string text = live_text();
        if (live_visible_ && text == live_text_) return;
        clear_live();
        live_text_ = std::move(text);
        draw_live();
        out_.flush();
    }

    void clear_live() {
        if (!live_visible_) return;
        out_ << '\r' << std::string(display_length(live_text_), ' ') << '\r';
        live_visible_ = false;
    }

    void draw_live() {
        if (!terminal_ || finished_ || live_text_.empty()) return;
        out_ << live_text_;
        live_visible_ = true;
    }

    std::ostream& out_;
    std::ostream& err_;
    bool terminal_;
    Verbosity verbosity_;
    Clock clock_;
    std::size_t width_;
    double started_;

    double percent_ = 0.0;
    std::string current_file_;
    std::string position_;
    bool live_visible_ = false;
    std::string live_text_;
    int last_percent_ = -1;

    std::vector<std::string> held_;  // a status, then any current-file lines that came after it
    double held_since_ = 0.0;

    bool saw_error_ = false;
    bool finished_ = false;
};

}  // namespace vidrane::cli
