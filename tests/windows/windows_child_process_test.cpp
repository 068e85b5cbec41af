// Child processes as Windows starts them: CreateProcessW with no console window, standard error
// read line by line, TerminateProcess from a second thread, the extraction run on top.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/event_messages.h"
#include "extract/ffmpeg_run.h"
#include "extract/worker_context.h"
#include "process/child_process.h"
#include "process/tool_paths.h"
#include "support/temp_dir.h"
#include "windows_test_support.h"

namespace vidrane {
namespace {

using namespace std::chrono_literals;
using test::child_argv;
using test::within;

// Windows reports as exit code whatever value was passed to TerminateProcess, so this has to equal
// the value that terminate() passes.
constexpr int TERMINATED_STATUS = 1;

// Reads until read_stderr_line() gives no value, which marks the end of the stream. An empty line
// is a string with a value and does not stop the loop. The call blocks as long as the stream stays
// open, so the tests run it under a time limit.
std::vector<std::string> read_all_lines(ChildProcess& child) {
    std::vector<std::string> lines;
    while (auto line = child.read_stderr_line()) lines.push_back(*line);
    return lines;
}

// The start-up structure is checked without STARTF_USESTDHANDLES. The child in the next test does
// see that flag, so it has to be added where the process is started.
TEST(WindowsChildProcess, FlagsAndStartupInfoAskForNoWindow) {
    EXPECT_EQ(windows_process_flags(), static_cast<unsigned long>(CREATE_NO_WINDOW));
    const STARTUPINFOW info = make_startupinfo();
    EXPECT_EQ(info.cb, sizeof(STARTUPINFOW));
    // Without STARTF_USESHOWWINDOW, Windows ignores wShowWindow, and the SW_HIDE below would have
    // no effect.
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
    EXPECT_EQ(info.wShowWindow, SW_HIDE);
}

struct StartupReport {
    unsigned long flags = 0;
    // 99 differs from SW_HIDE (0), so a report that could not be parsed does not pass for a hidden
    // start.
    unsigned show = 99;
    std::string console;
    std::string window;
};

// Splits the line that the child's "startup" step prints. "flags=0x101 show=0 console=attached
// window=no" gives flags 0x101, show 0, "attached" and "no". The width 15 leaves room for the
// terminator in the 16-byte arrays. A mismatch is recorded with the text, and the fields that were
// not read keep their starting values.
StartupReport parse_startup_report(const std::string& text) {
    StartupReport report;
    char console[16] = {};
    char window[16] = {};
    EXPECT_EQ(std::sscanf(text.c_str(), "flags=0x%lx show=%u console=%15s window=%15s", &report.flags,
                          &report.show, console, window),
              4)
        << text;
    report.console = console;
    report.window = window;
    return report;
}

// The child started by hand with plain flags, standard output to a pipe: what a start that
// does not ask for a hidden, window-free child looks like.
std::string plain_startup_report() {
    // TRUE makes both pipe ends inheritable. The read end then has its inherit flag cleared, so
    // that the child gets only the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return "no pipe";
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // STARTF_USESHOWWINDOW is left out on purpose: its absence in the child's report is what the
    // caller checks.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    // CreateProcessW may write into the command line it is given, so it needs a modifiable buffer
    // and not a literal. The quotes keep a path with spaces together as one argument.
    std::wstring command = L"\"" + test::test_child_path().wstring() + L"\" startup";
    PROCESS_INFORMATION info{};
    // Handle inheritance must be TRUE for the child to receive write_end. The creation flags are
    // 0, so CREATE_NO_WINDOW is not asked for.
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &info);
    ::CloseHandle(write_end);
    // The parent's copy of the write end is closed by now. If it were still open, ReadFile would
    // keep waiting after the child had gone, because the pipe would still have a writer. When the
    // start failed, the text stays empty and the caller's parse reports it.
    std::string text;
    if (started) {
        char buffer[256];
        DWORD read = 0;
        while (::ReadFile(read_end, buffer, sizeof buffer, &read, nullptr) && read > 0)
            text.append(buffer, read);
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::CloseHandle(info.hProcess);
        ::CloseHandle(info.hThread);
    }
    ::CloseHandle(read_end);
    return text;
}

TEST(WindowsChildProcess, ChildStartsHiddenWithAConsoleThatHasNoWindow) {
    const CapturedRun run = within(30s, [] { return run_and_capture(child_argv({"startup"})); });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const StartupReport report = parse_startup_report(run.out);
    // The flags are tested bit by bit, since both are expected together and others may be set
    // beside them.
    EXPECT_NE(report.flags & STARTF_USESHOWWINDOW, 0u) << run.out;
    EXPECT_NE(report.flags & STARTF_USESTDHANDLES, 0u) << run.out;
    EXPECT_EQ(report.show, static_cast<unsigned>(SW_HIDE)) << run.out;
    EXPECT_EQ(report.console, "attached") << run.out;
    EXPECT_EQ(report.window, "no") << run.out;

    // The same probe tells a plain start apart, so the checks above say something.
    const std::string plain_text = within(30s, [] { return plain_startup_report(); });
    const StartupReport plain = parse_startup_report(plain_text);
    EXPECT_EQ(plain.flags & STARTF_USESHOWWINDOW, 0u) << plain_text;
    // Accepts either form of a plain start: no console at all, or a console with a window. Only
    // the pair "attached" and "no" would look like the hidden start.
    EXPECT_FALSE(plain.console == "attached" && plain.window == "no") << plain_text;
}

// Each case lets the child write given bytes and exit with a given code, then compares the lines
// as split and the status as returned by wait().
TEST(WindowsChildProcess, StderrLinesAndExitStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        std::vector<std::string> lines;
        int status;
    };
    // The cases fix how lines are split: CR, LF and CRLF each end one line, and text after the
    // last break still counts as a line, as "c" does in "a\rb\rc". When CR and LF arrive 50 ms
    // apart, the late LF must not produce an empty line between "one" and "two". The last case
    // exits with 3221225477, which is 0xC0000005 and becomes -1073741819 as an int, so all 32 bits
    // have to survive.
    const std::vector<Case> cases{
        {"CRLF, as FFmpeg writes on Windows",
         {"err", "frame=1\r\nframe=2\r\n", "exit", "0"},
         {"frame=1", "frame=2"},
         0},
        {"bare CR between progress updates", {"err", "a\rb\rc", "exit", "1"}, {"a", "b", "c"}, 1},
        {"CR and LF in two separate writes",
         {"err", "one\r", "sleep", "50", "err", "\ntwo\n", "exit", "2"},
         {"one", "two"},
         2},
        {"UTF-8 text and an empty line",
         {"err", "caf\xC3\xA9\r\n\r\nend", "exit", "255"},
         {"caf\xC3\xA9", "", "end"},
         255},
        {"nothing written", {"exit", "0"}, {}, 0},
        {"NTSTATUS-sized code", {"exit", "3221225477"}, {}, static_cast<int>(0xC0000005u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto child = ChildProcess::start(child_argv(c.steps));
        // The stream is read to its end before wait(), so the lines are complete when the status
        // is compared.
        EXPECT_EQ(within(30s, [&] { return read_all_lines(*child); }), c.lines);
        EXPECT_EQ(child->wait(), c.status);
        EXPECT_FALSE(child->running());
    }
}

// The child writes one line and then hangs, so a reader that held lines back until the stream
// ended would run into the time limit.
TEST(WindowsChildProcess, LineArrivesWhileTheChildStillRuns) {
    const auto child = ChildProcess::start(child_argv({"err", "first\r\n", "hang"}));
    EXPECT_EQ(within(30s, [&] { return child->read_stderr_line(); }), std::optional<std::string>("first"));
    EXPECT_TRUE(child->running());
    // The "hang" step does not finish by itself, so the test has to end the child before it can
    // wait for it.
    child->terminate();
    EXPECT_EQ(within(30s, [&] { return child->wait(); }), TERMINATED_STATUS);
}

TEST(WindowsChildProcess, ProgramInNonAsciiFolderGetsEveryArgumentUnchanged) {
    const test::TempDir dir;
    const auto program =
        test::copy_child_to(dir.path() / path_from_utf8(test::NON_ASCII_FOLDER) / "ffmpeg.exe");
    // Each argument tries a different part of command-line quoting. The empty one vanishes unless
    // it is quoted, and the path with a space ends in a backslash that would escape the closing
    // quote unless doubled. The last one has backslashes directly before quotes. The third from
    // the end of the first six holds a plain trailing backslash, and the UTF-8 one includes a
    // character that needs a surrogate pair in UTF-16.
    const std::vector<std::string> args{
        "a b",
        "",
        "q\"uote",
        R"(C:\My Videos\)",
        R"(C:\clips\Clip [old].mp4)",
        "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9\xC3\xA8 \xF0\x9F\x8E\xAC",
        "-vf",
        "select='gt(scene,0.3)',showinfo",
        R"(\\server\share\"x\")",
    };
    // "echo-args" takes everything after it as data, so arguments such as "-vf" are not mistaken
    // for steps.
    std::vector<std::string> steps{"echo-args"};
    steps.insert(steps.end(), args.begin(), args.end());
    const CapturedRun run = within(30s, [&] { return run_and_capture(child_argv(program, steps)); });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // No argument contains a line break, so one output line stands for one argument, and the empty
    // argument must come back as an empty line.
    EXPECT_EQ(test::split_lines(run.out), args);
}

TEST(WindowsChildProcess, DiscardedOutputNeverBlocksTheChild) {
    // 4 MiB is far more than a pipe holds: a child writing into an unread pipe would stall.
    const std::vector<std::string> steps{"out-bytes", "4194304", "err", "done\n", "exit", "7"};
    const auto child = ChildProcess::start(child_argv(steps), StdoutMode::Discard, StderrMode::Lines);
    // The child writes "done" only after its 4 MiB are out, so this line shows that the large
    // write went through.
    EXPECT_EQ(within(60s, [&] { return read_all_lines(*child); }), std::vector<std::string>{"done"});
    EXPECT_EQ(child->wait(), 7);
    EXPECT_EQ(child->captured_stdout(), "");
}

TEST(WindowsChildProcess, TerminateFromSecondThreadWhileReadIsBlocked) {
    const auto child = ChildProcess::start(child_argv({"err", "up\n", "hang"}));
    // Waiting for "up" makes sure that the child is running and that its only line is used up, so
    // the next read has nothing left to return.
    ASSERT_EQ(within(30s, [&] { return child->read_stderr_line(); }), std::optional<std::string>("up"));
    // The 200 ms give the main thread time to enter the blocking read first. The expected results
    // are the same if the terminate happens to come earlier.
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        child->terminate();
    });
    const auto next = within(30s, [&] { return child->read_stderr_line(); });
    canceller.join();
    EXPECT_FALSE(next.has_value());
    EXPECT_EQ(child->wait(), TERMINATED_STATUS);
    EXPECT_FALSE(child->running());
    child->terminate();  // a no-op once it has ended
    // The second terminate() must leave the recorded status as it was, and wait() must be callable
    // again.
    EXPECT_EQ(child->wait(), TERMINATED_STATUS);
}

TEST(WindowsChildProcess, TerminateEndsTheReadWhileAGrandchildHoldsThePipe) {
    const auto child = ChildProcess::start(child_argv({"spawn-hang", "err", "up\n", "hang"}));
    const auto first = within(30s, [&] { return child->read_stderr_line(); });
    ASSERT_TRUE(first && first->starts_with("grandchild=")) << first.value_or("(end)");
    // "grandchild=" is 11 characters long, so the process ID starts at index 11.
    const DWORD grandchild_id = static_cast<DWORD>(std::stoul(first->substr(11)));
    // Opened while the grandchild is known to run; the open handle also keeps its ID from being
    // given to another process. SYNCHRONIZE is needed for the waits and PROCESS_TERMINATE for
    // ending it.
    const HANDLE grandchild = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchild_id);
    ASSERT_NE(grandchild, nullptr);
    // Takes the last line out of the pipe, so that the following read really has to wait.
    EXPECT_EQ(within(30s, [&] { return child->read_stderr_line(); }), std::optional<std::string>("up"));

    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        child->terminate();
    });
    // The grandchild still holds the write end: only the cancel can end this read.
    const auto next = within(30s, [&] { return child->read_stderr_line(); });
    canceller.join();
    EXPECT_FALSE(next.has_value());
    EXPECT_EQ(within(30s, [&] { return child->wait(); }), TERMINATED_STATUS);
    // A wait of 0 ms only asks for the state: WAIT_TIMEOUT means that the process has not ended.
    EXPECT_EQ(::WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the grandchild lives on";

    ::TerminateProcess(grandchild, 0);
    ::WaitForSingleObject(grandchild, 10000);
    ::CloseHandle(grandchild);
}

// Wine's desktop process, started by the first program that needs a desktop (FFprobe does),
// keeps that program's standard error open for as long as it runs, just like this grandchild:
// the child's exit, not the pipe's end, has to end the streams.
TEST(WindowsChildProcess, ChildsExitEndsTheStreamsWhileAGrandchildHoldsThem) {
    std::vector<HANDLE> grandchildren;
    // A failed ASSERT leaves only this lambda, not the test around it. The handles are collected
    // so that the loop at the end can check and end every grandchild that was opened.
    const auto keep_grandchild = [&](const std::string& line) {
        ASSERT_TRUE(line.starts_with("grandchild=")) << line;
        const HANDLE grandchild = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                                static_cast<DWORD>(std::stoul(line.substr(11))));
        ASSERT_NE(grandchild, nullptr);
        grandchildren.push_back(grandchild);
    };

    const auto child = ChildProcess::start(child_argv({"spawn-hang", "err", "last\n", "exit", "4"}));
    const auto lines = within(30s, [&] { return read_all_lines(*child); });
    // The lines are indexed below, so the test must stop here if the count is different.
    ASSERT_EQ(lines.size(), 2u);
    keep_grandchild(lines[0]);
    EXPECT_EQ(lines[1], "last");
    EXPECT_EQ(within(30s, [&] { return child->wait(); }), 4);

    // The same situation for run_and_capture(), where standard output is held open by the
    // grandchild as well.
    const CapturedRun run = within(30s, [] {
        return run_and_capture(child_argv({"spawn-hang", "out", "answer", "exit", "3"}));
    });
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, "answer");
    // run.err holds the whole captured text, so it is cut at the first line break to get the line
    // with the ID.
    keep_grandchild(run.err.substr(0, run.err.find('\n')));

    for (const HANDLE grandchild : grandchildren) {
        EXPECT_EQ(::WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "still holds the pipes";
        ::TerminateProcess(grandchild, 0);
        ::WaitForSingleObject(grandchild, 10000);
        ::CloseHandle(grandchild);
    }
}

// ---------------------------------------------------------------------------------------------
// The extraction run with the Windows child standing in for FFmpeg

struct RunFixture {
    Settings settings;
    ProgressQueue queue;
    std::atomic<bool> cancel{false};
    CurrentProcess current;
    // Declared last because members are initialised in order of declaration and this one is built
    // from those above. What the run posts and the process it starts are read back through queue
    // and current.
    WorkerContext context{settings, queue, cancel, current, std::nullopt, std::nullopt, nullptr};
};

TEST(WindowsFfmpegRun, ReadsProgressAndShowinfoLinesEndedByCrlf) {
    RunFixture f;
    const std::string stderr_text =
        "Input #0, mov,mp4, from 'clip.mp4':\r\n"
        "[Parsed_showinfo_1 @ 000001d2] n:   0 pts:  38400 pts_time:1.5     duration:512\r\n"
        "out_time_ms=2000000\r\n"
        "[Parsed_showinfo_1 @ 000001d2] n:   1 pts: 108800 pts_time:4.25    duration:512\r\n"
        "out_time_ms=4000000\r\n"
        "progress=end\r\n";
    const FfmpegRunResult result = within(30s, [&] {
        return run_ffmpeg_once(f.context, child_argv({"err", stderr_text, "exit", "0"}), "clip.mp4", 8.0, 1,
                               2, true);
    });
    EXPECT_EQ(result.exit_status, 0);
    // The times come from pts_time in the two showinfo lines, not from the pts values beside it.
    EXPECT_EQ(result.selected_times, (std::vector<double>{1.5, 4.25}));
    // The progress block is left out of the kept lines: they are the failure text's tail.
    ASSERT_EQ(result.stderr_lines.size(), 3u);
    EXPECT_EQ(result.stderr_lines.back(),
              "[Parsed_showinfo_1 @ 000001d2] n:   1 pts: 108800 pts_time:4.25    duration:512");
    // A CR left at the end of a line would show that CRLF was split at the LF alone.
    for (const auto& line : result.stderr_lines) EXPECT_EQ(line.find('\r'), std::string::npos) << line;

    std::vector<double> progress;
    std::vector<std::string> statuses;
    // take_all() empties the queue, so one pass sorts the messages into both lists.
    for (const auto& message : progress_messages(f.queue.take_all())) {
        if (message.action == ProgressAction::progress) progress.push_back(message.number());
        if (message.action == ProgressAction::status) statuses.push_back(message.text());
    }
    // out_time_ms counts microseconds despite its name, so 2000000 is 2 s. That is 25 % of 8 s,
    // halved to 12.5 because this is run 1 of 2; 4 s gives 50 % and so 25.
    EXPECT_EQ(progress, (std::vector<double>{12.5, 25.0}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"clip.mp4: 00:00:02.000 / 00:00:08.000",
                                                  "clip.mp4: 00:00:04.000 / 00:00:08.000"}));
    ASSERT_NE(f.current.get(), nullptr) << "the run keeps its process for Cancel";
    EXPECT_FALSE(f.current.get()->running());
}

TEST(WindowsFfmpegRun, CancelTerminatesTheRunningChild) {
    RunFixture f;
    // launch::async forces a thread of its own. A deferred call would not start until get(), and
    // the loop below would wait for progress in vain.
    auto run = std::async(std::launch::async, [&] {
        return run_ffmpeg_once(f.context, child_argv({"err", "out_time_ms=1000000\r\n", "hang"}), "clip.mp4",
                               10.0, 1, 1);
    });
    // Cancel as the window does it: the flag, then the process that the run stored.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool saw_progress = false;
    // Polls for a RunPosition, which the child's out_time_ms line causes. Once it is there, the
    // child has started and its output is being read, so Cancel hits a run in progress.
    while (!saw_progress && std::chrono::steady_clock::now() < deadline) {
        for (const auto& event : f.queue.take_all())
            saw_progress |= std::holds_alternative<RunPosition>(event);
        if (!saw_progress) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(saw_progress) << "the stand-in never reported";
    // Fetched before Cancel so that the same process can be asked for its state at the end.
    const auto process = f.current.get();
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(process->running());
    // The flag is set before the process is ended, so a run that looks at it when its stream stops
    // finds it already set.
    f.cancel = true;
    f.current.terminate_if_running();

    // Checked first because get() would wait without a limit.
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the run did not end after Cancel";
    EXPECT_EQ(run.get().exit_status, TERMINATED_STATUS);
    EXPECT_FALSE(process->running());
}

}  // namespace
}  // namespace vidrane
