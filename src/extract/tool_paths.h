#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// First existing candidate among `dirs` joined with `name`.
std::optional<std::filesystem::path> find_tool_in(const std::string& name,
                                                  const std::vector<std::filesystem::path>& dirs);

// app_dir, then the working folder; on systems without ".exe" names also the PATH.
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
