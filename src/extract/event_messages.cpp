/*
 * Turns batch events into the ordered messages the window applies. Each event is dispatched by
 * std::visit to the matching overload of one visitor, which appends zero to three messages to a
 * vector owned by the caller. The small builders above the visitor fix which fields of a message
 * are filled, and both public overloads share the visitor, so a single event and a list give the
 * same texts.
 */
#include "extract/event_messages.h"

#include <utility>

#include "common/path_text.h"
#include "extract/output_names.h"

namespace vidrane {

namespace {

ProgressMessage progress(double percent) {
    return ProgressMessage{ProgressAction::progress, percent, {}, {}};
}

ProgressMessage text_message(ProgressAction action, std::string text) {
    return ProgressMessage{action, std::move(text), {}, {}};
}

// Leaves the second field, which the two builders above fill, empty: a box carries its text in the
// last two fields instead.
ProgressMessage box_message(ProgressAction action, std::string title, std::string message) {
    return ProgressMessage{action, {}, std::move(title), std::move(message)};
}

// Holds a reference, so it must not outlive the vector. That is also why the const overloads can
// append. std::visit needs a match for every alternative of the event, so a new event type needs
// an overload here, even an empty one.
struct Render {
    std::vector<ProgressMessage>& out;

    void operator()(const ProgressMessage& message) const { out.push_back(message); }
    // The index is printed as it comes, with nothing added: index 2 of 5 for "clips/a.mp4" gives
    // "Processing 2/5: a.mp4".
    void operator()(const VideoStarted& started) const {
        out.push_back(
            text_message(ProgressAction::current_file, "Processing " + std::to_string(started.file_index) +
                                                           "/" + std::to_string(started.total_files) + ": " +
                                                           video_file_name(started.video_path)));
    }
    void operator()(const RunPosition& position) const {
        out.push_back(progress(position.percent));
        out.push_back(text_message(ProgressAction::status, position.filename + ": " +
                                                               seconds_to_hhmmss(position.seconds) + " / " +
                                                               seconds_to_hhmmss(position.duration)));
    }
    void operator()(const StillWritten& still) const {
        out.push_back(progress(still.percent));
        out.push_back(text_message(ProgressAction::status, still.filename + ": still " +
                                                               std::to_string(still.written) + " of " +
                                                               std::to_string(still.planned)));
    }
    // The two texts are separate, so the status line and the log can word the same event
    // differently.
    void operator()(const LoggedStatus& logged) const {
        out.push_back(text_message(ProgressAction::status, logged.status));
        out.push_back(text_message(ProgressAction::log, logged.log));
    }
    void operator()(const ReviewVideoProgress& review) const {
        out.push_back(text_message(ProgressAction::status, review.filename + ": review video " +
                                                               std::to_string(review.percent) + "%"));
    }
    void operator()(const Boxed<VideoFinished>&) const {}
    void operator()(const BatchFinished& finished) const {
        // Finished and cancelled share one branch and differ only in fixed wording; an error
        // leaves the current-file line as it was.
        switch (finished.outcome) {
            case BatchOutcome::finished:
            case BatchOutcome::cancelled: {
                const bool done = finished.outcome == BatchOutcome::finished;
                out.push_back(text_message(ProgressAction::status, finished.summary));
                out.push_back(
                    text_message(ProgressAction::current_file, done ? "Batch completed" : "Batch cancelled"));
                out.push_back(box_message(ProgressAction::done_message, done ? "Finished" : "Cancelled",
                                          finished.summary));
                break;
            }
            case BatchOutcome::error:
                out.push_back(text_message(ProgressAction::status, "Error: " + finished.summary));
                out.push_back(box_message(ProgressAction::error_message, "Error", finished.summary));
                break;
        }
    }
    void operator()(const FfmpegLine&) const {}
};

}  // namespace

std::vector<ProgressMessage> progress_messages(const BatchEvent& event) {
    std::vector<ProgressMessage> messages;
    std::visit(Render{messages}, event);
    return messages;
}

std::vector<ProgressMessage> progress_messages(const std::vector<BatchEvent>& events) {
    std::vector<ProgressMessage> messages;
    // Every visitor appends to the same vector, so one event's messages stay together and ahead of
    // the next event's.
    for (const BatchEvent& event : events) std::visit(Render{messages}, event);
    return messages;
}

std::string video_file_name(const std::string& video_path) {
    // Going through a path lets the platform's own separator rules decide where the name starts; a
    // path ending in a separator gives an empty name.
    return utf8_from_path(path_from_utf8(video_path).filename());
}

}  // namespace vidrane
