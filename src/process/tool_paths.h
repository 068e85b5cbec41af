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

// A regular file; on POSIX it must also be executable.
bool is_usable_tool(const std::filesystem::path& candidate);

// The first of `dirs` joined with `name` that is_usable_tool accepts, made absolute.
std::optional<std::filesystem::path> find_tool_in(const std::string& name,
                                                  const std::vector<std::filesystem::path>& dirs);

// Searched in tool_search_dirs(app_dir(), the working folder, PATH).
std::optional<std::filesystem::path> find_ffmpeg();
std::optional<std::filesystem::path> find_ffprobe();

#ifdef _WIN32
// What every child is started with: no console window (CREATE_NO_WINDOW), and
// STARTF_USESHOWWINDOW with wShowWindow = SW_HIDE.
unsigned long windows_process_flags();
STARTUPINFOW make_startupinfo();
#endif

}  // namespace vidrane
