#pragma once

// Where --report may write. The report replaces its file in one rename, so a path that names a
// video, a still or a folder would lose it: only a new file or an earlier report is replaced.
// Header-only, for the tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/path_text.h"

namespace vidrane::cli {

// Reports are read back only up to this size: larger files are taken for something else.
inline constexpr std::uintmax_t MAX_REPORT_BYTES = 256u * 1024u * 1024u;

// A report this program wrote: a JSON object naming the program ("Vidrane ..."), with its
// outcome and its list of videos.
inline bool is_earlier_report(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > MAX_REPORT_BYTES) return false;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (!report.is_object()) return false;
    const auto program = report.find("program");
    return program != report.end() && program->is_string() &&
           program->get<std::string>().rfind("Vidrane ", 0) == 0 && report.contains("outcome") &&
           report.contains("videos") && report["videos"].is_array();
}

inline bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::equivalent(a, b, error) && !error) return true;
    const fs::path absolute_a = fs::absolute(a, error).lexically_normal();
    const fs::path absolute_b = fs::absolute(b, error).lexically_normal();
    return !error && absolute_a == absolute_b;
}

// Why the report may not be written at `report`, or no value when it may. `inputs` are the
// PATHs given and the videos found under them.
inline std::optional<std::string> report_path_refusal(const std::filesystem::path& report,
                                                      const std::vector<std::string>& inputs) {
    namespace fs = std::filesystem;
    const std::string shown = utf8_from_path(report);
    std::error_code error;
    const fs::path folder = report.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error))
        return "no folder for the report: " + utf8_from_path(folder);
    const fs::file_status status = fs::status(report, error);
    if (fs::is_directory(status)) return "will not write the report over " + shown + ": it is a folder";
    for (const std::string& input : inputs) {
        if (!input.empty() && same_file(report, path_from_utf8(input)))
            return "will not write the report over " + shown + ": it is one of the inputs";
    }
    if (fs::exists(status) && !is_earlier_report(report))
        return "will not write the report over " + shown + ": it exists and is not a report of this program";
    return std::nullopt;
}

}  // namespace vidrane::cli
