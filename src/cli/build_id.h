#pragma once

// The build id that vidrane-cli and its review module compare before they share objects: the
// commit, the configuration and the sizes of the types that cross between them. A module left
// from another commit or configuration, or whose layouts differ, is refused instead of run.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "cli/build_commit.h"  // made at every build
#include "common/app_info.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/review_outputs.h"
#include "extract/worker_context.h"

#ifndef VIDRANE_BUILD_CONFIG
#error "VIDRANE_BUILD_CONFIG comes from src/cli/CMakeLists.txt"
#endif

namespace vidrane::cli {

// Each side computes this with its own compiler's view of the types; inline, so that each
// side gets its own copy.
inline std::string review_module_build_id() {
    std::string id = std::string(APP_VERSION) + " " + VIDRANE_BUILD_COMMIT + " " + VIDRANE_BUILD_CONFIG;
    const std::pair<const char*, std::size_t> sizes[] = {
        {"Settings", sizeof(Settings)},
        {"ProgressQueue", sizeof(ProgressQueue)},
        {"ProgressMessage", sizeof(ProgressMessage)},
        {"BatchEvent", sizeof(BatchEvent)},
        {"CurrentProcess", sizeof(CurrentProcess)},
        {"WorkerContext", sizeof(WorkerContext)},
        {"ContactSheetRequest", sizeof(ContactSheetRequest)},
        {"ReviewVideoRequest", sizeof(ReviewVideoRequest)},
        {"string", sizeof(std::string)},
        {"path", sizeof(std::filesystem::path)},
    };
    for (const auto& [name, size] : sizes) id += std::string(" ") + name + "=" + std::to_string(size);
    return id;
}

}  // namespace vidrane::cli
