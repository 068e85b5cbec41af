#pragma once

// Text at the Win32 boundary: the program keeps UTF-8, Windows' wide calls take UTF-16.
#ifdef _WIN32

#include <string>
#include <string_view>

namespace vidrane {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view wide);

// The system's own text for a Win32 error code, in UTF-8 without its trailing line break;
// "system error {code}" when it has none.
std::string windows_error_text(unsigned long code);

}  // namespace vidrane

#endif
