#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/settings.h"
#include "extract/review_outputs.h"

namespace vidrane::cli {

// Either review output on: only then is the review module loaded.
bool review_outputs_wanted(const Settings& settings);

struct ReviewOutputsLoad {
    std::unique_ptr<ReviewOutputs> outputs;
    std::string error;  // why there are none, when `outputs` is null
};

// Loads the review module from `module_dir` (the executable's folder) and opens its outputs.
// Main thread only: QtGui's application object is made here and must live in that thread.
ReviewOutputsLoad load_review_outputs(const std::filesystem::path& module_dir, const char* program_path);

}  // namespace vidrane::cli
