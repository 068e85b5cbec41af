/*
 * Finds the folders the program works from and tests whether a file can be written. Platform
 * differences sit in small helpers with the same names on both sides, which answer an empty path
 * when a lookup fails; the public functions then try a fallback or pass the empty path on. The
 * filesystem calls take an error code, so a failed one does not throw.
 */
#include "common/app_paths.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <unistd.h>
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
        // The buffer grows from 260 to 520 and on to 33280; if it is still full at that size, the
        // search ends instead of looping.
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}
std::filesystem::path environment_path(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // On a short buffer the call returns the size needed, terminator included, not the text's
    // length. The check after the second call also refuses a value that grew in between.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    if (length == 0 || length >= buffer.size()) return {};
    return std::filesystem::path(std::wstring(buffer.data(), length));
}

std::FILE* open_for(const std::filesystem::path& file, const wchar_t* mode) {
    return _wfopen(file.c_str(), mode);
}
#else
std::filesystem::path environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return std::filesystem::path(value);
}

std::FILE* open_for(const std::filesystem::path& file, const char* mode) {
    return std::fopen(file.c_str(), mode);
}

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return {};
    return path;
}
#endif

#ifdef _WIN32
#define VIDRANE_MODE(text) L##text
#else
#define VIDRANE_MODE(text) text
#endif

}  // namespace

std::filesystem::path user_settings_dir() {
#ifdef _WIN32
    const auto roaming = environment_path(L"APPDATA");
    if (roaming.empty() || !roaming.is_absolute()) return {};
    return roaming / "Vidrane";
#else
    const auto config = environment_path("XDG_CONFIG_HOME");
    // A relative value is passed over like an unset one, since it would follow the working folder;
    // HOME is tried next.
    if (!config.empty() && config.is_absolute()) return config / "vidrane";
    const auto home = environment_path("HOME");
    if (home.empty() || !home.is_absolute()) return {};
    return home / ".config" / "vidrane";
#endif
}

bool can_write_file(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        if (!std::filesystem::is_regular_file(file, error)) return false;
        // Append mode tests real write access without emptying the file, which "wb" would do.
        std::FILE* stream = open_for(file, VIDRANE_MODE("ab"));
        if (stream == nullptr) return false;
        std::fclose(stream);
        return true;
    }
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    // The process id and the counter keep tests running at once, in other threads or processes,
    // off each other's scratch file, for example .vidrane_write_test_4321_1. A missing folder
    // makes the open below fail, so the answer is false.
    const std::filesystem::path scratch =
        file.parent_path() /
        (".vidrane_write_test_" + std::to_string(process) + "_" + std::to_string(++counter));
    std::FILE* stream = open_for(scratch, VIDRANE_MODE("wb"));
    if (stream == nullptr) return false;
    std::fclose(stream);
    std::filesystem::remove(scratch, error);
    return true;
}

std::filesystem::path app_dir() {
    const auto executable = executable_path();
    if (!executable.empty()) return executable.parent_path();
    // Only a broken system gets here; the working folder is the last place left.
    std::error_code error;
    return std::filesystem::current_path(error);
}

}  // namespace vidrane
