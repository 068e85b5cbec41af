#pragma once

// The PATHs that give the batch nothing, each with its reason.

#include <string>
#include <vector>

namespace vidrane::cli {

struct PassedOver {
    std::string path;
    std::string reason;
};

// The paths that collect_video_paths takes nothing from (classify_given_path), with the reason.
std::vector<PassedOver> passed_over_paths(const std::vector<std::string>& paths);

// "vidrane-cli: skipping {path}: {reason}"
std::string skip_line(const PassedOver& passed);

}  // namespace vidrane::cli
