/*
 * Carries events from posting threads to one taker through two buffers, and maps actions to words
 * and back. post appends to incoming_ under mutex_; the taker swaps that buffer with outgoing_
 * once its own batch is used up, then reads on from next_ under taker_mutex_ alone. The queue_
 * methods build one event each and hand it to post, so all events share one order.
 */
#include "common/progress_queue.h"

#include <iterator>
#include <utility>

namespace vidrane {

// Every post moves one entry into the buffer: the large events are boxed so that an entry is
// not much larger than a plain message.
static_assert(sizeof(BatchEvent) <= sizeof(ProgressMessage) + sizeof(void*));

double ProgressMessage::number() const {
    if (const auto* number = std::get_if<double>(&value)) return *number;
    return 0.0;
}

const std::string& ProgressMessage::text() const {
    // Static, because the function returns a reference that must outlive the call.
    static const std::string empty;
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return empty;
}

void ProgressQueue::post(BatchEvent event) {
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(event));
    }
    // Notified after the lock is released, so the woken taker does not run straight into a held
    // mutex.
    posted_.notify_one();
}

bool ProgressQueue::wait_for_message(std::chrono::milliseconds timeout) {
    std::unique_lock taker(taker_mutex_);
    // Entries left in the current batch were announced earlier, and waiting on incoming_ alone
    // would miss them.
    if (next_ < outgoing_.size()) return true;
    // Released before the wait; otherwise try_take, take_all and empty would block for up to the
    // whole timeout.
    taker.unlock();
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping and after each wake-up, so a message posted earlier
    // is seen at once and a spurious wake-up is not taken for one.
    return posted_.wait_for(lock, timeout, [this] { return !incoming_.empty(); });
}

std::optional<BatchEvent> ProgressQueue::try_take() {
    std::lock_guard taker(taker_mutex_);
    // With A and B posted, the first call swaps them in and returns A, the second returns B
    // without touching mutex_, and the third finds next_ == 2 == size and swaps again.
    if (next_ == outgoing_.size()) {
        outgoing_.clear();
        next_ = 0;
        std::lock_guard lock(mutex_);
        outgoing_.swap(incoming_);
    }
    if (next_ == outgoing_.size()) return std::nullopt;
    // The slot stays behind in a moved-from state until the batch is cleared, so next_ must step
    // past it.
    return std::move(outgoing_[next_++]);
}

std::vector<BatchEvent> ProgressQueue::take_all() {
    std::lock_guard taker(taker_mutex_);
    // The unread rest of the batch is older than anything in incoming_ and has to come first: with
    // 3 entries and next_ at 1, the last two lead the result.
    std::vector<BatchEvent> taken(
        std::make_move_iterator(outgoing_.begin() + static_cast<std::ptrdiff_t>(next_)),
        std::make_move_iterator(outgoing_.end()));
    outgoing_.clear();
    next_ = 0;
    {
        std::lock_guard lock(mutex_);
        outgoing_.swap(incoming_);
    }
    // Moved outside the posters' lock, so they never wait for it.
    if (taken.empty()) {
        // With nothing left over, the whole buffer is handed out without moving single events.
        taken.swap(outgoing_);
    } else {
        taken.insert(taken.end(), std::make_move_iterator(outgoing_.begin()),
                     std::make_move_iterator(outgoing_.end()));
        outgoing_.clear();
    }
    return taken;
}

bool ProgressQueue::empty() const {
    // Both locks are held together, so a batch cannot change buffers between the two checks.
    std::lock_guard taker(taker_mutex_);
    std::lock_guard lock(mutex_);
    return next_ == outgoing_.size() && incoming_.empty();
}

namespace {

constexpr std::pair<ProgressAction, std::string_view> ACTION_WORDS[] = {
    {ProgressAction::progress, "progress"},
    {ProgressAction::status, "status"},
    {ProgressAction::current_file, "current_file"},
    {ProgressAction::log, "log"},
    {ProgressAction::done_message, "done_message"},
    {ProgressAction::error_message, "error_message"},
    {ProgressAction::finish, "finish"},
};

}  // namespace

std::string_view action_text(ProgressAction action) {
    for (const auto& [known, word] : ACTION_WORDS) {
        if (known == action) return word;
    }
    return {};
}

ProgressAction action_from_text(std::string_view text) {
    for (const auto& [action, word] : ACTION_WORDS) {
        if (word == text) return action;
    }
    return ProgressAction::none;
}

std::ostream& operator<<(std::ostream& out, ProgressAction action) {
    return out << '"' << action_text(action) << '"';
}

void ProgressQueue::queue_progress(double value) {
    ProgressMessage message;
    message.action = ProgressAction::progress;
    message.value = value;
    post(std::move(message));
}

void ProgressQueue::queue_status(std::string value) {
    ProgressMessage message;
    message.action = ProgressAction::status;
    message.value = std::move(value);
    post(std::move(message));
}

void ProgressQueue::queue_current_file(std::string value) {
    ProgressMessage message;
    message.action = ProgressAction::current_file;
    message.value = std::move(value);
    post(std::move(message));
}

void ProgressQueue::queue_log(std::string value) {
    ProgressMessage message;
    message.action = ProgressAction::log;
    message.value = std::move(value);
    post(std::move(message));
}

void ProgressQueue::queue_logged_status(std::string status, std::string log) {
    // Both texts travel as one event, so no other poster's message can come between them.
    post(LoggedStatus{std::move(status), std::move(log)});
}

void ProgressQueue::queue_done_message(std::string title, std::string message_text) {
    ProgressMessage message;
    message.action = ProgressAction::done_message;
    message.title = std::move(title);
    message.message = std::move(message_text);
    post(std::move(message));
}

void ProgressQueue::queue_error_message(std::string title, std::string message_text) {
    ProgressMessage message;
    message.action = ProgressAction::error_message;
    message.title = std::move(title);
    message.message = std::move(message_text);
    post(std::move(message));
}

void ProgressQueue::queue_finish() {
    ProgressMessage message;
    message.action = ProgressAction::finish;
    post(std::move(message));
}

}  // namespace vidrane
