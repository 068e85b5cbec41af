#pragma once

// The PATHs that give the batch nothing, each with its reason. Header-only, for the tests.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/video_list.h"
#include "common/path_text.h"

namespace vidrane::cli {

struct PassedOver {
    std::string path;
    std::string reason;
};

inline std::string video_extensions_text() {
    std::string text;
    for (const auto& extension : VIDEO_EXTENSIONS) text += (text.empty() ? "" : ", ") + extension;
    return text;
}

// Mirrors what collect_video_paths takes: folders, and regular files with a video extension.
inline std::vector<PassedOver> passed_over_paths(const std::vector<std::string>& paths) {
    namespace fs = std::filesystem;
    std::vector<PassedOver> passed;
    for (const auto& text : paths) {
        std::error_code error;
        const fs::file_status status = text.empty() ? fs::file_status(fs::file_type::not_found)
                                                    : fs::status(path_from_utf8(text), error);
        if (status.type() == fs::file_type::not_found || error == std::errc::no_such_file_or_directory) {
            passed.push_back({text, "no such file or folder"});
        } else if (error) {
            passed.push_back({text, "cannot be read (" + error.message() + ")"});
        } else if (fs::is_directory(status)) {
            continue;
        } else if (!fs::is_regular_file(status) || !is_video_file_name(text)) {
            passed.push_back({text, "not a video file (extensions: " + video_extensions_text() + ")"});
        }
    }
    return passed;
}

// "vidrane-cli: skipping {path}: {reason}"
inline std::string skip_line(const PassedOver& passed) {
    return "vidrane-cli: skipping " + passed.path + ": " + passed.reason;
}

}  // namespace vidrane::cli
