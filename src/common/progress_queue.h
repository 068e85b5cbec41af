#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/batch_events.h"

namespace vidrane {

// What a message asks of the window, named by its word ("progress", "status", "current_file",
// "log", "done_message", "error_message", "finish"). `none` (no action, or a word that is none
// of these) is taken off the queue and ignored.
enum class ProgressAction {
    none,
    progress,
    status,
    current_file,
    log,
    done_message,
    error_message,
    finish,
};

// The action's word, "" for none.
std::string_view action_text(ProgressAction action);
// The action a word names; none for any other text.
ProgressAction action_from_text(std::string_view text);
std::ostream& operator<<(std::ostream& out, ProgressAction action);

// One message of the window's own: a line or value it shows as it is.
struct ProgressMessage {
    ProgressAction action = ProgressAction::none;
    std::variant<std::monostate, double, std::string> value;  // double for "progress"
    std::string title;                                        // done_message / error_message
    std::string message;                                      // done_message / error_message

    double number() const;            // value as double, 0 when absent
    const std::string& text() const;  // value as text, "" when absent
};

// A large event kept on the heap, so that an entry of the queue stays the size of a message
// and posting the many small ones moves little. Copies copy the event.
template <class T>
class Boxed {
public:
    Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : value_(std::make_unique<T>(*other)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = std::make_unique<T>(*other);
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }

private:
    std::unique_ptr<T> value_;
};

// What the worker posts: a message the window shows as it is, or a typed event whose fields the
// front ends read (the window renders its texts with `progress_messages`). Read an event with
// `event_if`, which sees through the box.
using BatchEvent = std::variant<ProgressMessage, VideoStarted, RunPosition, StillWritten, LoggedStatus,
                                ReviewVideoProgress, Boxed<VideoFinished>, BatchFinished, FfmpegLine>;

// The event of kind T, or null when the event is of another kind.
template <class T>
const T* event_if(const BatchEvent& event) {
    if constexpr (std::is_constructible_v<BatchEvent, std::in_place_type_t<T>, T>) {
        return std::get_if<T>(&event);
    } else {
        const auto* boxed = std::get_if<Boxed<T>>(&event);
        return boxed ? &**boxed : nullptr;
    }
}

// Unbounded FIFO: many posters, one taker. Posting never waits on the taker.
// Posters append to one buffer; the taker swaps it for its own drained one and reads that
// without the posters' lock, so the two sides meet only once per batch of messages, and in
// steady state the buffers keep their capacity and nothing but the messages is allocated.
class ProgressQueue {
public:
    void post(BatchEvent event);
    std::optional<BatchEvent> try_take();
    // Takes everything queued now, in order (cheaper than one lock per message).
    std::vector<BatchEvent> take_all();
    bool empty() const;
    // For a taker that has nothing else to do: returns as soon as a message is there to take,
    // or false after `timeout`.
    bool wait_for_message(std::chrono::milliseconds timeout);

    void queue_progress(double value);
    void queue_status(std::string value);
    void queue_current_file(std::string value);
    void queue_log(std::string value);
    void queue_logged_status(std::string status, std::string log);
    void queue_done_message(std::string title, std::string message);
    void queue_error_message(std::string title, std::string message);
    void queue_finish();

private:
    // Taken before mutex_ whenever both are held.
    mutable std::mutex taker_mutex_;
    std::vector<BatchEvent> outgoing_;  // the taker's batch, read from next_ on
    std::size_t next_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<BatchEvent> incoming_;
};

}  // namespace vidrane
