#include "extract/gpu_absence.h"

#include <array>
#include <string_view>

namespace vidrane {

namespace {

// FFmpeg's CUDA device setup: the driver library cannot be loaded (Linux, Windows), or cuInit
// finds no device.
constexpr std::array<std::string_view, 4> NO_DEVICE_SIGNS = {
    "Cannot load libcuda.so",
    "Cannot load nvcuda.dll",
    "Could not dynamically load CUDA",
    "CUDA_ERROR_NO_DEVICE",
};

}  // namespace

bool says_no_cuda_device(const std::vector<std::string>& stderr_lines) {
    for (const auto& line : stderr_lines) {
        for (const auto sign : NO_DEVICE_SIGNS) {
            if (line.find(sign) != std::string::npos) return true;
        }
    }
    return false;
}

}  // namespace vidrane
