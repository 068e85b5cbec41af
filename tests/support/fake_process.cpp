/*
 * Plays child processes from a script without starting any program. The starter records each
 * request, asks the script for a FakeRun and turns it into a FakeProcess, whose output is fixed
 * from construction and which later changes only by being read or ended. Calls that block wait on
 * the process's condition variable until terminate() or release() sets the ended flag under its
 * mutex. The starter holds a plain pointer to its FakeProcesses, so that object has to outlive
 * each starter taken from it.
 */
#include "support/fake_process.h"

#include <algorithm>
#include <utility>

namespace vidrane::test {

FakeProcess::FakeProcess(std::vector<std::string> argv, FakeRun run, StdoutMode out, StderrMode err)
    : argv_(std::move(argv)), run_(std::move(run)), out_(out), err_(err) {
    if (err_ == StderrMode::Lines) {
        lines_.feed(run_.stderr_text);
        lines_.finish();
    }
    // A run that does not hang has ended before the first call, so wait() returns at once.
    ended_ = !run_.hangs;
}

std::optional<std::string> FakeProcess::read_stderr_line() {
    if (err_ != StderrMode::Lines) return std::nullopt;
    std::unique_lock lock(mutex_);
    // Unread lines come before the look at the ended flag, so a terminated child still hands out
    // the rest of its output.
    if (lines_.has_line()) return lines_.next_line();
    // Everything written has been read: a hanging child keeps the stream open until it ends.
    ended_signal_.wait(lock, [this] { return ended_; });
    return std::nullopt;
}

bool FakeProcess::running() {
    std::lock_guard lock(mutex_);
    return !ended_;
}

void FakeProcess::terminate() {
    {
        std::lock_guard lock(mutex_);
        // A child that has already ended keeps its scripted status: an exit status of 0 stays 0
        // and does not become TERMINATED_STATUS.
        if (ended_) return;
        ended_ = true;
        terminated_ = true;
    }
    ended_signal_.notify_all();
}

void FakeProcess::release() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ended_signal_.notify_all();
}

bool FakeProcess::was_terminated() {
    std::lock_guard lock(mutex_);
    return terminated_;
}

int FakeProcess::wait() {
    std::unique_lock lock(mutex_);
    ended_signal_.wait(lock, [this] { return ended_; });
    return terminated_ ? TERMINATED_STATUS : run_.exit_status;
}

std::string FakeProcess::captured_stdout() {
    return out_ == StdoutMode::Capture ? run_.stdout_text : std::string();
}

std::string FakeProcess::captured_stderr() {
    return err_ == StderrMode::Capture ? run_.stderr_text : std::string();
}

FakeProcesses::FakeProcesses(Script script) : script_(std::move(script)) {}

void FakeProcesses::set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

namespace {

// One per thread, so starts running side by side do not see each other's folder.
thread_local std::filesystem::path current_working_folder;

// The working folder of the start under way on this thread, for as long as its script runs.
class StartingIn {
public:
    explicit StartingIn(const std::filesystem::path& folder) { current_working_folder = folder; }
    ~StartingIn() { current_working_folder.clear(); }
    StartingIn(const StartingIn&) = delete;
    StartingIn& operator=(const StartingIn&) = delete;
};

}  // namespace

std::filesystem::path in_working_folder(const std::filesystem::path& path) {
    if (path.is_absolute() || current_working_folder.empty()) return path;
    return current_working_folder / path;
}

ProcessStarter FakeProcesses::starter() {
    return [this](const std::vector<std::string>& argv, StdoutMode out, StderrMode err,
                  const std::filesystem::path& working_folder, ChildAllocator allocator) {
        // The script is copied under the lock and called outside it, so it may call started() or
        // set_script() without locking the same mutex twice. The three lists grow together, which
        // keeps their indexes in step.
        Script script;
        {
            std::lock_guard lock(mutex_);
            started_.push_back(argv);
            working_folders_.push_back(working_folder);
            allocators_.push_back(allocator);
            script = script_;
        }
        const StartingIn starting_in(working_folder);
        FakeRun run = script ? script(argv) : FakeRun{};
        // The start is already recorded here but no process is, so processes() can be shorter than
        // started().
        if (run.cannot_start)
            throw ProcessStartError("cannot start " + (argv.empty() ? std::string() : argv[0]));
        // This has to come before the run is moved into the process.
        if (run.on_start) run.on_start(argv);
        auto process = std::make_shared<FakeProcess>(argv, std::move(run), out, err);
        std::lock_guard lock(mutex_);
        processes_.push_back(process);
        return std::shared_ptr<ChildProcess>(process);
    };
}

std::vector<std::vector<std::string>> FakeProcesses::started() {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<std::filesystem::path> FakeProcesses::working_folders() {
    std::lock_guard lock(mutex_);
    return working_folders_;
}

std::vector<ChildAllocator> FakeProcesses::allocators() {
    std::lock_guard lock(mutex_);
    return allocators_;
}

std::vector<std::shared_ptr<FakeProcess>> FakeProcesses::processes() {
    std::lock_guard lock(mutex_);
    return processes_;
}

void FakeProcesses::release_all() {
    // processes() returns a copy, so the mutex is free again while the children are released.
    for (const auto& process : processes()) process->release();
}

bool has_argument(const std::vector<std::string>& argv, const std::string& word) {
    return std::find(argv.begin(), argv.end(), word) != argv.end();
}

bool has_argument_part(const std::vector<std::string>& argv, const std::string& part) {
    return std::any_of(argv.begin(), argv.end(),
                       [&](const std::string& arg) { return arg.find(part) != std::string::npos; });
}

std::string stderr_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace vidrane::test
