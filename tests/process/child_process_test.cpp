/*
 * Checks how child processes are started, read, waited for and ended, along with the text work
 * around them: UTF-8 decoding, line splitting and Windows command line quoting. The text tests run
 * on both platforms, while the child tests come in two halves chosen by _WIN32: shell scripts play
 * FFmpeg on POSIX, and this very executable plays it on Windows. Both halves define sleeper(),
 * KILLED_STATUS and RACE_ROUNDS, which the CurrentProcess tests at the end share. Calls that could
 * block for long, such as a read or wait after terminate(), mostly go through within() with a time
 * limit.
 */
#include "process/child_process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "common/stream_lines.h"
#include "common/wide_text.h"
#include "process/current_process.h"
#include "process/windows_command_line.h"
#include "support/temp_dir.h"
#include "support/within.h"

namespace vidrane {
namespace {

using namespace std::chrono_literals;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// Reads until the child's standard error has ended, so it blocks as long as the child keeps the
// stream open and is not terminated. Blank lines do not stop the loop: an empty string in the
// optional still counts as a value.
std::vector<std::string> read_all_lines(ChildProcess& child) {
    std::vector<std::string> lines;
    while (auto line = child.read_stderr_line()) lines.push_back(*line);
    return lines;
}

using test::within;

// ---------------------------------------------------------------------------------------------
// Decoding and line splitting

TEST(Utf8WithReplacement, ReplacesEveryIllFormedSequence) {
    // The rule behind the expected texts: a sequence that starts well and is then cut gives one
    // mark for its whole valid beginning, and a byte that cannot continue what came before gives a
    // mark of its own. So E2 82 before "A" gives one mark, but E0 80 AF gives three, because 80
    // may not follow E0.
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\xFF" directly followed by b would be read as the single escape \xFFb.
    const std::vector<Case> cases{
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + REPLACEMENT + "b"},
        {"\x80\xBF", REPLACEMENT + REPLACEMENT},  // stray continuation bytes
        {"\xC3"
         "A",
         REPLACEMENT + "A"},  // cut two-byte sequence
        {"\xE2\x82"
         "A",
         REPLACEMENT + "A"},                                        // cut three-byte: one mark
        {"x\xF0\x9F\x98", "x" + REPLACEMENT},                       // cut at the end of the text
        {"\xC0\x80", REPLACEMENT + REPLACEMENT},                    // overlong NUL
        {"\xE0\x80\xAF", REPLACEMENT + REPLACEMENT + REPLACEMENT},  // overlong slash
        {"\xED\xA0\x80", REPLACEMENT + REPLACEMENT + REPLACEMENT},  // UTF-16 surrogate
        {"\xF4\x90\x80\x80", REPLACEMENT + REPLACEMENT + REPLACEMENT + REPLACEMENT},  // > U+10FFFF
        {"\xF5\xF8\xFE", REPLACEMENT + REPLACEMENT + REPLACEMENT},
        {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + REPLACEMENT},  // euro sign, then a cut one
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_with_replacement(c.bytes), c.text) << "bytes: " << c.bytes;
}

TEST(LineSplitter, EndsLinesAtLfCrAndCrlfAcrossPieces) {
    struct Case {
        const char* name;
        // Each piece is fed by a separate call, so the splitter has to carry its state over. It
        // must remember that a piece ended in CR to swallow a following LF, and must not decode
        // before the line is complete, or C3 and A9 would become two marks instead of one
        // character.
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"mixed endings", {"a\rb\r\nc\nd"}, {"a", "b", "c", "d"}},
        {"CR ends one piece, LF opens the next", {"a\r", "\nb\n"}, {"a", "b"}},
        {"two CRs make an empty line", {"a\r", "\rb"}, {"a", "", "b"}},
        {"LF CR is two line ends", {"a\n\rb"}, {"a", "", "b"}},
        {"blank lines kept", {"\n\n"}, {"", ""}},
        {"no ending at the end", {"tail"}, {"tail"}},
        {"ending at the end adds no line", {"x\r\n"}, {"x"}},
        {"character cut between pieces", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
        {"bad byte in a line",
         {"bad\xFF"
          "byte\n"},
         {"bad" + REPLACEMENT + "byte"}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        LineSplitter splitter;
        for (const std::string& piece : c.pieces) splitter.feed(piece);
        // Tells the splitter that no more bytes will come, so that a last line without an ending,
        // such as "tail", is handed out too. After "x\r\n" there is nothing left over, hence no
        // extra empty line.
        splitter.finish();
        std::vector<std::string> lines;
        while (auto line = splitter.next_line()) lines.push_back(*line);
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Windows command line quoting

// The Microsoft C runtime's reading of a command line (the rules since 2008), written out
// independently so that the quoting is checked against it.
std::vector<std::string> parse_windows_command_line(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Checked after the blanks are skipped, so trailing blanks do not produce an empty last
        // argument.
        if (i == line.size()) break;
        std::string arg;
        // Inside quotes a blank belongs to the argument. The flag starts afresh for each argument.
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                // Backslashes are special only in front of a quote, so the whole run is counted
                // before deciding. Two before a quote give one backslash, and the quote stays
                // unread for the next pass, which treats it as a delimiter. Three give one
                // backslash and a literal quote, which is consumed here.
                std::size_t count = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (c == '"') {
                // Within quotes a doubled quote is one literal quote and the quoted part goes on:
                // "a""b" reads as a"b.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(c);
                ++i;
            }
        }
        // Pushed even when empty, which is how a bare pair of quotes becomes an empty argument.
        args.push_back(arg);
    }
    return args;
}

TEST(LineSplitter, CutsOverlongLinesAndKeepsTheNextOne) {
    LineSplitter splitter;
    // Ten megabytes without a line end, in pieces, then a short line.
    const std::string piece(1 << 20, 'x');
    // 10 pieces of 1,048,576 bytes each make one line of 10,485,760 bytes, spread over many feed()
    // calls, so the limit has to hold across pieces and not just within one.
    for (int i = 0; i < 10; ++i) splitter.feed(piece);
    splitter.feed("\r\nnext\n");
    const auto first = splitter.next_line();
    ASSERT_TRUE(first.has_value());
    // The line keeps its first MAX_LINE_BYTES bytes. What follows up to the line end is dropped
    // rather than handed out as further lines, as the next check shows by getting "next" straight
    // away.
    EXPECT_EQ(*first, std::string(MAX_LINE_BYTES, 'x'));
    EXPECT_EQ(splitter.next_line(), std::optional<std::string>("next"));
    EXPECT_FALSE(splitter.next_line().has_value());

    // A line of exactly the limit is whole; an unended overlong tail is cut as well.
    LineSplitter exact;
    // The y line sits exactly on the limit and loses nothing. The z tail is five bytes over, so
    // those five go.
    exact.feed(std::string(MAX_LINE_BYTES, 'y') + "\n" + std::string(MAX_LINE_BYTES + 5, 'z'));
    exact.finish();
    EXPECT_EQ(exact.next_line(), std::optional<std::string>(std::string(MAX_LINE_BYTES, 'y')));
    EXPECT_EQ(exact.next_line(), std::optional<std::string>(std::string(MAX_LINE_BYTES, 'z')));
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const std::vector<Case> cases{
        {"plain", "plain"},
        {R"(C:\tools\ffmpeg.exe)", R"(C:\tools\ffmpeg.exe)"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {R"(dir\)", R"(dir\)"},
        {R"(C:\My Videos\)", R"("C:\My Videos\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"tab\there", "\"tab\there\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
}

TEST(WindowsCommandLine, EveryArgumentReadsBackUnchanged) {
    // Chosen for the cases where quoting goes wrong most easily: an empty argument, backslashes at
    // the end with and without blanks, backslashes before quotes, a lone quote, a tab and
    // non-ASCII text.
    const std::vector<std::string> argv{
        R"(C:\Program Files\Vidrane\ffmpeg.exe)",
        "-i",
        R"(D:\clips\my "best" take.mp4)",
        "",
        R"(ends with backslash\)",
        R"(ends with two\\)",
        R"(\\server\share\file name.mp4)",
        R"(\")",
        R"(\\")",
        "\"",
        "select='gt(scene,0.3)',showinfo",
        "a\tb",
        "caf\xC3\xA9 \xE6\x9D\xB1",
        R"(C:\out dir\clip_tmp_%05d.png)",
    };
    // Comparing the whole vector also catches an argument that was split, merged with its
    // neighbour or lost, which a look at single arguments could miss.
    EXPECT_EQ(parse_windows_command_line(build_windows_command_line(argv)), argv);
}

#ifndef _WIN32

// ---------------------------------------------------------------------------------------------
// Running children: shell scripts stand in for FFmpeg

constexpr int KILLED_STATUS = 128 + SIGKILL;
// Each round starts and kills a child of its own, so this number sets how long the race test
// takes.
constexpr int RACE_ROUNDS = 30;

// Entries appended after the script become the shell's $0, $1 and so on.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// Says "up" on standard error, then sleeps until it is ended.
std::vector<std::string> sleeper() { return sh("echo up >&2; exec sleep 30"); }

TEST(ChildProcess, ReadsStderrLinesAndDiscardsStdout) {
    // The octal escape \377 is the byte FF, which comes back as one replacement mark. The last
    // line has no line end and must still arrive, with its blanks untouched.
    const auto child = ChildProcess::start(
        sh(R"(printf 'to stdout\n'; printf 'one\rtwo\r\nthree\nbad\377byte\n\n  last  ' >&2; exit 3)"));
    const std::vector<std::string> expected{"one", "two",     "three", "bad" + REPLACEMENT + "byte",
                                            "",    "  last  "};
    EXPECT_EQ(read_all_lines(*child), expected);
    EXPECT_EQ(child->wait(), 3);
    EXPECT_EQ(child->wait(), 3) << "wait() is repeatable";
    // A read past the end gives nothing instead of blocking, even once the child has been reaped.
    EXPECT_FALSE(child->read_stderr_line().has_value());
}

TEST(ChildProcess, CrAndLfInSeparateWritesAreOneLineEnd) {
    // The pause makes it likely that CR and LF arrive in separate reads, so that "a" must not be
    // followed by an empty line.
    const auto child = ChildProcess::start(sh(R"(printf 'a\r' >&2; sleep 0.2; printf '\nb\n' >&2)"));
    EXPECT_EQ(read_all_lines(*child), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, PassesArgumentsAsIsWithoutShell) {
    const std::vector<std::string> args{"a b", "$HOME", "*", "", "q\"uote", "semi;colon", "caf\xC3\xA9"};
    std::vector<std::string> argv = sh(R"(printf '[%s]' "$@" >&2)");
    // The first entry after the script becomes $0 and is not part of "$@". Without this filler "a
    // b" would take that place and be missing from the output.
    argv.push_back("script-name");
    argv.insert(argv.end(), args.begin(), args.end());
    const auto child = ChildProcess::start(argv);
    std::string expected;
    for (const std::string& arg : args) expected += "[" + arg + "]";
    EXPECT_EQ(read_all_lines(*child), std::vector<std::string>{expected});
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, ChildrenGetOurEnvironmentAndHugePagesOnlyWhenAsked) {
    const char* ours = std::getenv("GLIBC_TUNABLES");
    // Copied at once, because the pointer from getenv may no longer hold this text after the
    // setenv and unsetenv calls below.
    const std::string saved = ours ? ours : "";
    ::setenv("VIDRANE_TEST_MARK", "here and there", 1);
    // Starts a child with the given allocator choice and returns the line it printed. The form
    // ${GLIBC_TUNABLES-unset} prints "unset" only when the variable does not exist, so a variable
    // set to an empty text would show up as a difference.
    const auto said = [](ChildAllocator allocator) {
        const auto child =
            ChildProcess::start(sh(R"(printf '%s|%s' "$VIDRANE_TEST_MARK" "${GLIBC_TUNABLES-unset}" >&2)"),
                                StdoutMode::Discard, StderrMode::Lines, {}, allocator);
        const std::vector<std::string> lines = read_all_lines(*child);
        EXPECT_EQ(child->wait(), 0);
        // With no line at all front() would be undefined, so an empty string is returned and the
        // comparison fails instead.
        return lines.empty() ? std::string() : lines.front();
    };
    ::unsetenv("GLIBC_TUNABLES");
    EXPECT_EQ(said(ChildAllocator::Default), "here and there|unset");
    EXPECT_EQ(said(ChildAllocator::HugePages), "here and there|glibc.malloc.hugetlb=1");
    // A setting of the user's own reaches the child unchanged.
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
    EXPECT_EQ(said(ChildAllocator::Default), "here and there|glibc.malloc.arena_max=2");
    EXPECT_EQ(said(ChildAllocator::HugePages), "here and there|glibc.malloc.arena_max=2");
    // A variable that was absent before is removed again rather than left behind as an empty one,
    // since later tests in this process inherit the environment.
    if (ours) {
        ::setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    } else {
        ::unsetenv("GLIBC_TUNABLES");
    }
    ::unsetenv("VIDRANE_TEST_MARK");
}

// Makes a pipe holding `text` (its writing end closed) the standard input of this process for
// as long as it lives.
class StdinFromPipe {
public:
    explicit StdinFromPipe(const std::string& text) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        // Nobody reads from the pipe yet, so the text has to fit into its buffer; a longer one
        // would block here for good. The writing end is closed afterwards, so that a reader meets
        // the end of input after the text.
        EXPECT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(ends[1]);
        // The duplicate keeps the real standard input open while descriptor 0 points at the pipe.
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
    }
    // Putting the saved descriptor back on 0 also closes the pipe's reading end there, along with
    // any text left unread.
    ~StdinFromPipe() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdinFromPipe(const StdinFromPipe&) = delete;
    StdinFromPipe& operator=(const StdinFromPipe&) = delete;

private:
    int saved_ = -1;
};

TEST(ChildProcess, ChildrenReadNothingFromOurStandardInput) {
    // As in `echo q | vidrane-cli ...`: FFmpeg must not see the "q", nor eat a loop's lines.
    const StdinFromPipe input("q\nsecond line\n");
    // Reports either the line it got or "eof", so a leaked standard input shows up with the text
    // that was taken.
    const std::string reader = R"(if read line; then echo "read:$line" >&2; else echo eof >&2; fi)";
    for (const StderrMode mode : {StderrMode::Lines, StderrMode::Capture}) {
        const auto child = ChildProcess::start(sh(reader), StdoutMode::Capture, mode);
        const std::vector<std::string> lines = read_all_lines(*child);
        EXPECT_EQ(child->wait(), 0);
        // In Lines mode the answer came through read_all_lines; in Capture mode it is in
        // captured_stderr(), read here after wait().
        const std::string said =
            mode == StderrMode::Lines ? (lines.empty() ? "" : lines.front()) : child->captured_stderr();
        // Only the first three characters are compared, because the captured text still has its
        // line end, "eof\n", while a line from the reader has none.
        EXPECT_EQ(said.substr(0, 3), "eof") << said;
    }
    // Our own input is still all there.
    char buffer[64] = {};
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A failed read returns -1, which would turn into a huge length if cast, so it is taken as 0
    // bytes and the comparison fails cleanly.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0U), "q\nsecond line\n");
}

TEST(ChildProcess, ExitStatusIsTheCodeOr128PlusSignal) {
    struct Case {
        std::string script;
        int status;
    };
    // A shell that kills itself through $$ ends by a signal and has no exit code. SIGTERM is 15,
    // so 128 + 15 = 143 is expected; SIGKILL is 9, which gives 137. The plain code 255 must pass
    // through unchanged.
    const std::vector<Case> cases{
        {"exit 0", 0},
        {"exit 7", 7},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", KILLED_STATUS},
    };
    for (const Case& c : cases) {
        const auto child = ChildProcess::start(sh(c.script));
        read_all_lines(*child);
        EXPECT_EQ(child->wait(), c.status) << c.script;
    }
}

TEST(ChildProcess, StartFailureCarriesTheSystemMessage) {
    test::TempDir dir;
    const auto not_executable = dir / "ffmpeg";
    test::write_file(not_executable, "#!/bin/sh\n");
    // Without an execute bit for anyone the start is refused even for root, who is otherwise
    // exempt from most permission checks.
    std::filesystem::permissions(not_executable,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    };
    // The message names the program as given, followed by the system's text. The last case has a
    // NUL inside an argument: as a C string it would shrink to "nul", so the start has to fail
    // rather than run with a shortened argument.
    const std::vector<Case> cases{
        {{"/nonexistent/ffmpeg", "-version"}, "Cannot start /nonexistent/ffmpeg: No such file or directory"},
        {{"vidrane-no-such-tool"}, "Cannot start vidrane-no-such-tool: No such file or directory"},
        {{not_executable.string()}, "Cannot start " + not_executable.string() + ": Permission denied"},
        {{dir.path().string()}, "Cannot start " + dir.path().string() + ": Permission denied"},
        {{""}, "Cannot start : No such file or directory"},
        {{"/bin/sh", std::string("nul\0byte", 8)}, "Cannot start /bin/sh: Invalid argument"},
    };
    for (const Case& c : cases) {
        for (const StdoutMode mode : {StdoutMode::Discard, StdoutMode::Capture}) {
            try {
                // The failure must come out of start() itself, in both modes, and not later as an
                // exit code of a child that could not run its program.
                ChildProcess::start(c.argv, mode);
                ADD_FAILURE() << "started: " << c.message;
            } catch (const ProcessStartError& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        }
    }
    // An empty argument list names no program, and must be reported in the same way instead of
    // reading a first entry that does not exist.
    EXPECT_THROW(ChildProcess::start({}), ProcessStartError);
    EXPECT_THROW(run_and_capture({"/nonexistent/ffprobe"}), ProcessStartError);
}

TEST(ChildProcess, FindsBareNamesOnThePath) {
    const auto child = ChildProcess::start({"sh", "-c", "echo found >&2"});
    EXPECT_EQ(read_all_lines(*child), std::vector<std::string>{"found"});
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, RunningFollowsTheChildWithoutLosingItsStatus) {
    const auto quick = ChildProcess::start(sh("exit 4"));
    // Asking running() until the child has gone must not reap it behind wait()'s back.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (quick->running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(quick->running());
    // The code must still be 4 after many running() calls: a status can be collected from the
    // system just once, so it would be gone if running() had taken it and not kept it.
    EXPECT_EQ(quick->wait(), 4);
    EXPECT_FALSE(quick->running());

    const auto slow = ChildProcess::start({"sleep", "30"});
    EXPECT_TRUE(slow->running());
    slow->terminate();
    // The time limit is far below the 30 seconds of the sleep, so a terminate() that did nothing
    // cannot pass unnoticed.
    EXPECT_EQ(within(5s, [&] { return slow->wait(); }), KILLED_STATUS);
    EXPECT_FALSE(slow->running());
    slow->terminate();  // after the reap: nothing to signal
    EXPECT_EQ(slow->wait(), KILLED_STATUS);
}

TEST(ChildProcess, TerminateFromAnotherThreadEndsABlockedRead) {
    // The shell's own child keeps standard error open after the shell is killed, so the read
    // cannot rely on the pipe closing.
    const auto child = ChildProcess::start(sh("sleep 30 & echo $! >&2; wait"));
    // The line holds the process id of the background sleep, from $!. Having read it, the test
    // also knows that the script has reached its wait, or is about to.
    const auto first = child->read_stderr_line();
    ASSERT_TRUE(first.has_value());
    const pid_t grandchild = std::stoi(*first);

    std::thread canceller([&] {
        // Gives the main thread time to enter the blocking read, which is the situation under
        // test.
        std::this_thread::sleep_for(200ms);
        child->terminate();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto next = within(5s, [&] { return child->read_stderr_line(); });
    const int status = within(5s, [&] { return child->wait(); });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    canceller.join();
    ::kill(grandchild, SIGKILL);

    EXPECT_FALSE(next.has_value());
    EXPECT_EQ(status, KILLED_STATUS);
    // The orphaned sleep holds the pipe open for about 30 seconds, so a return within 3 shows that
    // terminate() ended the read, not the closing of the pipe.
    EXPECT_LT(elapsed, 3s);
    EXPECT_FALSE(child->running());
}

TEST(ChildProcess, TerminateStillHandsOutBufferedLines) {
    const auto child = ChildProcess::start(sh(R"(printf 'a\nb\nc' >&2; exec sleep 30)"));
    // Reading the first line before the kill makes sure that output has arrived; otherwise the
    // child might be ended before it printed anything.
    ASSERT_EQ(child->read_stderr_line(), std::optional<std::string>("a"));
    child->terminate();
    // Lines received before the kill are not thrown away, and the unended "c" counts as a line
    // because the stream is over.
    EXPECT_EQ(within(5s, [&] { return read_all_lines(*child); }), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(child->wait(), KILLED_STATUS);
}

TEST(ChildProcess, TerminateBeforeAnyReadEndsAtOnce) {
    const auto child = ChildProcess::start({"sleep", "30"});
    child->terminate();
    // The sleep prints nothing, so the result is an empty list, and it must come at once instead
    // of after 30 seconds.
    EXPECT_EQ(within(5s, [&] { return read_all_lines(*child); }), std::vector<std::string>{});
    EXPECT_EQ(child->wait(), KILLED_STATUS);
}

TEST(ChildProcess, TerminateAfterExitChangesNothing) {
    const auto child = ChildProcess::start(sh("echo bye >&2; exit 5"));
    EXPECT_EQ(read_all_lines(*child), std::vector<std::string>{"bye"});
    EXPECT_EQ(child->wait(), 5);
    child->terminate();
    // The status stays 5 and does not turn into 137, as terminate() finds a child that is already
    // reaped.
    EXPECT_EQ(child->wait(), 5);
}

TEST(ChildProcess, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
    // Either stream alone overfills a pipe, and the order switches, so reading one stream to
    // its end before the other would block the child for good.
    const std::string script =
        "head -c 2000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o; "
        "head -c 1000000 /dev/zero | tr '\\0' e >&2; exit 9";
    // A deadlock would show here as a missed time limit.
    const CapturedRun run = within(20s, [&] { return run_and_capture(sh(script)); });
    EXPECT_EQ(run.exit_code, 9);
    EXPECT_EQ(run.out, std::string(3000000, 'o'));
    // Standard error is written in two parts, 2,000,000 and 1,000,000 bytes, with the standard
    // output between them, so 3,000,000 must arrive.
    EXPECT_EQ(run.err, std::string(3000000, 'e'));
}

TEST(ChildProcess, CapturedStreamsKeepTheirBytes) {
    // Captured output is neither split nor decoded: CR LF stays, and the byte FF is kept instead
    // of becoming a replacement mark as it does in Lines mode.
    const CapturedRun run = run_and_capture(sh(R"(printf '{"a":1}\r\n\377'; printf 'warn\r\n' >&2)"));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "{\"a\":1}\r\n\xFF");
    EXPECT_EQ(run.err, "warn\r\n");
}

TEST(ChildProcess, CapturedStdoutDoesNotBlockTheLineReader) {
    // The 2,000,000 bytes overfill the standard output pipe. Unless something empties it while the
    // lines are being read, the child stays stuck in its first command and "done" is not written.
    const auto child = ChildProcess::start(sh("head -c 2000000 /dev/zero | tr '\\0' o; echo done >&2"),
                                           StdoutMode::Capture, StderrMode::Lines);
    EXPECT_EQ(within(20s, [&] { return read_all_lines(*child); }), std::vector<std::string>{"done"});
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->captured_stdout().size(), 2000000u);
}

// The descriptors a child lists in /proc/self/fd; ls itself opens one more to read it.
std::vector<int> child_descriptors() {
    // ls lists its own /proc/self/fd, so the numbers are those of the started child and not of
    // this process.
    const CapturedRun run = run_and_capture({"/bin/ls", "-1", "/proc/self/fd"});
    std::istringstream lines(run.out);
    std::vector<int> fds;
    for (std::string line; std::getline(lines, line);) fds.push_back(std::stoi(line));
    return fds;
}

TEST(ChildProcess, ChildrenGetOnlyTheStandardStreamsWhateverElseIsOpen) {
    if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc";
    // Other code in the process opens descriptors without close-on-exec while children start.
    std::atomic<bool> stop{false};
    // Keeps eight extra descriptors opening and closing during the starts, so that some are likely
    // to be open at the moment a child is created.
    std::thread opener([&] {
        while (!stop) {
            std::vector<int> opened;
            for (int i = 0; i < 8; ++i) opened.push_back(::open("/dev/null", O_RDONLY));
            for (const int fd : opened)
                if (fd >= 0) ::close(fd);
        }
    });
    // Opened without O_CLOEXEC, so a plain fork and exec would hand it on to each child.
    const int held = ::open("/dev/null", O_RDONLY);  // one that stays open throughout
    ASSERT_GE(held, 0);
    std::vector<std::future<std::vector<int>>> workers;
    // Three threads with 15 listings each make 45 starts, several at a time, so one start could
    // also leak its pipes into another's child.
    for (int thread = 0; thread < 3; ++thread) {
        workers.push_back(std::async(std::launch::async, [] {
            std::vector<int> seen;
            for (int i = 0; i < 15; ++i)
                for (const int fd : child_descriptors()) seen.push_back(fd);
            return seen;
        }));
    }
    for (auto& worker : workers) {
        // 0, 1 and 2, and the folder ls reads, which takes the lowest free number: 3.
        for (const int fd : worker.get()) EXPECT_LE(fd, 3);
    }
    // Stopped only after the workers' results are in, so that descriptors keep opening through all
    // the starts.
    stop = true;
    opener.join();
    ::close(held);
}

TEST(ChildProcess, RunsInTheWorkingFolderGiven) {
    test::TempDir dir;
    const std::filesystem::path folder = dir.path() / "stills folder";
    std::filesystem::create_directories(folder);
    const auto child = ChildProcess::start({"/bin/sh", "-c", "pwd >&2; echo x > written"},
                                           StdoutMode::Discard, StderrMode::Lines, folder);
    // The shell may report the folder with links resolved, so the expected path is resolved as
    // well, in case the temporary folder is reached through a link.
    EXPECT_EQ(child->read_stderr_line(),
              std::optional<std::string>(std::filesystem::canonical(folder).string()));
    EXPECT_EQ(child->wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "written"));
    // The program exists here; the missing folder alone has to make the start fail, rather than
    // let the child run somewhere else.
    EXPECT_THROW(
        ChildProcess::start({"/bin/true"}, StdoutMode::Discard, StderrMode::Lines, dir.path() / "missing"),
        ProcessStartError);
}

bool process_gone(pid_t pid) {
    // A child that outlived us may be re-parented to a reaper that never reaps: a zombie is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The text looks like "4711 (sleep) S 1 ...". The name may itself hold blanks or brackets, so
    // the last closing bracket is searched for; the state letter stands two places after it.
    const std::size_t close = text.rfind(')');
    // A text without a bracket, such as an empty read because the process went away after the file
    // was opened, also counts as gone.
    return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

TEST(ChildProcess, AChildOutlivesTheThreadThatStartedItButNotUs) {
    // Started from a thread that then ends: the child must go on.
    std::shared_ptr<ChildProcess> child;
    std::thread([&] { child = ChildProcess::start({"/bin/sleep", "30"}); }).join();
    // On Linux a parent-death signal is tied to the thread that started the child, not to the
    // whole process. The pause leaves time for such a signal to take effect before the child is
    // checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(child->running());
    child->terminate();
    child->wait();

    // A program that starts a child and is then killed outright takes its child with it.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv("VIDRANE_TEST_AS_PARENT", "1", 1);
    // Runs this test program again, limited to the one test that plays the parent. The variable
    // set just before is inherited and switches that test on; it is removed from this process
    // right after the start.
    const auto parent =
        ChildProcess::start({self.string(), "--gtest_filter=ChildProcessParent.StartsASleeper"},
                            StdoutMode::Discard, StderrMode::Lines);
    ::unsetenv("VIDRANE_TEST_AS_PARENT");
    std::optional<std::string> line;
    pid_t sleeper = -1;
    while ((line = within(20s, [&] { return parent->read_stderr_line(); }))) {
        // Other lines on standard error are skipped. The prefix is eight characters long, so
        // "sleeper 4711" leaves "4711" for the number.
        if (line->rfind("sleeper ", 0) == 0) {
            sleeper = std::stoi(line->substr(8));
            break;
        }
    }
    ASSERT_GT(sleeper, 0) << "the parent did not start its child";
    EXPECT_FALSE(process_gone(sleeper));
    parent->terminate();  // SIGKILL: no handler of ours runs
    parent->wait();
    // The sleeper ends some time after its parent, not in the same instant, so its state is polled
    // for up to 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!process_gone(sleeper) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(sleeper)) << "child " << sleeper << " outlived its parent";
    if (!process_gone(sleeper)) ::kill(sleeper, SIGKILL);
}

// The parent of the test above, run in a process of its own; skipped in ordinary runs.
TEST(ChildProcessParent, StartsASleeper) {
    if (::getenv("VIDRANE_TEST_AS_PARENT") == nullptr) GTEST_SKIP() << "only as the parent of another test";
    std::shared_ptr<ChildProcess> child;
    // From a thread that ends at once: the child must not depend on that thread.
    std::thread([&] {
        // The exec keeps the process id, so the number printed by the shell is that of the sleep
        // that follows.
        child = ChildProcess::start({"/bin/sh", "-c", "echo sleeper $$ >&2; exec /bin/sleep 60"});
    }).join();
    // Passes the line on through this process's own standard error, the pipe which the outer test
    // reads; std::endl flushes it.
    if (const auto line = child->read_stderr_line()) std::cerr << *line << std::endl;
    // Stays alive to be killed from outside. Returning would release the child object in the
    // ordinary way, which is not what the outer test is about.
    std::this_thread::sleep_for(60s);
}

#else  // _WIN32

// ---------------------------------------------------------------------------------------------
// Running children: this test program, started with "--child-role", stands in for FFmpeg

constexpr int KILLED_STATUS = 1;
constexpr int RACE_ROUNDS = 8;  // starting a process costs far more here

std::string own_executable() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return utf8_from_wide(std::wstring_view(buffer.data(), length));
}

// The flag becomes args[1] and the role's name args[2] in child_role_checked; the role's own
// arguments start at args[3].
std::vector<std::string> child(const std::vector<std::string>& role) {
    std::vector<std::string> argv{own_executable(), "--child-role"};
    argv.insert(argv.end(), role.begin(), role.end());
    return argv;
}

// Output bytes travel to the child as hex because the command line is wide text: a byte such as
// FF, which is not valid UTF-8, would not survive the conversion. "\xFF\n" becomes "ff0a".
std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // The cast matters because char may be signed: FF would be -1, and shifting that would
        // give a negative index instead of 15.
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return hex;
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

void write_all(DWORD stream, const std::string& bytes) {
    const HANDLE handle = ::GetStdHandle(stream);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // WriteFile may take fewer bytes than offered, so the loop goes on from what was written,
        // in chunks of at most 65,536 bytes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
        if (!::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) return;
        done += written;
    }
}

// Runs before the tests: plays the child when asked to, and never returns then.
const bool child_role_checked = [] {
    // This runs while static objects are set up, before main has its arguments, so they are read
    // from the process's own command line.
    const auto args = parse_windows_command_line(utf8_from_wide(::GetCommandLineW()));
    // An ordinary test run leaves here and goes on to main. Otherwise the process ends below, so
    // that no tests run in the child.
    if (args.size() < 3 || args[1] != "--child-role") return false;
    const std::string& role = args[2];
    UINT code = 0;
    // Five entries: program, flag, role, the bytes in hex and the exit code.
    if (role == "stderr" && args.size() == 5) {
        write_all(STD_ERROR_HANDLE, from_hex(args[3]));
        code = static_cast<UINT>(std::stoul(args[4]));
    } else if (role == "args") {
        std::string echoed;
        for (std::size_t i = 3; i < args.size(); ++i) echoed += "[" + args[i] + "]";
        write_all(STD_ERROR_HANDLE, echoed + "\n");
    } else if (role == "stdin") {
        char buffer[64];
        DWORD read = 0;
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        // A missing handle, a failed read and a read of 0 bytes are all reported as the end of
        // input.
        const bool got = in != nullptr && in != INVALID_HANDLE_VALUE &&
                         ::ReadFile(in, buffer, sizeof buffer, &read, nullptr) && read > 0;
        write_all(STD_ERROR_HANDLE, got ? "read:" + std::string(buffer, read) + "\n" : std::string("eof\n"));
    } else if (role == "cwd") {
        wchar_t folder[32768];
        const DWORD length = ::GetCurrentDirectoryW(32768, folder);
        write_all(STD_ERROR_HANDLE, utf8_from_wide(std::wstring_view(folder, length)) + "\n");
    } else if (role == "sleep") {
        write_all(STD_ERROR_HANDLE, "up\n");
        ::Sleep(30000);
    } else if (role == "spam") {
        write_all(STD_ERROR_HANDLE, std::string(2000000, 'e'));
        write_all(STD_OUTPUT_HANDLE, std::string(3000000, 'o'));
        write_all(STD_ERROR_HANDLE, std::string(1000000, 'e'));
        code = 9;
    } else {
        // An unknown role, or "stderr" with the wrong number of arguments, ends with a code that
        // the tests do not expect.
        code = 100;
    }
    ::ExitProcess(code);
}();

// Says "up" on standard error, then sleeps until it is ended.
std::vector<std::string> sleeper() { return child({"sleep"}); }

TEST(ChildProcess, ReadsStderrLinesAndGivesTheExitCode) {
    // The two line ends in a row after "byte" make the blank line in the expected list.
    const auto process = ChildProcess::start(child({"stderr",
                                                    to_hex("one\rtwo\r\nthree\nbad\xFF"
                                                           "byte\r\n\r\n  last  "),
                                                    "3"}));
    const std::vector<std::string> expected{"one", "two",     "three", "bad" + REPLACEMENT + "byte",
                                            "",    "  last  "};
    EXPECT_EQ(read_all_lines(*process), expected);
    EXPECT_EQ(process->wait(), 3);
    EXPECT_EQ(process->wait(), 3) << "wait() is repeatable";
}

TEST(ChildProcess, ChildrenReadNothingFromOurStandardInput) {
    // Our standard input becomes a pipe holding data; the child must see the end of its input.
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(write_end, "q\r\n", 3, &written, nullptr));
    ::CloseHandle(write_end);
    const HANDLE saved = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, read_end);
    // Started while the pipe is the standard input, so that a child inheriting it would read "q";
    // the real handle is put back directly afterwards.
    const auto process = ChildProcess::start(child({"stdin"}));
    ::SetStdHandle(STD_INPUT_HANDLE, saved);
    EXPECT_EQ(read_all_lines(*process), std::vector<std::string>{"eof"});
    EXPECT_EQ(process->wait(), 0);
    char buffer[8];
    DWORD read = 0;
    // The three bytes must still be in the pipe, which shows that the child took none of them.
    EXPECT_TRUE(::ReadFile(read_end, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "q\r\n");
    ::CloseHandle(read_end);
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
    // %PATH%, & and | would be expanded or acted on by a command interpreter, so they show that
    // none stands in between.
    const std::vector<std::string> args{
        "a b",      "", "q\"uote", R"(trailing\)", R"(C:\My Videos\)", "%PATH%", "caf\xC3\xA9 \xE6\x9D\xB1",
        "x & y | z"};
    std::vector<std::string> argv = child({"args"});
    argv.insert(argv.end(), args.begin(), args.end());
    const auto process = ChildProcess::start(argv);
    std::string expected;
    for (const std::string& arg : args) expected += "[" + arg + "]";
    EXPECT_EQ(read_all_lines(*process), std::vector<std::string>{expected});
    EXPECT_EQ(process->wait(), 0);
}

TEST(ChildProcess, RunsInTheWorkingFolderGiven) {
    test::TempDir dir;
    const std::filesystem::path folder = dir.path() / path_from_utf8("stills \xC3\xA9");
    std::filesystem::create_directories(folder);
    const auto process = ChildProcess::start(child({"cwd"}), StdoutMode::Discard, StderrMode::Lines, folder);
    const auto line = process->read_stderr_line();
    ASSERT_TRUE(line.has_value());
    // Compares the folders themselves, since Windows may report the same one with another
    // spelling, such as a short name.
    EXPECT_TRUE(std::filesystem::equivalent(path_from_utf8(*line), folder)) << *line;
    EXPECT_EQ(process->wait(), 0);
}

TEST(ChildProcess, StartFailureCarriesTheSystemMessage) {
    const std::string missing = R"(C:\nonexistent folder\ffmpeg.exe)";
    try {
        ChildProcess::start({missing, "-version"});
        ADD_FAILURE() << "started a missing program";
    } catch (const ProcessStartError& error) {
        const std::string message = error.what();
        const std::string prefix = "Cannot start " + missing + ": ";
        // Just the start of the message is compared, because the system's own text depends on the
        // language of Windows; the next check asks that some text follows.
        EXPECT_EQ(message.substr(0, prefix.size()), prefix);
        EXPECT_GT(message.size(), prefix.size());
    }
    EXPECT_THROW(ChildProcess::start({}), ProcessStartError);
    EXPECT_THROW(run_and_capture({missing}), ProcessStartError);
    EXPECT_THROW(ChildProcess::start({own_executable(), std::string("a\0b", 3)}), ProcessStartError);
}

TEST(ChildProcess, TerminateFromAnotherThreadEndsABlockedRead) {
    const auto process = ChildProcess::start(sleeper());
    // Once "up" has been read the child writes nothing more, so the next read is sure to block
    // until terminate() ends it.
    ASSERT_EQ(process->read_stderr_line(), std::optional<std::string>("up"));
    EXPECT_TRUE(process->running());
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        process->terminate();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto next = within(5s, [&] { return process->read_stderr_line(); });
    const int status = within(5s, [&] { return process->wait(); });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    canceller.join();
    EXPECT_FALSE(next.has_value());
    EXPECT_EQ(status, KILLED_STATUS);
    EXPECT_LT(elapsed, 5s);
    EXPECT_FALSE(process->running());
    process->terminate();
    EXPECT_EQ(process->wait(), KILLED_STATUS);
}

TEST(ChildProcess, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
    // The role writes 2,000,000 bytes of e, 3,000,000 of o, then 1,000,000 of e, so each stream
    // adds up to 3,000,000.
    const CapturedRun run = within(30s, [&] { return run_and_capture(child({"spam"})); });
    EXPECT_EQ(run.exit_code, 9);
    EXPECT_EQ(run.out, std::string(3000000, 'o'));
    EXPECT_EQ(run.err, std::string(3000000, 'e'));
}

#endif  // _WIN32

// ---------------------------------------------------------------------------------------------
// The extraction process shared with Cancel

TEST(CurrentProcess, TerminatesOnlyTheStoredRunningProcess) {
    CurrentProcess current;
    current.terminate_if_running();  // nothing stored: nothing happens
    EXPECT_EQ(current.get(), nullptr);

    const auto first = ChildProcess::start(sleeper());
    current.store(first);
    EXPECT_EQ(current.get(), first);
    current.terminate_if_running();
    EXPECT_EQ(within(5s, [&] { return first->wait(); }), KILLED_STATUS);
    current.terminate_if_running();  // already ended and reaped

    const auto second = ChildProcess::start(sleeper());
    // From here until the next store() no process is held, so terminate_if_running() has nothing
    // to act on and second keeps running.
    current.clear();
    current.terminate_if_running();
    EXPECT_TRUE(second->running()) << "a cleared handle is not terminated";
    current.store(second);
    current.terminate_if_running();
    EXPECT_EQ(within(5s, [&] { return second->wait(); }), KILLED_STATUS);
}

TEST(CurrentProcess, CancelRacingTheWorkerNeverHangsOrLosesTheProcess) {
    for (int round = 0; round < RACE_ROUNDS; ++round) {
        CurrentProcess current;
        const auto child = ChildProcess::start(sleeper());
        current.store(child);

        // Cancel on one thread, the worker reading and waiting on another, a third thread
        // clearing the handle as Finish would.
        std::thread cancel([&] { current.terminate_if_running(); });
        // Depending on the timing, the clear comes before or after the cancel; both orders must
        // leave current empty and the child endable.
        std::thread finish([&] {
            current.get();
            current.clear();
        });
        std::vector<std::string> lines;
        // The list is written by this thread and looked at only after worker.join(), so it needs
        // no lock.
        std::thread worker([&] { lines = read_all_lines(*child); });

        cancel.join();
        finish.join();
        // When the clear won, Cancel found nothing: end the child the way Cancel would have.
        child->terminate();
        worker.join();
        EXPECT_EQ(within(5s, [&] { return child->wait(); }), KILLED_STATUS) << "round " << round;
        // One line if the child printed "up" before it was killed, none if the kill came first.
        EXPECT_LE(lines.size(), 1u);
        EXPECT_EQ(current.get(), nullptr);
    }
}

}  // namespace
}  // namespace vidrane
