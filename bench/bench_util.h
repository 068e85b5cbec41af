#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/resource.h>

namespace vidrane::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory of this process so far, in MiB.
inline double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One machine-readable line per figure, read by bench/run: "RESULT name value unit".
inline void print_result(const std::string& name, double value, const std::string& unit) {
    std::printf("RESULT %s %.6f %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

}  // namespace vidrane::bench
