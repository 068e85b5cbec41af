#pragma once

// Prints the worker's events on the command line, in the order they are taken off the queue.
// The tests drive it with string streams and a clock of their own.

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/progress_queue.h"

namespace vidrane::cli {

inline constexpr int PROGRESS_BAR_WIDTH = 30;

enum class Verbosity { Quiet, Normal, Verbose };

int whole_percent(double value);

// "[#########---------------------]  30%"
std::string progress_bar_text(double value);

// "{position} / {duration}" as "00:00:04.000 / 00:00:20.000", the position never past the
// duration: FFmpeg's last frame can end after the duration that the container states.
std::string time_position_text(double position_seconds, double duration_seconds);

// Whole seconds as "01:02:05".
std::string clock_text(double seconds);

// Time left for the batch from the share done so far; none until there is enough to go on.
std::optional<double> batch_time_left(double elapsed_seconds, double percent);

// Characters on screen, taken as UTF-8 code points.
std::size_t display_length(std::string_view text);
// The first `length` code points.
std::string display_prefix(std::string_view text, std::size_t length);
// The last `length` code points.
std::string display_suffix(std::string_view text, std::size_t length);

// `text` in at most `length` columns, its middle given up first: a file name's end tells the
// files of a batch apart as much as its start.
std::string fit_middle(std::string_view text, std::size_t length);

// The live line: bar and percent, the current video ("2/5: clip.mp4"), its time position and
// the time left, cut to fit `width` columns (one spare, so the cursor never wraps to a new line).
std::string live_line_text(double percent, std::string_view current_video, const std::string& position,
                           std::optional<double> time_left, std::size_t width);

double steady_seconds();

class ProgressPrinter {
public:
    using Clock = std::function<double()>;

    // On a terminal one live line stays at the bottom, redrawn in place, with the text lines
    // scrolling above it; otherwise plain lines and "Progress: N%" each time the whole percent
    // changes. `width` is the terminal's, in columns.
    ProgressPrinter(std::ostream& out, std::ostream& err, bool terminal,
                    Verbosity verbosity = Verbosity::Normal, Clock clock = steady_seconds,
                    std::size_t width = 80);

    void print(const BatchEvent& event);

    // A text line of the front end's own, such as "Cancelling...".
    void line(const std::string& text);

    // Between events: keeps the time left current.
    void idle();

    // Takes the live line away for good: the summary above it says all it said.
    void end();

    bool saw_error() const { return saw_error_; }
    bool finished() const { return finished_; }

private:
    void print_message(const ProgressMessage& message);
    void show_progress(double value);
    void show_position(double percent, std::string position);
    void video_finished(const VideoFinished& finished);
    void batch_finished(const BatchFinished& finished);
    void error_line(const std::string& text);
    void text_line(const std::string& text);
    void summary_line(const std::string& text);
    void stderr_line(const std::string& text);
    std::string live_text() const;
    void redraw_live();
    void clear_live();
    void draw_live();

    std::ostream& out_;
    std::ostream& err_;
    bool terminal_;
    Verbosity verbosity_;
    Clock clock_;
    std::size_t width_;
    double started_;

    double percent_ = 0.0;
    std::string current_video_;
    std::string position_;
    bool live_visible_ = false;
    std::string live_text_;
    int last_percent_ = -1;

    bool saw_error_ = false;
    bool finished_ = false;
};

}  // namespace vidrane::cli
