#pragma once

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vidrane {

// Runs make(0) .. make(count - 1) on a few threads and hands the results out in index order.
// The threads keep at most `ahead` items in front of the taker, so only a handful of results
// are held at once however long the list is. After a failure (or when the object goes away)
// no further item is begun; items already begun are finished before the destructor returns.
// The threads are QThreads, so whatever per-thread Qt data make() leaves is freed on each of
// them before finish() returns (see run_on_qt_thread).
template <typename T>
class OrderedParallel {
public:
    OrderedParallel(int count, int threads, int ahead, std::function<T(int)> make)
        : count_(std::max(0, count)),
          ahead_(std::max(1, ahead)),
          make_(std::move(make)),
          slots_(static_cast<std::size_t>(count_)) {
        const int workers = std::clamp(threads, 1, std::max(1, count_));
        for (int i = 0; i < workers; ++i) {
            threads_.emplace_back(QThread::create([this] { work(); }));
            threads_.back()->start();
        }
    }

    OrderedParallel(const OrderedParallel&) = delete;
    OrderedParallel& operator=(const OrderedParallel&) = delete;

    ~OrderedParallel() { finish(); }

    // Blocks until item `index` is made; rethrows what its make() threw. Items are taken once,
    // in order from 0.
    T take(int index) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[static_cast<std::size_t>(index)];
        ready_.wait(lock, [&] { return slot.done; });
        taken_ = index + 1;
        room_.notify_all();
        if (slot.error) {
            stopping_ = true;
            room_.notify_all();
            std::rethrow_exception(std::exchange(slot.error, nullptr));
        }
        T value = std::move(*slot.value);
        slot.value.reset();
        return value;
    }

    // No item is begun after this; those under way still finish.
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        room_.notify_all();
    }

    // How many items were begun (always the first ones). Meaningful once stopped and joined,
    // or after the last take.
    int begun() const {
        std::lock_guard lock(mutex_);
        return next_;
    }

    // Stops and waits for the items under way, so begun() is final.
    void finish() {
        stop();
        for (const std::unique_ptr<QThread>& thread : threads_) thread->wait();
    }

private:
    struct Slot {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };

    void work() {
        for (;;) {
            int index = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stopping_ || next_ >= count_ || next_ < taken_ + ahead_; });
                if (stopping_ || next_ >= count_) return;
                index = next_++;
            }
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(make_(index));
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            Slot& slot = slots_[static_cast<std::size_t>(index)];
            slot.value = std::move(value);
            slot.error = error;
            slot.done = true;
            if (error) stopping_ = true;
            ready_.notify_all();
            room_.notify_all();
        }
    }

    const int count_;
    const int ahead_;
    const std::function<T(int)> make_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<QThread>> threads_;
    int next_ = 0;
    int taken_ = 0;
    bool stopping_ = false;
};

}  // namespace vidrane
