// Progress channel throughput: one posting thread, the taker draining as the window's poll does.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "bench_util.h"
#include "common/progress_queue.h"

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    vidrane::ProgressQueue queue;
    std::atomic<bool> done{false};
    long taken = 0;

    const auto start = std::chrono::steady_clock::now();
    std::thread poster([&] {
        for (long i = 0; i < count; ++i) {
            // Progress and status messages take turns, and each must come out as a message of its
            // own, since the taker's count is compared with the number posted.
            if (i % 2 == 0) {
                queue.queue_progress(static_cast<double>(i) / static_cast<double>(count) * 100.0);
            } else {
                queue.queue_status("clip.mp4: 00:00:05.000 / 00:00:10.000");
            }
        }
        // Set after the last post. The taker reads this flag before it asks whether the queue is
        // empty, so once it sees true no message can still arrive and an empty queue is the end.
        done = true;
    });
    while (!done || !queue.empty()) {
        while (auto message = queue.try_take()) ++taken;
        std::this_thread::yield();
    }
    poster.join();
    const double elapsed = vidrane::bench::seconds_since(start);
    // A rate is printed only when the taker got as many messages as were posted.
    if (taken != count) {
        std::fprintf(stderr, "lost messages: %ld of %ld\n", count - taken, count);
        return 1;
    }
    vidrane::bench::print_result("queue_seconds", elapsed, "s");
    vidrane::bench::print_result("queue_messages_per_second", static_cast<double>(count) / elapsed, "msg/s");
    return 0;
}
