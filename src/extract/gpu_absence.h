#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace vidrane {

// True when a failed GPU attempt says that no CUDA device exists at all (no driver library, or
// a driver that finds no device), as opposed to a device that refused this video.
bool says_no_cuda_device(const std::vector<std::string>& stderr_lines);

// What a batch has learnt about the GPU. Once FFmpeg has reported that there is no CUDA device,
// every later GPU attempt of the batch would fail the same way, so the videos after it go
// straight to the CPU.
struct BatchGpuState {
    std::atomic<bool> no_cuda_device{false};
};

inline constexpr const char* NO_CUDA_DEVICE_LOG =
    "No CUDA device found: the remaining videos of this batch run on the CPU without a GPU attempt.";

}  // namespace vidrane
