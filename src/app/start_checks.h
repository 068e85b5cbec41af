#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/settings.h"

namespace vidrane {

// Fixed when a batch starts, handed to the worker in this order.
struct BatchArguments {
    std::optional<double> interval;  // in a mode that takes an interval
    std::optional<int> jpg_quality;  // for a format that takes a quality
    std::optional<double> in_sec;
    std::optional<double> out_sec;
};

struct Refusal {
    enum class Box { Error, Warning };
    Box box;
    std::string title;
    std::string message;
};

using StartCheckResult = std::variant<BatchArguments, Refusal>;

struct StartCheckInput {
    bool have_ffmpeg = false;
    bool have_ffprobe = false;
    std::size_t video_count = 0;
    // For the global output folder (its trimmed text); unset: the file system is asked.
    std::function<bool(const std::string&)> path_exists;
};

// The twelve checks of Start in their order; the first failure is the refusal.
StartCheckResult run_start_checks(const Settings& settings, const StartCheckInput& input);

}  // namespace vidrane
