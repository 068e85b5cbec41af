// A small Windows program that stands in for FFmpeg in the Windows tests. Its arguments are a
// list of steps, done in order:
//   err TEXT        TEXT (UTF-8) to standard error, as it is, with no line break added
//   out TEXT        the same on standard output
//   echo-args       every later argument to standard output, each followed by "\n"
//   out-bytes N     N bytes "o" on standard output
//   startup         how it was started, to standard output:
//                   "flags=0x.. show=N console=attached|none window=yes|no"
//   app-dir         app_dir() to standard output
//   find-tools DIR  working folder DIR, then find_ffmpeg() and find_ffprobe() to standard
//                   output, one line each, "-" for none
//   dpi             enable_windows_dpi_awareness(), then the awareness it gave, to standard output
//   order-thread-locals   order_thread_local_cleanup(), as the programs call it first
//   thread-local-end      runs a thread whose thread_local object's destructor looks at another
//                   thread_local of that thread, then "storage=kept" or "storage=freed" (that
//                   thread's TLS was gone when the destructor ran) to standard output
//   frames PATTERN N    N files through the printf PATTERN (counter from 1), each 3 bytes
//   touch FILE      creates FILE (empty)
//   sleep MS        pauses
//   hang            sleeps until it is ended
//   spawn-hang      starts a copy of itself that hangs and inherits the standard handles, and
//                   writes "grandchild=PID\n" to standard error
//   exit CODE       ends with CODE
// Output goes through WriteFile on the raw handles, so no byte is translated.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dpi_awareness.h"
#include "common/app_paths.h"
#include "common/path_text.h"
#include "common/thread_local_cleanup.h"
#include "common/wide_text.h"
#include "process/tool_paths.h"

namespace {

using vidrane::utf8_from_wide;

void write_all(DWORD stream, const std::string& bytes) {
    const HANDLE handle = ::GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                         nullptr))
            return;
        done += written;
    }
}

void out(const std::string& text) { write_all(STD_OUTPUT_HANDLE, text); }

std::string tool_text(const std::optional<std::filesystem::path>& tool) {
    return tool ? vidrane::utf8_from_path(*tool) : "-";
}

std::string startup_report() {
    STARTUPINFOW info{};
    info.cb = sizeof info;
    ::GetStartupInfoW(&info);
    // CREATE_NO_WINDOW gives a console without a window; a plain start from a program without
    // a console gives none (Wine) or one with a window (Windows).
    DWORD ids[4];
    const bool attached = ::GetConsoleProcessList(ids, 4) > 0;
    char text[128];
    std::snprintf(text, sizeof text, "flags=0x%lx show=%u console=%s window=%s\n",
                  static_cast<unsigned long>(info.dwFlags), static_cast<unsigned>(info.wShowWindow),
                  attached ? "attached" : "none", ::GetConsoleWindow() != nullptr ? "yes" : "no");
    return text;
}

std::string dpi_report() {
    vidrane::enable_windows_dpi_awareness();
    using GetAwareness = HRESULT(WINAPI*)(HANDLE, int*);
    int awareness = -1;
    if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        if (FARPROC address = ::GetProcAddress(shcore, "GetProcessDpiAwareness")) {
            auto get = reinterpret_cast<GetAwareness>(reinterpret_cast<void (*)()>(address));
            if (get(nullptr, &awareness) != S_OK) awareness = -1;
        }
    }
    return "awareness=" + std::to_string(awareness) + "\n";
}

// Set on the thread before it ends; emulated TLS that was freed comes back zeroed when touched.
thread_local int thread_mark = 0;
bool mark_seen_at_thread_end = false;

struct ThreadEndProbe {
    ~ThreadEndProbe() { mark_seen_at_thread_end = thread_mark == 1; }
};
thread_local ThreadEndProbe thread_end_probe;

std::string thread_local_end_report() {
    std::thread([] {
        thread_mark = 1;
        // Touched, so that it is made and its destructor registered.
        static_cast<void>(&thread_end_probe);
    }).join();
    return mark_seen_at_thread_end ? "storage=kept\n" : "storage=freed\n";
}

void write_frames(const std::wstring& pattern, int count) {
    for (int n = 1; n <= count; ++n) {
        wchar_t name[MAX_PATH];
        std::swprintf(name, MAX_PATH, pattern.c_str(), n);
        const HANDLE file =
            ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) ::ExitProcess(90);
        DWORD written = 0;
        ::WriteFile(file, "img", 3, &written, nullptr);
        ::CloseHandle(file);
    }
}

// A process that outlives its parent and keeps the parent's pipe ends open.
void spawn_hanging_copy() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) ::ExitProcess(93);
    std::wstring command = L"\"" + std::wstring(self, length) + L"\" hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info))
        ::ExitProcess(94);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    write_all(STD_ERROR_HANDLE, "grandchild=" + std::to_string(info.dwProcessId) + "\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    auto text = [&](std::size_t i) { return i < args.size() ? utf8_from_wide(args[i]) : std::string(); };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& step = args[i];
        if (step == L"err") {
            write_all(STD_ERROR_HANDLE, text(++i));
        } else if (step == L"out") {
            out(text(++i));
        } else if (step == L"echo-args") {
            for (++i; i < args.size(); ++i) out(text(i) + "\n");
        } else if (step == L"out-bytes") {
            out(std::string(std::stoul(args.at(++i)), 'o'));
        } else if (step == L"startup") {
            out(startup_report());
        } else if (step == L"app-dir") {
            out(vidrane::utf8_from_path(vidrane::app_dir()) + "\n");
        } else if (step == L"find-tools") {
            if (!::SetCurrentDirectoryW(args.at(++i).c_str())) return 91;
            out(tool_text(vidrane::find_ffmpeg()) + "\n" + tool_text(vidrane::find_ffprobe()) + "\n");
        } else if (step == L"dpi") {
            out(dpi_report());
        } else if (step == L"order-thread-locals") {
            vidrane::order_thread_local_cleanup();
        } else if (step == L"thread-local-end") {
            out(thread_local_end_report());
        } else if (step == L"frames") {
            const std::wstring pattern = args.at(++i);
            write_frames(pattern, std::stoi(args.at(++i)));
        } else if (step == L"touch") {
            const HANDLE file = ::CreateFileW(args.at(++i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 92;
            ::CloseHandle(file);
        } else if (step == L"sleep") {
            ::Sleep(static_cast<DWORD>(std::stoul(args.at(++i))));
        } else if (step == L"spawn-hang") {
            spawn_hanging_copy();
        } else if (step == L"hang") {
            ::Sleep(INFINITE);
        } else if (step == L"exit") {
            return static_cast<int>(std::stoul(args.at(++i)));
        } else {
            write_all(STD_ERROR_HANDLE, "unknown step\n");
            return 99;
        }
    }
    return 0;
}
