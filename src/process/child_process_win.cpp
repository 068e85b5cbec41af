// Child processes on Windows: CreateProcessW without a console window, the command line
// quoted for the C runtime, and only the child's own pipe ends inherited.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/path_text.h"
#include "common/stream_lines.h"
#include "common/wide_text.h"
#include "process/child_process.h"
#include "process/tool_paths.h"
#include "process/windows_command_line.h"

namespace vidrane {

namespace {

// What TerminateProcess makes the child's exit code.
constexpr UINT TERMINATED_EXIT_CODE = 1;

// How long one wait for output lasts before the pipe is looked at again.
constexpr DWORD OUTPUT_POLL_MS = 20;

// A pipe's end is not the child's end: another process may have inherited the child's end of
// it and keep it open long after the child exited (Wine hands the standard error of the first
// program that needs a desktop to the desktop process it starts, which stays). So a pipe is
// only read when it holds something, and the child's exit ends the stream once what it wrote
// is taken. Bounded, for a process that inherited the pipe and still writes.
template <typename Take>
void drain_pipe(HANDLE pipe, Take&& take) {
    char buffer[65536];
    for (int round = 0; round < 256; ++round) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
        DWORD read = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr) || read == 0)
            return;
        take(std::string_view(buffer, read));
    }
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr; }
    void reset() {
        if (handle_) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

std::string system_message(DWORD error) { return windows_error_text(error); }

[[noreturn]] void start_failed(const std::string& program, DWORD error) {
    throw ProcessStartError("Cannot start " + program + ": " + system_message(error));
}

// Both ends private to this process; the caller marks the child's end inheritable.
std::pair<Handle, Handle> make_pipe(const std::string& program) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) start_failed(program, ::GetLastError());
    return {Handle(read_end), Handle(write_end)};
}

void make_inheritable(const Handle& handle, const std::string& program) {
    if (!::SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        start_failed(program, ::GetLastError());
}

// The only handles the child inherits, even when other threads launch children at the same
// time with their own inheritable handles.
class InheritList {
public:
    InheritList(const std::vector<HANDLE>& handles, const std::string& program) : handles_(handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_ = std::make_unique<unsigned char[]>(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) start_failed(program, ::GetLastError());
        initialized_ = true;
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            start_failed(program, ::GetLastError());
    }
    ~InheritList() {
        if (initialized_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // must outlive the list
    std::unique_ptr<unsigned char[]> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool initialized_ = false;
};

// Standard output read on its own thread, so that a child filling it never blocks while the
// owner reads standard error. Shared, so the thread may outlive the process object.
struct OutputCapture {
    Handle pipe;
    Handle process;  // a copy of the child's handle: its exit ends the reading
    std::mutex mutex;
    std::string text;
};

void read_output(std::shared_ptr<OutputCapture> capture) {
    const auto take = [&capture](std::string_view bytes) {
        std::lock_guard lock(capture->mutex);
        capture->text.append(bytes);
    };
    while (true) {
        DWORD available = 0;
        if (!::PeekNamedPipe(capture->pipe.get(), nullptr, 0, nullptr, &available, nullptr)) break;
        if (available > 0) {
            drain_pipe(capture->pipe.get(), take);
        } else if (!capture->process.valid()) {
            ::Sleep(OUTPUT_POLL_MS);  // nothing to wait on: only the pipe's end ends the reading
        } else if (::WaitForSingleObject(capture->process.get(), OUTPUT_POLL_MS) != WAIT_TIMEOUT) {
            drain_pipe(capture->pipe.get(), take);
            break;
        }
    }
    capture->pipe.reset();
}

class WindowsChildProcess final : public ChildProcess {
public:
    WindowsChildProcess(Handle process, StderrMode err_mode, Handle out_read, Handle err_read)
        : process_(std::move(process)), err_mode_(err_mode), err_read_(std::move(err_read)) {
        if (out_read.valid()) {
            output_ = std::make_shared<OutputCapture>();
            output_->pipe = std::move(out_read);
            HANDLE copy = nullptr;
            if (::DuplicateHandle(::GetCurrentProcess(), process_.get(), ::GetCurrentProcess(), &copy,
                                  SYNCHRONIZE, FALSE, 0))
                output_->process = Handle(copy);
            output_thread_ = std::thread(read_output, output_);
        }
    }

    ~WindowsChildProcess() override {
        // A thread still reading a running child's output owns what it needs.
        if (output_thread_.joinable()) output_thread_.detach();
    }

    std::optional<std::string> read_stderr_line() override {
        if (err_mode_ != StderrMode::Lines) return std::nullopt;
        std::lock_guard lock(io_mutex_);
        while (true) {
            if (auto line = lines_.next_line()) return line;
            if (!err_read_.valid()) return std::nullopt;
            if (terminated_) {
                // Hand out what the child had written, then the end of the stream.
                drain_available();
                close_stderr();
                continue;
            }
            wait_for_stderr();
        }
    }

    bool running() override {
        std::lock_guard lock(state_mutex_);
        return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
    }

    void terminate() override {
        std::lock_guard lock(state_mutex_);
        if (::WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT) return;
        ::TerminateProcess(process_.get(), TERMINATED_EXIT_CODE);
        terminated_ = true;
    }

    int wait() override {
        std::lock_guard wait_lock(wait_mutex_);
        if (waited_) return status_;
        {
            std::lock_guard lock(io_mutex_);
            if (err_read_.valid()) drain_stderr_until_exit();
        }
        ::WaitForSingleObject(process_.get(), INFINITE);
        if (output_thread_.joinable()) output_thread_.join();
        DWORD code = 0;
        status_ = ::GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : -1;
        waited_ = true;
        return status_;
    }

    std::string captured_stdout() override {
        if (!output_) return {};
        std::lock_guard lock(output_->mutex);
        return output_->text;
    }

    std::string captured_stderr() override {
        std::lock_guard lock(io_mutex_);
        return err_text_;
    }

private:
    // Caller holds io_mutex_. Takes what the pipe holds, or ends the stream once the child has
    // exited (a terminated child included) and what it wrote is taken; never blocks in a read.
    void wait_for_stderr() {
        const std::size_t available = available_stderr();
        if (available > 0) {
            read_available_stderr(available);
        } else if (err_read_.valid() &&
                   ::WaitForSingleObject(process_.get(), OUTPUT_POLL_MS) != WAIT_TIMEOUT) {
            drain_available();
            close_stderr();
        }
    }

    std::size_t available_stderr() {
        DWORD available = 0;
        if (!::PeekNamedPipe(err_read_.get(), nullptr, 0, nullptr, &available, nullptr)) {
            close_stderr();
            return 0;
        }
        return available;
    }

    void read_available_stderr(std::size_t available) {
        char buffer[65536];
        const DWORD wanted = static_cast<DWORD>(std::min(available, sizeof buffer));
        DWORD read = 0;
        if (::ReadFile(err_read_.get(), buffer, wanted, &read, nullptr) && read > 0)
            take_stderr(std::string_view(buffer, read));
        else
            close_stderr();
    }

    // Bounded: a process that inherited the pipe and still writes must not keep us here.
    void drain_available() {
        if (err_read_.valid())
            drain_pipe(err_read_.get(), [this](std::string_view bytes) { take_stderr(bytes); });
    }

    // Everything up to the child's exit; in Lines mode it keeps the pipe from filling up while
    // nobody reads it.
    void drain_stderr_until_exit() {
        while (err_read_.valid()) wait_for_stderr();
    }

    void take_stderr(std::string_view bytes) {
        if (err_mode_ == StderrMode::Lines)
            lines_.feed(bytes);
        else
            err_text_.append(bytes);
    }

    void close_stderr() {
        if (err_read_.valid()) lines_.finish();
        err_read_.reset();
    }

    Handle process_;
    const StderrMode err_mode_;

    std::mutex io_mutex_;
    Handle err_read_;
    LineSplitter lines_;
    std::string err_text_;

    std::shared_ptr<OutputCapture> output_;
    std::thread output_thread_;

    std::mutex state_mutex_;
    std::atomic<bool> terminated_{false};

    std::mutex wait_mutex_;
    bool waited_ = false;
    int status_ = -1;
};

bool has_folder_part(const std::string& program) {
    return program.find_first_of("\\/:") != std::string::npos;
}

// A job that ends its processes when its last handle closes, which the system does when this
// process ends however it ends: no child outlives us. Held for the life of the process.
HANDLE kill_on_close_job() {
    static const HANDLE job = [] {
        HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
        if (!created) return HANDLE{nullptr};
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(created);
            return HANDLE{nullptr};
        }
        return created;
    }();
    return job;
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, StdoutMode out,
                                                  StderrMode err, const std::filesystem::path& working_folder,
                                                  ChildAllocator /*allocator: glibc's alone*/) {
    if (argv.empty()) throw ProcessStartError("Cannot start: no program given");
    const std::string& name = argv.front();
    for (const std::string& argument : argv)
        if (argument.find('\0') != std::string::npos) start_failed(name, ERROR_INVALID_PARAMETER);
    if (name.empty()) start_failed(name, ERROR_FILE_NOT_FOUND);

    Handle out_read, out_write;
    if (out == StdoutMode::Capture) {
        std::tie(out_read, out_write) = make_pipe(name);
    } else {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        out_write = Handle(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
        if (!out_write.valid()) start_failed(name, ::GetLastError());
    }
    make_inheritable(out_write, name);
    auto [err_read, err_write] = make_pipe(name);
    make_inheritable(err_write, name);

    // Standard input is the null device, never ours: FFmpeg would read keys from it.
    SECURITY_ATTRIBUTES inherit_in{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle in_null(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit_in,
                                 OPEN_EXISTING, 0, nullptr));
    if (!in_null.valid()) start_failed(name, ::GetLastError());

    const std::vector<HANDLE> inherited{in_null.get(), out_write.get(), err_write.get()};
    const InheritList inherit_list(inherited, name);

    STARTUPINFOEXW startup{};
    startup.StartupInfo = make_startupinfo();
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in_null.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = inherit_list.get();

    // With a folder in the name, that exact file runs; a bare name is searched as usual.
    const std::wstring application = path_from_utf8(name).wstring();
    std::wstring command_line = wide_from_utf8(build_windows_command_line(argv));
    const std::wstring folder = working_folder.wstring();
    // Suspended until it is in the job, so that nothing it starts escapes the job either.
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(has_folder_part(name) ? application.c_str() : nullptr, command_line.data(), nullptr,
                          nullptr, TRUE,
                          windows_process_flags() | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info))
        start_failed(name, ::GetLastError());
    // Where jobs cannot be nested (older systems inside a job of their own) the child still runs.
    if (const HANDLE job = kill_on_close_job()) ::AssignProcessToJobObject(job, info.hProcess);
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);

    return std::make_shared<WindowsChildProcess>(Handle(info.hProcess), err, std::move(out_read),
                                                 std::move(err_read));
}

}  // namespace vidrane
