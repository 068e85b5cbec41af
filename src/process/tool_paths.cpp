/*
 * Finds the FFmpeg and ffprobe programs by trying an ordered list of folders and taking the first
 * usable match. The folder list and the usability test depend on the platform, while the walk here
 * is shared, so folder order alone decides which copy runs.
 */
#include "process/tool_paths.h"

#include <cstdlib>
#include <system_error>

#include "common/app_paths.h"
#include "common/path_text.h"

namespace vidrane {

namespace {

std::optional<std::filesystem::path> find_tool(const std::string& name) {
    std::error_code error;
    std::filesystem::path working_folder = std::filesystem::current_path(error);
    // An unreadable working folder becomes an empty path, which find_tool_in skips.
    if (error) working_folder.clear();
    const char* path_env = std::getenv("PATH");
    return find_tool_in(name, tool_search_dirs(app_dir(), working_folder, path_env ? path_env : ""));
}

}  // namespace

std::optional<std::filesystem::path> find_tool_in(const std::string& name,
                                                  const std::vector<std::filesystem::path>& dirs) {
    if (name.empty()) return std::nullopt;
    const std::filesystem::path file_name = path_from_utf8(name);
    for (const std::filesystem::path& dir : dirs) {
        // Joined with an empty folder, the name would stay relative and be looked up in the
        // working folder.
        if (dir.empty()) continue;
        const std::filesystem::path candidate = dir / file_name;
        if (!is_usable_tool(candidate)) continue;
        // Absolute, so a later change of the working folder cannot lose it.
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(candidate, error);
        return error ? candidate : absolute;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_ffmpeg() { return find_tool(FFMPEG_NAME); }

std::optional<std::filesystem::path> find_ffprobe() { return find_tool(FFPROBE_NAME); }

}  // namespace vidrane
