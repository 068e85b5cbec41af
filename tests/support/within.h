#pragma once

#include <chrono>
#include <future>
#include <utility>

#include <gtest/gtest.h>

namespace vidrane::test {

// Bounds how long a blocking call may take, so a hang fails the test instead of stalling it.
template <typename F>
auto within(std::chrono::seconds limit, F&& call) {
    auto result = std::async(std::launch::async, std::forward<F>(call));
    if (result.wait_for(limit) != std::future_status::ready)
        ADD_FAILURE() << "still blocked after " << limit.count() << " s";
    return result.get();
}

}  // namespace vidrane::test
