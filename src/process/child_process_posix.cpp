// Child processes on POSIX systems: fork and exec, with a close-on-exec error pipe so that a
// program that cannot be run is reported by the start itself, not as an exit status.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/stream_lines.h"
#include "process/child_process.h"

extern char** environ;

namespace vidrane {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void start_failed(const std::string& program, int error) {
    throw ProcessStartError("Cannot start " + program + ": " + std::generic_category().message(error));
}

// Keeps our descriptors off 0, 1 and 2, so that moving one onto a standard stream in the
// child can never overwrite another that is still to be moved.
int above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

std::pair<Fd, Fd> make_pipe(const std::string& program, int extra_flags = 0) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | extra_flags) != 0) start_failed(program, errno);
    Fd read_end(above_standard_streams(ends[0]));
    Fd write_end(above_standard_streams(ends[1]));
    if (!read_end.valid() || !write_end.valid()) start_failed(program, errno);
    return {std::move(read_end), std::move(write_end)};
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH search of execvp, done before fork because execvp may allocate in the child.
std::string resolve_program(const std::string& program) {
    if (program.empty()) start_failed(program, ENOENT);
    if (program.find('/') != std::string::npos) return program;

    const char* path_env = std::getenv("PATH");
    const std::string search = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    int error = ENOENT;
    std::size_t begin = 0;
    while (begin <= search.size()) {
        std::size_t end = search.find(':', begin);
        if (end == std::string::npos) end = search.size();
        // An empty entry means the working folder.
        std::string candidate = end > begin ? search.substr(begin, end - begin) : std::string(1, '.');
        candidate += '/';
        candidate += program;
        if (is_executable_file(candidate)) return candidate;
        if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
        begin = end + 1;
    }
    start_failed(program, error);
}

int exit_status_from(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Asks glibc's allocator to back large blocks with huge pages. A seeking FFmpeg run holds a
// decoder and its frames per seek point, and first touching that memory page by page took about
// a tenth of such a run's time (20-minute 1080p clip, 40 stills: 8.9 s against 7.7 s). The
// frames are the same. Other C libraries ignore the name.
constexpr char HUGE_PAGES_TUNING[] = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
constexpr std::string_view TUNABLES_PREFIX = "GLIBC_TUNABLES=";

// Our environment, with the allocator setting the start asks for unless the user made one;
// built before fork like the arguments.
std::vector<char*> child_environment(ChildAllocator allocator) {
    std::vector<char*> entries;
    bool tuned_by_user = false;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::string_view(*entry).starts_with(TUNABLES_PREFIX)) tuned_by_user = true;
        entries.push_back(*entry);
    }
    if (allocator == ChildAllocator::HugePages && !tuned_by_user)
        entries.push_back(const_cast<char*>(HUGE_PAGES_TUNING));
    entries.push_back(nullptr);
    return entries;
}

// What the child needs between fork and exec, all of it prepared before the fork.
struct ChildSetup {
    const char* program = nullptr;
    char* const* args = nullptr;
    char* const* environment = nullptr;
    const char* working_folder = nullptr;  // none: ours
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    int error_fd = -1;
    pid_t parent = -1;
    unsigned highest_fd = 0;  // for systems without close_range
};

// Closes first..last; async-signal-safe.
void close_descriptors(unsigned first, unsigned last, unsigned highest_fd) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    for (unsigned fd = first; fd <= last && fd <= highest_fd; ++fd) ::close(static_cast<int>(fd));
}

// Child side of the fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const ChildSetup& setup) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);

    const int error_fd = setup.error_fd;
    const auto fail = [error_fd] {
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(error_fd, &error, sizeof error);
        ::_exit(127);
    };
#ifdef __linux__
    // Ends the child with us, also when we are killed outright. The signal follows the thread
    // that forked, which is why every fork happens on one thread that lives as long as we do.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (::getppid() != setup.parent) ::_exit(127);  // we died before the line above
#endif
    if (::dup2(setup.in_fd, STDIN_FILENO) < 0) fail();
    if (::dup2(setup.out_fd, STDOUT_FILENO) < 0) fail();
    if (::dup2(setup.err_fd, STDERR_FILENO) < 0) fail();
    // Other code in this process (libraries, plug-ins, sanitizer runtimes) may hold descriptors
    // without close-on-exec: none of them reaches the child. The error pipe closes on exec.
    const auto error_slot = static_cast<unsigned>(error_fd);
    close_descriptors(STDERR_FILENO + 1, error_slot - 1, setup.highest_fd);
    close_descriptors(error_slot + 1, UINT_MAX, setup.highest_fd);
    if (setup.working_folder && ::chdir(setup.working_folder) != 0) fail();
    ::execve(setup.program, setup.args, setup.environment);
    fail();
    ::_exit(127);
}

// Forks on one thread that lives as long as the process, so that no child is sent its
// parent-death signal because the thread that started it ended first.
class ForkThread {
public:
    static pid_t fork_child(const ChildSetup& setup) {
        static std::mutex instance_mutex;
        static ForkThread* instance = nullptr;
        ForkThread* thread = nullptr;
        {
            std::lock_guard lock(instance_mutex);
            // A process forked from ours without exec has no such thread: it gets its own.
            if (!instance || instance->owner_ != ::getpid()) instance = new ForkThread();  // lives on
            thread = instance;
        }
        return thread->run(setup);
    }

private:
    ForkThread() : owner_(::getpid()) {
        std::thread([this] { serve(); }).detach();
    }

    pid_t run(const ChildSetup& setup) {
        std::lock_guard one_at_a_time(request_mutex_);
        std::unique_lock lock(mutex_);
        request_ = &setup;
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
        errno = error_;
        return result_;
    }

    [[noreturn]] void serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return request_ != nullptr; });
            const pid_t pid = ::fork();
            if (pid == 0) exec_child(*request_);
            result_ = pid;
            error_ = errno;
            request_ = nullptr;
            done_ = true;
            changed_.notify_all();
        }
    }

    const pid_t owner_;
    std::mutex request_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const ChildSetup* request_ = nullptr;
    bool done_ = false;
    pid_t result_ = -1;
    int error_ = 0;
};

unsigned highest_descriptor() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1U << 20;
    return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1U << 20));
}

class PosixChildProcess final : public ChildProcess {
public:
    PosixChildProcess(pid_t pid, StderrMode err_mode, Fd out_read, Fd err_read, Fd wake_read, Fd wake_write)
        : pid_(pid),
          err_mode_(err_mode),
          out_fd_(std::move(out_read)),
          err_fd_(std::move(err_read)),
          wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)) {}

    ~PosixChildProcess() override {
        std::lock_guard lock(state_mutex_);
        if (reaped_) return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != 0) return;
        // Still running: reap it whenever it ends, so it never lingers as a zombie.
        try {
            std::thread([pid = pid_] {
                int ignored = 0;
                while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
        }
    }

    std::optional<std::string> read_stderr_line() override {
        if (err_mode_ != StderrMode::Lines) return std::nullopt;
        std::lock_guard lock(io_mutex_);
        while (true) {
            if (auto line = lines_.next_line()) return line;
            if (!err_fd_.valid()) return std::nullopt;
            pump(-1);
        }
    }

    bool running() override {
        std::lock_guard lock(state_mutex_);
        return !reaped_ && !has_exited();
    }

    void terminate() override {
        std::lock_guard lock(state_mutex_);
        // Under the lock that also guards reaping, so the PID is still ours: a zombie at worst.
        if (reaped_ || has_exited()) return;
        ::kill(pid_, SIGKILL);
        // The reader must not depend on the pipe closing: a grandchild may still hold it.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_write_.get(), &byte, 1);
    }

    int wait() override {
        std::lock_guard wait_lock(wait_mutex_);
        {
            std::lock_guard lock(state_mutex_);
            if (reaped_) return status_;
        }
        {
            // Keep the pipes drained so the child never blocks on a full one while we wait.
            std::lock_guard lock(io_mutex_);
            while (out_fd_.valid() || err_fd_.valid()) {
                pump(100);
                if ((out_fd_.valid() || err_fd_.valid()) && exited()) {
                    drain_available();
                    close_streams();
                }
            }
        }
        // Block without reaping and without the state lock, so terminate() stays usable; the
        // reap itself happens under the lock that terminate() takes before it signals.
        while (true) {
            siginfo_t info{};
            while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
            std::lock_guard lock(state_mutex_);
            if (reaped_) return status_;
            int status = 0;
            const pid_t result = ::waitpid(pid_, &status, WNOHANG);
            if (result == pid_) {
                status_ = exit_status_from(status);
                reaped_ = true;
            } else if (result < 0 && errno != EINTR) {
                status_ = -1;  // reaped elsewhere (SIGCHLD ignored): the status is lost
                reaped_ = true;
            }
            if (reaped_) return status_;
        }
    }

    std::string captured_stdout() override {
        std::lock_guard lock(io_mutex_);
        return out_text_;
    }

    std::string captured_stderr() override {
        std::lock_guard lock(io_mutex_);
        return err_text_;
    }

private:
    // Caller holds state_mutex_.
    bool has_exited() {
        siginfo_t info{};
        if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) < 0)
            return errno != EINTR;  // ECHILD: reaped behind our back, so not running
        return info.si_pid != 0;
    }

    bool exited() {
        std::lock_guard lock(state_mutex_);
        return reaped_ || has_exited();
    }

    // Reads once from whichever stream has data. Caller holds io_mutex_.
    void pump(int timeout_ms) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        const auto add = [&](const Fd& fd) { fds[count++] = pollfd{fd.valid() ? fd.get() : -1, POLLIN, 0}; };
        add(out_fd_);
        add(err_fd_);
        add(wake_read_);
        const int ready = ::poll(fds.data(), count, timeout_ms);
        if (ready <= 0) return;
        if (fds[2].revents != 0) {
            // Terminated: hand out what the child had written, then the end of the stream.
            drain_available();
            close_streams();
            return;
        }
        if (fds[0].revents != 0) read_from(out_fd_);
        if (fds[1].revents != 0) read_from(err_fd_);
    }

    void drain_available() {
        // Bounded: a grandchild still writing to the pipe must not keep us here.
        for (int round = 0; round < 256 && (out_fd_.valid() || err_fd_.valid()); ++round) {
            std::array<pollfd, 2> fds{pollfd{out_fd_.valid() ? out_fd_.get() : -1, POLLIN, 0},
                                      pollfd{err_fd_.valid() ? err_fd_.get() : -1, POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), 0) <= 0) break;
            if (fds[0].revents != 0) read_from(out_fd_);
            if (fds[1].revents != 0) read_from(err_fd_);
        }
    }

    void read_from(Fd& fd) {
        std::array<char, 65536> buffer;
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            close_stream(fd);
            return;
        }
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        if (&fd == &out_fd_)
            out_text_.append(bytes);
        else if (err_mode_ == StderrMode::Lines)
            lines_.feed(bytes);
        else
            err_text_.append(bytes);
    }

    void close_stream(Fd& fd) {
        if (&fd == &err_fd_ && fd.valid()) lines_.finish();
        fd.reset();
    }

    void close_streams() {
        close_stream(out_fd_);
        close_stream(err_fd_);
    }

    const pid_t pid_;
    const StderrMode err_mode_;

    std::mutex io_mutex_;
    Fd out_fd_;
    Fd err_fd_;
    LineSplitter lines_;
    std::string out_text_;
    std::string err_text_;

    std::mutex wait_mutex_;
    std::mutex state_mutex_;
    bool reaped_ = false;
    int status_ = -1;
    Fd wake_read_;
    Fd wake_write_;
};

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, StdoutMode out,
                                                  StderrMode err, const std::filesystem::path& working_folder,
                                                  ChildAllocator allocator) {
    if (argv.empty()) throw ProcessStartError("Cannot start: no program given");
    const std::string& name = argv.front();
    for (const std::string& argument : argv)
        if (argument.find('\0') != std::string::npos) start_failed(name, EINVAL);
    std::string program = resolve_program(name);
    // The child changes folder before exec, so a relative program path is made whole here.
    if (!working_folder.empty() && program.front() != '/')
        program = std::filesystem::absolute(program).string();
    const std::string folder = working_folder.string();

    std::vector<std::string> storage(argv);
    std::vector<char*> args;
    args.reserve(storage.size() + 1);
    for (std::string& argument : storage) args.push_back(argument.data());
    args.push_back(nullptr);
    const std::vector<char*> environment = child_environment(allocator);

    // FFmpeg reads keys from its standard input and sets up the terminal: a child given ours
    // would eat the caller's piped input, stop on "q", or hang as a background job.
    Fd in_read(above_standard_streams(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!in_read.valid()) start_failed(name, errno);

    Fd out_read, out_write;
    if (out == StdoutMode::Capture) {
        std::tie(out_read, out_write) = make_pipe(name);
    } else {
        out_write = Fd(above_standard_streams(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
        if (!out_write.valid()) start_failed(name, errno);
    }
    auto [err_read, err_write] = make_pipe(name);
    auto [error_read, error_write] = make_pipe(name);
    auto [wake_read, wake_write] = make_pipe(name, O_NONBLOCK);

    ChildSetup setup;
    setup.program = program.c_str();
    setup.args = args.data();
    setup.environment = environment.data();
    setup.working_folder = folder.empty() ? nullptr : folder.c_str();
    setup.in_fd = in_read.get();
    setup.out_fd = out_write.get();
    setup.err_fd = err_write.get();
    setup.error_fd = error_write.get();
    setup.parent = ::getpid();
    setup.highest_fd = highest_descriptor();
    const pid_t pid = ForkThread::fork_child(setup);
    if (pid < 0) start_failed(name, errno);

    in_read.reset();
    out_write.reset();
    err_write.reset();
    error_write.reset();

    // The error pipe closes on a successful exec; otherwise it carries exec's errno.
    int exec_error = 0;
    ssize_t n;
    do {
        n = ::read(error_read.get(), &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        start_failed(name, exec_error);
    }

    return std::make_shared<PosixChildProcess>(pid, err, std::move(out_read), std::move(err_read),
                                               std::move(wake_read), std::move(wake_write));
}

}  // namespace vidrane
