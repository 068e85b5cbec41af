#pragma once

// Prints the worker's progress messages on the command line, in the order they are taken off the
// queue. Header-only, so the tests drive it with string streams.

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "app/progress_queue.h"

namespace vidrane::cli {

inline constexpr int PROGRESS_BAR_WIDTH = 30;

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

class ProgressPrinter {
public:
    // On a terminal progress is one bar line redrawn in place; otherwise a line "Progress: N%"
    // each time the whole percent changes.
    ProgressPrinter(std::ostream& out, std::ostream& err, bool terminal)
        : out_(out), err_(err), terminal_(terminal) {}

    void print(const ProgressMessage& message) {
        const std::string& action = message.action;
        if (action == "progress") {
            show_progress(message.number());
        } else if (action == "status" || action == "current_file" || action == "log") {
            line(message.text());
        } else if (action == "done_message") {
            line(message.title + ": " + message.message);
        } else if (action == "error_message") {
            saw_error_ = true;
            clear_bar();
            out_.flush();
            err_ << message.title << ": " << message.message << '\n';
            err_.flush();
            redraw_bar();
        } else if (action == "finish") {
            finished_ = true;
            end();
        }
    }

    // A text line of the front end's own, such as "Cancelling...".
    void line(const std::string& text) {
        clear_bar();
        out_ << text << '\n';
        redraw_bar();
        out_.flush();
    }

    // Leaves the bar line behind for good.
    void end() {
        if (bar_visible_) out_ << '\n';
        bar_visible_ = false;
        bar_text_.clear();
        out_.flush();
    }

    bool saw_error() const { return saw_error_; }
    bool finished() const { return finished_; }

private:
    void show_progress(double value) {
        if (!terminal_) {
            const int percent = whole_percent(value);
            if (percent == last_percent_) return;
            last_percent_ = percent;
            out_ << "Progress: " << percent << "%\n";
            out_.flush();
            return;
        }
        std::string text = progress_bar_text(value);
        if (bar_visible_ && text == bar_text_) return;
        bar_text_ = std::move(text);
        out_ << '\r' << bar_text_;
        bar_visible_ = true;
        out_.flush();
    }

    void clear_bar() {
        if (!bar_visible_) return;
        out_ << '\r' << std::string(bar_text_.size(), ' ') << '\r';
    }

    void redraw_bar() {
        if (bar_visible_) out_ << bar_text_;
    }

    std::ostream& out_;
    std::ostream& err_;
    bool terminal_;
    bool bar_visible_ = false;
    std::string bar_text_;
    int last_percent_ = -1;
    bool saw_error_ = false;
    bool finished_ = false;
};

}  // namespace vidrane::cli
