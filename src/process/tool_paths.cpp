#include "process/tool_paths.h"

#include <cstdlib>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/app_paths.h"
#include "common/path_text.h"

namespace vidrane {

namespace {

bool is_usable_tool(const std::filesystem::path& candidate) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) return false;
#ifndef _WIN32
    // A file that cannot be run is passed over, as a shell would.
    return ::access(candidate.c_str(), X_OK) == 0;
#else
    return true;
#endif
}

std::optional<std::filesystem::path> find_tool(const std::string& name) {
    std::error_code error;
    std::filesystem::path working_folder = std::filesystem::current_path(error);
    if (error) working_folder.clear();
    const char* path_env = std::getenv("PATH");
    return find_tool_in(name, tool_search_dirs(app_dir(), working_folder, path_env ? path_env : ""));
}

}  // namespace

std::vector<std::filesystem::path> tool_search_dirs(const std::filesystem::path& app_folder,
                                                    const std::filesystem::path& working_folder,
                                                    std::string_view path_env) {
#ifndef _WIN32
    // The working folder is where the videos are, often a download folder: a program lying there
    // is not one to run. So neither it nor a PATH entry that means it (empty, "." or relative).
    (void)working_folder;
    std::vector<std::filesystem::path> dirs{app_folder};
    std::size_t begin = 0;
    while (begin <= path_env.size()) {
        std::size_t end = path_env.find(':', begin);
        if (end == std::string_view::npos) end = path_env.size();
        const std::filesystem::path entry = path_from_utf8(path_env.substr(begin, end - begin));
        if (entry.is_absolute()) dirs.push_back(entry);
        begin = end + 1;
    }
#else
    (void)path_env;
    std::vector<std::filesystem::path> dirs{app_folder, working_folder};
#endif
    return dirs;
}

std::optional<std::filesystem::path> find_tool_in(const std::string& name,
                                                  const std::vector<std::filesystem::path>& dirs) {
    if (name.empty()) return std::nullopt;
    const std::filesystem::path file_name = path_from_utf8(name);
    for (const std::filesystem::path& dir : dirs) {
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

unsigned long windows_process_flags() {
#ifdef _WIN32
    return CREATE_NO_WINDOW;
#else
    return 0;
#endif
}

#ifdef _WIN32
STARTUPINFOW make_startupinfo() {
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESHOWWINDOW;
    info.wShowWindow = SW_HIDE;
    return info;
}
#endif

}  // namespace vidrane
