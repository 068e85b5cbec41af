// A thread's thread_local objects are destroyed, when it ends, while its thread-local storage
// is still there, in a program that calls order_thread_local_cleanup first as vidrane.exe and
// vidrane-cli.exe do. Each case is a fresh child, since the order is fixed once per process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/child_process.h"
#include "windows_test_support.h"

namespace vidrane {
namespace {

using namespace std::chrono_literals;

TEST(WindowsThreadLocalCleanup, DestructorsRunBeforeTheStorageIsFreed) {
    // More than one thread: every thread's end, not only the first, must keep the order.
    const std::vector<std::string> steps = {"order-thread-locals", "thread-local-end", "thread-local-end",
                                            "thread-local-end"};
    const CapturedRun run = test::within(30s, [&] { return run_and_capture(test::child_argv(steps)); });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "storage=kept\nstorage=kept\nstorage=kept\n");
}

}  // namespace
}  // namespace vidrane
