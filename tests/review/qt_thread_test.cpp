/*
 * Runs work through run_on_qt_thread and checks that it runs on another thread, that an exception
 * thrown there reaches the caller, and that per-thread Qt data is gone once the call returns. The
 * tests share one atomic counter, raised when a marker is destroyed, so each test that reads it
 * sets it to zero first.
 */
#include <QThread>
#include <QThreadStorage>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "review/qt_thread.h"

namespace vidrane {
namespace {

// Per-thread Qt data, as a painter's font data is: counts how many are gone.
std::atomic<int> freed_markers{0};
struct Marker {
    ~Marker() { ++freed_markers; }
};
QThreadStorage<Marker*> marker_storage;

TEST(RunOnQtThread, RunsOnAQThreadAndFreesItsPerThreadDataBeforeReturning) {
    freed_markers = 0;
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id runner;
    QThread* runner_thread = nullptr;
    run_on_qt_thread([&] {
        runner = std::this_thread::get_id();
        runner_thread = QThread::currentThread();
        EXPECT_TRUE(runner_thread->isRunning());
        // QThreadStorage owns the marker and deletes it as the thread ends, so a count of one
        // after the call means the thread had already cleaned up.
        marker_storage.setLocalData(new Marker);
    });
    EXPECT_NE(runner, caller);
    EXPECT_NE(runner_thread, nullptr);
    EXPECT_EQ(freed_markers.load(), 1);
}

TEST(RunOnQtThread, RethrowsWhatTheWorkThrew) {
    try {
        run_on_qt_thread([] { throw std::invalid_argument("cannot draw"); });
        ADD_FAILURE() << "the failure should have reached the caller";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "cannot draw");
    }
}

TEST(RunOnQtThread, FromAPlainThreadToo) {
    freed_markers = 0;
    bool ran = false;
    std::thread caller([&] {
        run_on_qt_thread([&] {
            ran = true;
            marker_storage.setLocalData(new Marker);
        });
    });
    caller.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(freed_markers.load(), 1);
}

}  // namespace
}  // namespace vidrane
