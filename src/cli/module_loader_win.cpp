#ifdef _WIN32

#include <windows.h>

#include <string>

#include "cli/module_loader.h"
#include "extract/path_text.h"

namespace vidrane::cli {

namespace {

std::string utf8_from_wide(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring wide = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    std::string text = utf8_from_wide(wide);
    if (text.empty()) text = "system error";
    return text + " (error " + std::to_string(code) + ")";
}

}  // namespace

ModuleSymbol load_module_symbol(const std::filesystem::path& file, const char* name) {
    ModuleSymbol symbol;
    HMODULE library = LoadLibraryW(file.c_str());
    if (!library) {
        const DWORD code = GetLastError();
        symbol.error = utf8_from_path(file) + ": " + system_message(code);
        return symbol;
    }
    if (FARPROC entry = GetProcAddress(library, name)) {
        symbol.address = reinterpret_cast<void*>(entry);
    } else {
        const DWORD code = GetLastError();
        symbol.error = utf8_from_path(file) + ": " + name + ": " + system_message(code);
    }
    return symbol;
}

}  // namespace vidrane::cli

#endif
