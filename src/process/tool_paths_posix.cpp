#include <unistd.h>

#include <system_error>

#include "common/path_text.h"
#include "process/tool_paths.h"

namespace vidrane {

bool is_usable_tool(const std::filesystem::path& candidate) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) return false;
    // A file that cannot be run is passed over, as a shell would.
    return ::access(candidate.c_str(), X_OK) == 0;
}

std::vector<std::filesystem::path> tool_search_dirs(const std::filesystem::path& app_folder,
                                                    const std::filesystem::path& /*working_folder*/,
                                                    std::string_view path_env) {
    // The working folder is where the videos are, often a download folder: a program lying there
    // is not one to run. So neither it nor a PATH entry that means it (empty, "." or relative).
    std::vector<std::filesystem::path> dirs{app_folder};
    std::size_t begin = 0;
    while (begin <= path_env.size()) {
        std::size_t end = path_env.find(':', begin);
        if (end == std::string_view::npos) end = path_env.size();
        const std::filesystem::path entry = path_from_utf8(path_env.substr(begin, end - begin));
        if (entry.is_absolute()) dirs.push_back(entry);
        begin = end + 1;
    }
    return dirs;
}

}  // namespace vidrane
