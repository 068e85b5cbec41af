/*
 * Converts text between UTF-8 and UTF-16 for Win32 calls, and turns system error codes into
 * readable UTF-8 through the same conversion.
 */
#include "common/wide_text.h"

#include <windows.h>

namespace vidrane {

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    // The first call only measures. Since the length is passed in, no terminator is counted, and
    // the string gets exactly the converted units.
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                          nullptr);
    return text;
}

std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system makes the buffer and stores its address through the pointer,
    // hence the cast and the LocalFree below.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer) text = utf8_from_wide(std::wstring_view(buffer, length));
    if (buffer) ::LocalFree(buffer);
    // Trimming comes before the empty check, so a message of nothing but line breaks also falls
    // back to the number.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

}  // namespace vidrane
