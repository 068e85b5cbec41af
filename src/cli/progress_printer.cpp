/*
 * Turns batch events into console output: lasting lines for messages, plus, on a terminal, one
 * live line at the bottom with bar, video, position and time left. print sorts the events by type
 * and hands them to the line writers, which erase the live line, write their text and draw it
 * again. The free functions at the top build and measure the texts without touching that state.
 * Once the finish action has arrived, the live line is not drawn again.
 */
#include "cli/progress_printer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <variant>

#include "extract/event_messages.h"
#include "extract/output_names.h"

namespace vidrane::cli {

int whole_percent(double value) {
    if (!(value > 0.0)) return 0;  // also NaN
    // Rounded down, so 99.9 shows as 99 and 100 appears only when the value has reached it.
    return static_cast<int>(std::floor(std::min(value, 100.0)));
}

std::string progress_bar_text(double value) {
    const int percent = whole_percent(value);
    // Integer division rounds down as well, so the bar is full only at 100 percent.
    const int filled = percent * PROGRESS_BAR_WIDTH / 100;
    std::string text = "[";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(PROGRESS_BAR_WIDTH - filled), '-');
    text += "] ";
    const std::string number = std::to_string(percent);
    // Pads the number to three places, so 7 gets two spaces and the text after the bar stays in
    // its column.
    text.append(3 - std::min<std::size_t>(3, number.size()), ' ');
    text += number + "%";
    return text;
}

std::string time_position_text(double position_seconds, double duration_seconds) {
    // The position is capped at the duration, so one that runs past the end shows as the end.
    return seconds_to_hhmmss(std::min(position_seconds, duration_seconds)) + " / " +
           seconds_to_hhmmss(duration_seconds);
}

std::string clock_text(double seconds) {
    // Rounded once before the split, so the three fields agree: 3725.4 becomes 3725 and gives
    // 01:02:05.
    const long long total = std::llround(std::max(0.0, seconds));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return buffer;
}

std::optional<double> batch_time_left(double elapsed_seconds, double percent) {
    // Below one percent or one second the estimate would be too rough to show. The negated
    // comparisons also turn NaN away. Otherwise the pace so far is extended: 30 seconds at 25
    // percent leave 30 * 75 / 25 = 90.
    if (!(percent >= 1.0) || percent >= 100.0 || !(elapsed_seconds >= 1.0)) return std::nullopt;
    return elapsed_seconds * (100.0 - percent) / percent;
}

std::size_t display_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are passed over, so this counts code
        // points, not bytes: a two-byte letter counts once.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    }
    return count;
}

std::string display_prefix(std::string_view text, std::size_t length) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            // Cuts just before the first byte of the next character, so a multi-byte sequence is
            // never split.
            if (count == length) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

std::string display_suffix(std::string_view text, std::size_t length) {
    const std::size_t total = display_length(text);
    if (total <= length) return std::string(text);
    // Found from the front: for the last 4 of 10 characters, the first 6 are measured and dropped.
    const std::string prefix = display_prefix(text, total - length);
    return std::string(text.substr(prefix.size()));
}

std::string fit_middle(std::string_view text, std::size_t length) {
    if (display_length(text) <= length) return std::string(text);
    if (length < 5) return display_prefix(text, length);
    // Three places go to the dots and the rest is shared, the front getting the odd one: length 10
    // gives 4 + 3 + 3. Under 5 there is no room for a character on both sides, so the text is
    // simply cut.
    const std::size_t tail = (length - 3) / 2;
    return display_prefix(text, length - 3 - tail) + "..." + display_suffix(text, tail);
}

std::string live_line_text(double percent, std::string_view current_video, const std::string& position,
                           std::optional<double> time_left, std::size_t width) {
    std::string tail;
    if (!position.empty()) tail += "  " + position;
    if (time_left) tail += "  " + clock_text(*time_left) + " left";
    const std::string head = progress_bar_text(percent);
    // One column stays free: a full row could wrap, and the carriage return in clear_live would
    // then reach only the last row.
    const std::size_t room = width > 1 ? width - 1 : 0;
    const std::size_t fixed = display_length(head) + display_length(tail) + 2;
    std::string file;
    // The name takes what bar, position and time leave over, less its two spaces, and is dropped
    // when nothing is left. The final cut matters when even the fixed parts are too wide.
    if (!current_video.empty() && room > fixed) file = "  " + fit_middle(current_video, room - fixed);
    return display_prefix(head + file + tail, room);
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Quiet switches the live line off even on a terminal. started_ calls the stored clock_, so clock_
// has to be declared before it in the class.
ProgressPrinter::ProgressPrinter(std::ostream& out, std::ostream& err, bool terminal, Verbosity verbosity,
                                 Clock clock, std::size_t width)
    : out_(out),
      err_(err),
      terminal_(terminal && verbosity != Verbosity::Quiet),
      verbosity_(verbosity),
      clock_(std::move(clock)),
      width_(width),
      started_(clock_()) {}

void ProgressPrinter::print(const BatchEvent& event) {
    if (const auto* message = std::get_if<ProgressMessage>(&event)) {
        print_message(*message);
    } else if (const auto* started = std::get_if<VideoStarted>(&event)) {
        current_video_ = std::to_string(started->file_index) + "/" + std::to_string(started->total_files) +
                         ": " + video_file_name(started->video_path);
        // The old position belongs to the previous video and must be gone before the live line is
        // drawn again.
        position_.clear();
        for (const ProgressMessage& shown : progress_messages(event)) text_line(shown.text());
        redraw_live();
    } else if (const auto* position = std::get_if<RunPosition>(&event)) {
        // The run's time position belongs to the live line; as plain lines it would be one per
        // FFmpeg report, and the percent lines already say how far the run is.
        show_position(position->percent, time_position_text(position->seconds, position->duration));
    } else if (std::holds_alternative<StillWritten>(event) ||
               std::holds_alternative<ReviewVideoProgress>(event)) {
        for (const ProgressMessage& shown : progress_messages(event)) print_message(shown);
    } else if (const auto* logged = std::get_if<LoggedStatus>(&event)) {
        // The log says it in its own words; once is enough.
        text_line(logged->log);
    } else if (const auto* finished = event_if<VideoFinished>(event)) {
        video_finished(*finished);
    } else if (const auto* batch = std::get_if<BatchFinished>(&event)) {
        batch_finished(*batch);
    } else if (const auto* ffmpeg = std::get_if<FfmpegLine>(&event)) {
        if (verbosity_ == Verbosity::Verbose) text_line(ffmpeg->text);
    }
}

void ProgressPrinter::print_message(const ProgressMessage& message) {
    switch (message.action) {
        case ProgressAction::progress:
            show_progress(message.number());
            break;
        case ProgressAction::status:
        case ProgressAction::log:
            text_line(message.text());
            break;
        case ProgressAction::current_file:
            text_line(message.text());
            break;
        case ProgressAction::done_message:
            summary_line(message.title + ": " + message.message);
            break;
        case ProgressAction::error_message:
            // Remembered for the caller, which takes its exit status and the report's outcome from
            // it. The text goes straight to stderr_line, so Quiet does not hide it.
            saw_error_ = true;
            stderr_line(message.title + ": " + message.message);
            break;
        case ProgressAction::finish:
            // Set before end, after which redraw_live and draw_live do nothing.
            finished_ = true;
            end();
            break;
        case ProgressAction::none:
            break;
    }
}

void ProgressPrinter::line(const std::string& text) { text_line(text); }

void ProgressPrinter::idle() { redraw_live(); }

void ProgressPrinter::end() {
    clear_live();
    live_text_.clear();
    out_.flush();
}

void ProgressPrinter::show_progress(double value) {
    percent_ = value;
    if (terminal_) {
        redraw_live();
        return;
    }
    if (verbosity_ == Verbosity::Quiet) return;
    const int percent = whole_percent(value);
    // Plain output gets a line only when the whole percent changes: 41.2 followed by 41.9 prints
    // once.
    if (percent == last_percent_) return;
    last_percent_ = percent;
    out_ << "Progress: " << percent << "%\n";
    out_.flush();
}

void ProgressPrinter::show_position(double percent, std::string position) {
    position_ = std::move(position);
    show_progress(percent);
    redraw_live();
}

// A video without failure, failed outputs or warnings prints nothing here.
void ProgressPrinter::video_finished(const VideoFinished& finished) {
    if (finished.status == VideoStatus::failed)
        error_line(video_file_name(finished.video_path) + ": " + finished.message);
    for (const OutputFailure& failure : finished.failed_outputs) error_line(failure.line);
    for (const std::string& warning : finished.warnings) error_line(warning);
}

void ProgressPrinter::batch_finished(const BatchFinished& finished) {
    for (const ProgressMessage& shown : progress_messages(BatchEvent(finished))) {
        // The summary goes out once, with its box's title; the status line says it too.
        if (shown.action == ProgressAction::current_file || shown.action == ProgressAction::done_message ||
            shown.action == ProgressAction::error_message)
            print_message(shown);
    }
}

// Errors go to standard error too, so a script that keeps only that sees them; where the log
// lines go there already, once is enough.
void ProgressPrinter::error_line(const std::string& text) {
    // Quiet drops the log lines, so the error is written even when both streams are the same
    // object.
    if (verbosity_ == Verbosity::Quiet || &out_ != &err_) stderr_line(text);
}

void ProgressPrinter::text_line(const std::string& text) {
    if (verbosity_ == Verbosity::Quiet) return;
    // Erase, write, draw: without the erase the text would land behind the live line, and the new
    // line would leave a stale copy above.
    clear_live();
    out_ << text << '\n';
    draw_live();
    out_.flush();
}

// Unlike text_line this ignores Quiet, so the batch's summary is still printed.
void ProgressPrinter::summary_line(const std::string& text) {
    clear_live();
    out_ << text << '\n';
    draw_live();
    out_.flush();
}

void ProgressPrinter::stderr_line(const std::string& text) {
    clear_live();
    // The erasure has to reach the terminal before the error text, which travels through another
    // stream.
    out_.flush();
    err_ << text << '\n';
    err_.flush();
    draw_live();
    out_.flush();
}

std::string ProgressPrinter::live_text() const {
    return live_line_text(percent_, current_video_, position_, batch_time_left(clock_() - started_, percent_),
                          width_);
}

void ProgressPrinter::redraw_live() {
    if (!terminal_ || finished_) return;
    std::string text = live_text();
    // Callers may redraw as often as they like, as the idle loop does: an unchanged line is not
    // written again.
    if (live_visible_ && text == live_text_) return;
    // Must come before the new text is stored, since clear_live measures the blanks by the old
    // live_text_.
    clear_live();
    live_text_ = std::move(text);
    draw_live();
    out_.flush();
}

void ProgressPrinter::clear_live() {
    if (!live_visible_) return;
    out_ << '\r' << std::string(display_length(live_text_), ' ') << '\r';
    live_visible_ = false;
}

void ProgressPrinter::draw_live() {
    if (!terminal_ || finished_ || live_text_.empty()) return;
    out_ << live_text_;
    live_visible_ = true;
}

}  // namespace vidrane::cli
