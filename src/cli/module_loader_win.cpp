/*
 * Loads a library through the Windows loader and looks up one entry point, giving back either its
 * address or an error text that names the file and quotes the system.
 */
#include <windows.h>

#include <string>

#include "cli/module_loader.h"
#include "common/path_text.h"
#include "common/wide_text.h"

namespace vidrane::cli {

namespace {

std::string system_message(DWORD code) {
    return windows_error_text(code) + " (error " + std::to_string(code) + ")";
}

}  // namespace

ModuleSymbol load_module_symbol(const std::filesystem::path& file, const char* name) {
    ModuleSymbol symbol;
    HMODULE library = LoadLibraryW(file.c_str());
    if (!library) {
        // Read at once, since the calls that build the text may overwrite the thread's last error.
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
