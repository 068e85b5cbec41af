#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vidrane {

#ifdef _WIN32
inline constexpr const char* FFMPEG_NAME = "ffmpeg.exe";
inline constexpr const char* FFPROBE_NAME = "ffprobe.exe";
#else
inline constexpr const char* FFMPEG_NAME = "ffmpeg";
inline constexpr const char* FFPROBE_NAME = "ffprobe";
#endif

// The folders looked in, in order. On Windows: the program's folder, then the working folder.
// Elsewhere: the program's folder, then every absolute folder of `path_env`, a PATH value; never
// the working folder.
std::vector<std::filesystem::path> tool_search_dirs(const std::filesystem::path& app_folder,
                                                    const std::filesystem::path& working_folder,
                                                    std::string_view path_env);

// First existing candidate among `dirs` joined with `name` (on POSIX it must be executable),
// made absolute.
std::optional<std::filesystem::path> find_tool_in(const std::string& name,
                                                  const std::vector<std::filesystem::path>& dirs);

// Searched in tool_search_dirs(app_dir(), the working folder, PATH).
std::optional<std::filesystem::path> find_ffmpeg();
std::optional<std::filesystem::path> find_ffprobe();

// CREATE_NO_WINDOW on Windows, 0 elsewhere.
unsigned long windows_process_flags();

#ifdef _WIN32
// STARTF_USESHOWWINDOW with wShowWindow = SW_HIDE.
STARTUPINFOW make_startupinfo();
#else
// No start-up information on other systems.
inline std::nullopt_t make_startupinfo() { return std::nullopt; }
#endif

}  // namespace vidrane
