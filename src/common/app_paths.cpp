#include "common/app_paths.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace vidrane {

namespace {

#ifdef _WIN32
std::filesystem::path executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A full buffer means the name may have been cut.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}
#else
std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return {};
    return path;
}
#endif

}  // namespace

std::filesystem::path app_dir() {
    const auto executable = executable_path();
    if (!executable.empty()) return executable.parent_path();
    // Only a broken system gets here; the working folder is the last place left.
    std::error_code error;
    return std::filesystem::current_path(error);
}

}  // namespace vidrane
