#include <QThreadStorage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "review/ordered_parallel.h"

namespace vidrane {
namespace {

using namespace std::chrono_literals;

TEST(OrderedParallel, HandsResultsOutInOrderWhateverFinishesFirst) {
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        // Early items take longest, so later ones finish first on the other threads.
        OrderedParallel<std::string> work(12, threads, 4, [](int index) {
            std::this_thread::sleep_for(std::chrono::milliseconds(12 - index));
            return "item " + std::to_string(index);
        });
        for (int index = 0; index < 12; ++index) EXPECT_EQ(work.take(index), "item " + std::to_string(index));
        EXPECT_EQ(work.begun(), 12);
    }
}

TEST(OrderedParallel, StaysWithinItsLookAhead) {
    std::atomic<int> taken{0};
    std::atomic<int> furthest_ahead{0};
    OrderedParallel<int> work(40, 4, 3, [&](int index) {
        const int ahead = index - taken.load();
        int seen = furthest_ahead.load();
        while (ahead > seen && !furthest_ahead.compare_exchange_weak(seen, ahead)) {
        }
        return index;
    });
    for (int index = 0; index < 40; ++index) {
        std::this_thread::sleep_for(1ms);  // a slow taker lets the threads run as far as they may
        EXPECT_EQ(work.take(index), index);
        taken.store(index + 1);
    }
    // Item `taken + 2` is the furthest an item may be begun while `taken` items were handed out.
    EXPECT_LE(furthest_ahead.load(), 3);
    EXPECT_GE(furthest_ahead.load(), 1);
}

TEST(OrderedParallel, AFailureIsRethrownAtItsIndexAndNoLaterItemBegins) {
    std::atomic<int> made{0};
    OrderedParallel<int> work(100, 2, 4, [&](int index) {
        if (index == 5) throw std::runtime_error("item 5 failed");
        ++made;
        return index * 10;
    });
    for (int index = 0; index < 5; ++index) EXPECT_EQ(work.take(index), index * 10);
    try {
        work.take(5);
        ADD_FAILURE() << "item 5 should have failed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "item 5 failed");
    }
    work.finish();
    // Only the look-ahead past item 5 can have begun.
    EXPECT_LE(work.begun(), 5 + 1 + 4);
    EXPECT_LT(made.load(), 100);
}

TEST(OrderedParallel, GoingAwayEarlyWaitsOnlyForItemsUnderWay) {
    std::atomic<int> made{0};
    {
        OrderedParallel<int> work(1000, 2, 2, [&](int index) {
            std::this_thread::sleep_for(1ms);
            ++made;
            return index;
        });
        EXPECT_EQ(work.take(0), 0);
    }
    EXPECT_LT(made.load(), 10);
}

// Per-thread Qt data left by make(), as a painter's font data is: counts how many are gone.
std::atomic<int> freed_markers{0};
struct Marker {
    ~Marker() { ++freed_markers; }
};
QThreadStorage<Marker*> marker_storage;

TEST(OrderedParallel, PerThreadQtDataIsFreedWhenFinishReturns) {
    freed_markers = 0;
    std::atomic<int> marked{0};
    OrderedParallel<int> work(30, 3, 6, [&](int index) {
        if (!marker_storage.hasLocalData()) {
            marker_storage.setLocalData(new Marker);
            ++marked;
        }
        std::this_thread::sleep_for(1ms);
        return index;
    });
    for (int index = 0; index < 30; ++index) EXPECT_EQ(work.take(index), index);
    work.finish();
    EXPECT_GE(marked.load(), 1);
    EXPECT_EQ(freed_markers.load(), marked.load());
}

TEST(OrderedParallel, NoItemsNeedNoTake) {
    std::atomic<int> calls{0};
    {
        OrderedParallel<int> work(0, 4, 4, [&](int) { return ++calls; });
    }
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace vidrane
