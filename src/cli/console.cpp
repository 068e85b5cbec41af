/*
 * Connects the program to the console of the platform: it turns the command line into UTF-8 texts,
 * sets the output code page on Windows, and asks whether a standard stream is a terminal and how
 * wide it is. The functions choose their Windows or POSIX calls at compile time and share no
 * state.
 */
#include "cli/console.h"

#include <cstdio>
#include <filesystem>

#include "common/path_text.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <io.h>
#include <shellapi.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vidrane::cli {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
#ifdef _WIN32
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        // Entry 0 is the program name, so both loops start at 1. When the split fails, argv is
        // taken instead.
        for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_path(std::filesystem::path(wide[i])));
        LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

void prepare_console_output() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

bool stdout_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

std::size_t terminal_width(bool on_stderr) {
    constexpr std::size_t fallback = 80;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(on_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), &info)) {
        // The window's edges are inclusive, hence the + 1: Left 0 and Right 119 give 120 columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<std::size_t>(columns);
    }
#else
    winsize size{};
    if (ioctl(on_stderr ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return fallback;
}

}  // namespace vidrane::cli
