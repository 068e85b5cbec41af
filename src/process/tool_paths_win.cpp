/*
 * Supplies the Windows half of the tool search and the start settings that keep child programs
 * from opening a window.
 */
#include <windows.h>

#include <system_error>

#include "process/tool_paths.h"

namespace vidrane {

bool is_usable_tool(const std::filesystem::path& candidate) {
    std::error_code error;
    return std::filesystem::is_regular_file(candidate, error);
}

std::vector<std::filesystem::path> tool_search_dirs(const std::filesystem::path& app_folder,
                                                    const std::filesystem::path& working_folder,
                                                    std::string_view /*path_env*/) {
    return {app_folder, working_folder};
}

unsigned long windows_process_flags() { return CREATE_NO_WINDOW; }

STARTUPINFOW make_startupinfo() {
    STARTUPINFOW info{};
    // A caller that embeds this in a STARTUPINFOEXW must raise cb to the larger size, as
    // ChildProcess::start does.
    info.cb = sizeof info;
    // Windows ignores wShowWindow unless this flag is set.
    info.dwFlags = STARTF_USESHOWWINDOW;
    info.wShowWindow = SW_HIDE;
    return info;
}

}  // namespace vidrane
