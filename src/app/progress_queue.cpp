/*
 * Carries messages from the threads that post them to the one that shows them, first in, first
 * out. The queue_ methods each fill in a ProgressMessage, whose action tells the reader which of
 * the other fields count, and pass it to post(). Readers take messages singly with try_take() or
 * in bulk with take_all(), and one mutex guards the deque throughout.
 */
#include "app/progress_queue.h"

#include <iterator>
#include <utility>

namespace vidrane {

// A value of another type reads as 0.0, where a plain std::get would throw.
double ProgressMessage::number() const {
    if (const auto* number = std::get_if<double>(&value)) return *number;
    return 0.0;
}

const std::string& ProgressMessage::text() const {
    // Static because the method returns a reference, which must stay valid after the call.
    static const std::string empty;
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return empty;
}

void ProgressQueue::post(ProgressMessage message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

// Tests and removes under one lock, so two readers cannot get the same message. It never waits for
// one to arrive.
std::optional<ProgressMessage> ProgressQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    ProgressMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

std::vector<ProgressMessage> ProgressQueue::take_all() {
    std::deque<ProgressMessage> taken;
    {
        std::lock_guard lock(mutex_);
        // The swap leaves the queue empty in constant time; whatever is posted after it belongs to
        // the next call.
        taken.swap(messages_);
    }
    // Moved out of the lock, so posters never wait for the copy.
    return std::vector<ProgressMessage>(std::make_move_iterator(taken.begin()),
                                        std::make_move_iterator(taken.end()));
}

// The answer may be outdated as soon as the lock is released, so a reader still has to handle
// nullopt from try_take().
bool ProgressQueue::empty() const {
    std::lock_guard lock(mutex_);
    return messages_.empty();
}

void ProgressQueue::queue_progress(double value) {
    ProgressMessage message;
    message.action = "progress";
    message.value = value;
    post(std::move(message));
}

void ProgressQueue::queue_status(std::string value) {
    ProgressMessage message;
    message.action = "status";
    message.value = std::move(value);
    post(std::move(message));
}

void ProgressQueue::queue_current_file(std::string value) {
    ProgressMessage message;
    message.action = "current_file";
    message.value = std::move(value);
    post(std::move(message));
}

void ProgressQueue::queue_log(std::string value) {
    ProgressMessage message;
    message.action = "log";
    message.value = std::move(value);
    post(std::move(message));
}

void ProgressQueue::queue_done_message(std::string title, std::string message_text) {
    ProgressMessage message;
    message.action = "done_message";
    message.title = std::move(title);
    message.message = std::move(message_text);
    post(std::move(message));
}

void ProgressQueue::queue_error_message(std::string title, std::string message_text) {
    ProgressMessage message;
    message.action = "error_message";
    message.title = std::move(title);
    message.message = std::move(message_text);
    post(std::move(message));
}

void ProgressQueue::queue_finish() {
    ProgressMessage message;
    message.action = "finish";
    post(std::move(message));
}

}  // namespace vidrane
