/*
 * Converts between UTF-8 text and filesystem paths, makes paths absolute, and reads paths from
 * environment variables.
 */
#include "common/path_text.h"

#include <cstdlib>
#include <system_error>

#include "common/stream_lines.h"

namespace vidrane {

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    // The wide conversion throws on malformed UTF-8; a bad byte becomes U+FFFD instead.
    const std::string clean = utf8_with_replacement(text);
    // From here text views clean, which therefore has to live until the path is built.
    text = clean;
#endif
    // The char8_t string makes the path read the bytes as UTF-8 and not in the platform's narrow
    // encoding.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error || absolute.empty() ? path : absolute;
}

std::string tool_file_argument(const std::filesystem::path& path) {
    const std::filesystem::path absolute = absolute_path(path);
    // absolute_path hands back its input on failure, so a relative result means there was no
    // folder to resolve against: "a.mp4" then becomes "file:a.mp4".
    if (absolute.is_absolute()) return utf8_from_path(absolute);
    return "file:" + utf8_from_path(path);
}

std::optional<std::filesystem::path> environment_path(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr || *value == L'\0') return std::nullopt;
    return std::filesystem::path(value);
#else
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return path_from_utf8(value);
#endif
}

}  // namespace vidrane
