#pragma once

// Shared by the Windows-only tests: the stand-in child program and a few Win32 helpers.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "process/child_process.h"
#include "support/within.h"

namespace vidrane::test {

// Folder names that the system's ANSI code page cannot spell, so only wide calls reach them.
inline const std::string NON_ASCII_FOLDER = "Vid\xC3\xA9os \xE6\x97\xA5\xE6\x9C\xAC \xCE\xA9";

// The stand-in child built next to the tests (see test_child.cpp for its steps).
inline std::filesystem::path test_child_path() {
    // The build hands over a path of the build machine; absolute() gives it its drive.
    return std::filesystem::absolute(path_from_utf8(VIDRANE_TEST_CHILD_PATH)).make_preferred();
}

inline std::vector<std::string> child_argv(const std::filesystem::path& program,
                                           const std::vector<std::string>& steps) {
    std::vector<std::string> argv{utf8_from_path(program)};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return argv;
}

inline std::vector<std::string> child_argv(const std::vector<std::string>& steps) {
    return child_argv(test_child_path(), steps);
}

// A copy of the stand-in child under another name and folder (created as needed).
inline std::filesystem::path copy_child_to(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(test_child_path(), file, std::filesystem::copy_options::overwrite_existing);
    return file;
}

// The lines of a text, without "\n".
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// A file opened the way another program holds it: no sharing of delete (and so of renames).
class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& file)
        : handle_(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (held()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

}  // namespace vidrane::test
