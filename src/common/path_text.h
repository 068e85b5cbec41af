#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vidrane {

// Every path text in the program is UTF-8; these convert without the narrow code page on Windows.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// A path made absolute against the working folder; unchanged when that cannot be done.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// A file path as FFmpeg and FFprobe must be given it, input or output: absolute, so that a
// name such as "-y.mp4", "x:y.mp4" or "pipe:0.mp4" is never read as an option or a protocol.
// Without a working folder the path is marked with FFmpeg's "file:" protocol instead.
std::string tool_file_argument(const std::filesystem::path& path);

// The environment variable `name` as a path (read as wide text on Windows); none when unset or
// empty.
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace vidrane
