/*
 * Converts path texts between UTF-8 and the native path form, and builds file arguments from
 * absolute paths where possible.
 */
#include "extract/path_text.h"

#include <system_error>

#include "extract/stream_lines.h"

namespace vidrane {

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    // The wide conversion throws on malformed UTF-8; a bad byte becomes U+FFFD instead.
    const std::string clean = utf8_with_replacement(text);
    // The view now points into clean, which therefore has to live until the return below.
    text = clean;
#endif
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // On failure the path comes back unchanged, so the result can still be relative.
    return error || absolute.empty() ? path : absolute;
}

std::string tool_file_argument(const std::filesystem::path& path) {
    const std::filesystem::path absolute = absolute_path(path);
    if (absolute.is_absolute()) return utf8_from_path(absolute);
    // Without the prefix, a relative "-a.mp4" would start like an option; it becomes
    // "file:-a.mp4".
    return "file:" + utf8_from_path(path);
}

}  // namespace vidrane
