#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vidrane {

// Every path text in the program is UTF-8; these convert without the narrow code page on Windows.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace vidrane
