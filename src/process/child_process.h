#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vidrane {

// A child program could not be started; what() carries the system's message.
class ProcessStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class StdoutMode { Discard, Capture };
enum class StderrMode { Capture, Lines };

// How the child's C library should allocate. HugePages asks glibc to back large blocks with
// huge pages (GLIBC_TUNABLES), unless the user set GLIBC_TUNABLES; other C libraries, and
// Windows, have no such setting and get nothing.
enum class ChildAllocator { Default, HugePages };

// A child started from an argument vector, never through a shell, with no console window
// on Windows. Standard input is the null device, whatever the caller's is. It gets the three
// standard streams and no other descriptor or handle of ours, whatever other code in this
// process opened, and it does not outlive this process, however the process ends.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    // Runs the child in `working_folder` when one is given, in ours otherwise; relative paths
    // among the arguments are then the child's business. Throws ProcessStartError when the
    // program cannot be started.
    static std::shared_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               StdoutMode out = StdoutMode::Discard,
                                               StderrMode err = StderrMode::Lines,
                                               const std::filesystem::path& working_folder = {},
                                               ChildAllocator allocator = ChildAllocator::Default);

    // StderrMode::Lines only. Blocks until a whole line (ended by LF, CR or CRLF) or the end
    // of the stream; returns the line without its ending, decoded as UTF-8 with bad bytes as
    // U+FFFD, or no value at the end of the stream.
    virtual std::optional<std::string> read_stderr_line() = 0;

    // True while the child has not exited. Never reaps in a way that races wait().
    virtual bool running() = 0;

    // Ends the child at once (SIGKILL, TerminateProcess). Safe from any thread, also while
    // another thread is blocked in read_stderr_line(), which then hands out what was already
    // written and the end of the stream, even if some other process still holds the pipe open.
    // A failure is ignored; a no-op once the child has exited.
    virtual void terminate() = 0;

    // Waits for the end and gives the exit status: the exit code; on POSIX a child killed by a
    // signal gives 128 + signal number (terminate() gives 137), on Windows terminate() gives 1;
    // -1 when the status is lost. Keeps the pipes drained meanwhile, so a child never blocks on
    // a full one. Repeatable.
    virtual int wait() = 0;

    // Capture modes: the whole streams, available after wait().
    virtual std::string captured_stdout() = 0;
    virtual std::string captured_stderr() = 0;
};

// The way the worker starts its children: ChildProcess::start unless a test puts a scripted
// stand-in in its place. Takes anything callable as ChildProcess::start is.
class ProcessStarter {
public:
    using Start = std::function<std::shared_ptr<ChildProcess>(
        const std::vector<std::string>& argv, StdoutMode out, StderrMode err,
        const std::filesystem::path& working_folder, ChildAllocator allocator)>;

    ProcessStarter() = default;
    template <typename F>
    requires std::invocable < F&, const std::vector<std::string>
    &, StdoutMode, StderrMode, const std::filesystem::path&,
        ChildAllocator > ProcessStarter(F start) : start_(std::move(start)) {}

    std::shared_ptr<ChildProcess> operator()(const std::vector<std::string>& argv,
                                             StdoutMode out = StdoutMode::Discard,
                                             StderrMode err = StderrMode::Lines,
                                             const std::filesystem::path& working_folder = {},
                                             ChildAllocator allocator = ChildAllocator::Default) const {
        return start_(argv, out, err, working_folder, allocator);
    }
    explicit operator bool() const { return static_cast<bool>(start_); }

private:
    Start start_;
};

struct CapturedRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs to the end with both streams captured. Throws ProcessStartError.
CapturedRun run_and_capture(const std::vector<std::string>& argv,
                            const ProcessStarter& start = ChildProcess::start);

}  // namespace vidrane
