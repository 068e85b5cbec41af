#pragma once

// A scripted stand-in for FFmpeg and FFprobe, started through the worker's process seam
// (WorkerContext::start_process) instead of as a program, so the tests of the run, the GPU
// retry, Cancel and the batch behave alike on every platform.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/stream_lines.h"
#include "process/child_process.h"

namespace vidrane::test {

// What one start of the stand-in does.
struct FakeRun {
    // Written to standard error; cut into lines as a real child's are (LF, CR or CRLF).
    std::string stderr_text;
    // Written to standard output (a probe's answer).
    std::string stdout_text;
    int exit_status = 0;
    // After its output the stand-in hangs until release() or terminate().
    bool hangs = false;
    // The start fails with ProcessStartError, as a missing program does.
    bool cannot_start = false;
    // Runs at the start with the argument vector, before anything is read: writes the frames an
    // extraction would, say.
    std::function<void(const std::vector<std::string>& argv)> on_start;
};

// The exit status a terminated child gives on this platform.
#ifdef _WIN32
inline constexpr int TERMINATED_STATUS = 1;
#else
inline constexpr int TERMINATED_STATUS = 137;
#endif

class FakeProcess : public ChildProcess {
public:
    FakeProcess(std::vector<std::string> argv, FakeRun run, StdoutMode out, StderrMode err);

    std::optional<std::string> read_stderr_line() override;
    bool running() override;
    void terminate() override;
    int wait() override;
    std::string captured_stdout() override;
    std::string captured_stderr() override;

    // Lets a hanging stand-in end with its scripted exit status.
    void release();
    bool was_terminated();
    const std::vector<std::string>& argv() const { return argv_; }

private:
    std::vector<std::string> argv_;
    FakeRun run_;
    StdoutMode out_;
    StderrMode err_;
    LineSplitter lines_;
    std::mutex mutex_;
    std::condition_variable ended_signal_;
    bool ended_ = false;
    bool terminated_ = false;
};

// The starter a test puts in the worker context: each start asks `script` what to do with
// that argument vector, and is recorded.
class FakeProcesses {
public:
    using Script = std::function<FakeRun(const std::vector<std::string>& argv)>;
    explicit FakeProcesses(Script script = {});

    void set_script(Script script);
    ProcessStarter starter();

    // The argument vectors of all starts so far, in order (failed starts included).
    std::vector<std::vector<std::string>> started();
    // The working folder each of those starts asked for (empty: ours).
    std::vector<std::filesystem::path> working_folders();
    // The allocator each of those starts asked for.
    std::vector<ChildAllocator> allocators();
    // The processes started so far.
    std::vector<std::shared_ptr<FakeProcess>> processes();
    void release_all();

private:
    std::mutex mutex_;
    Script script_;
    std::vector<std::vector<std::string>> started_;
    std::vector<std::filesystem::path> working_folders_;
    std::vector<ChildAllocator> allocators_;
    std::vector<std::shared_ptr<FakeProcess>> processes_;
};

// Inside a script (or an on_start) of FakeProcesses: `path` as the started program would reach
// it, relative paths taken from the working folder the start asked for.
std::filesystem::path in_working_folder(const std::filesystem::path& path);

// Whether any argument equals `word` or, with `part`, holds it.
bool has_argument(const std::vector<std::string>& argv, const std::string& word);
bool has_argument_part(const std::vector<std::string>& argv, const std::string& part);

// The lines joined, each ended by LF.
std::string stderr_lines(const std::vector<std::string>& lines);

}  // namespace vidrane::test
