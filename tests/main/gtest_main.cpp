#include <gtest/gtest.h>

#include "common/thread_local_cleanup.h"

// The tests' threads end as the programs' do only if the order is set first, as their mains do.
int main(int argc, char** argv) {
    vidrane::order_thread_local_cleanup();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
