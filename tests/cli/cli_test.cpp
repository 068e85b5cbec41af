#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

#include "app/settings.h"
#include "app/version.h"
#include "cli/cli_options.h"
#include "cli/progress_printer.h"
#include "extract/child_process.h"
#include "extract/path_text.h"
#include "extract/stand_in_tools.h"
#include "support/media.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include "cli/cli_run.h"
#endif

namespace vidrane {
namespace {

using cli::CliOptions;
using test::path_text;
using test::TempDir;
namespace fs = std::filesystem;

// ---- The argument parser ----

TEST(ParseBoolWord, AcceptsTheEightWordsInAnyCase) {
    const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
        {"true", true},
        {"TRUE", true},
        {"1", true},
        {"yes", true},
        {"On", true},
        {"false", false},
        {"False", false},
        {"0", false},
        {"no", false},
        {"OFF", false},
        {"", std::nullopt},
        {"2", std::nullopt},
        {"y", std::nullopt},
        {" true", std::nullopt},
        {"enabled", std::nullopt},
    };
    for (const auto& [word, expected] : cases) {
        SCOPED_TRACE("[" + word + "]");
        EXPECT_EQ(cli::parse_bool_word(word), expected);
    }
}

TEST(ParseCliArguments, AcceptedCommandLines) {
    using Overrides = std::vector<std::pair<std::string, SettingValue>>;
    struct Case {
        std::vector<std::string> args;
        CliOptions::Action action;
        std::optional<std::string> settings_file;
        Overrides overrides;
        std::vector<std::string> paths;
    };
    const auto run = CliOptions::Action::Run;
    const std::vector<Case> cases = {
        {{}, run, std::nullopt, {}, {}},
        {{"a.mp4", "clips"}, run, std::nullopt, {}, {"a.mp4", "clips"}},
        {{"--set", "use_gpu=YES", "--set=interval=2,5", "x.mov"},
         run,
         std::nullopt,
         {{"use_gpu", SettingValue{true}}, {"interval", SettingValue{std::string("2,5")}}},
         {"x.mov"}},
        // Only the first "=" separates; a text value may be empty.
        {{"--set", "global_output_path=/a=b", "--set", "in_time="},
         run,
         std::nullopt,
         {{"global_output_path", SettingValue{std::string("/a=b")}},
          {"in_time", SettingValue{std::string()}}},
         {}},
        {{"--settings", "s.json", "--settings=t.json", "v.mp4"}, run, "t.json", {}, {"v.mp4"}},
        {{"--", "--set", "-x"}, run, std::nullopt, {}, {"--set", "-x"}},
        {{"-", "a.mp4"}, run, std::nullopt, {}, {"-", "a.mp4"}},
        {{"a.mp4", "--help", "--bogus"}, CliOptions::Action::Help, std::nullopt, {}, {"a.mp4"}},
        {{"-h"}, CliOptions::Action::Help, std::nullopt, {}, {}},
        {{"--version", "--set"}, CliOptions::Action::Version, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parse = cli::parse_cli_arguments(c.args);
        ASSERT_TRUE(parse.options.has_value()) << parse.error;
        EXPECT_EQ(parse.options->action, c.action);
        EXPECT_EQ(parse.options->settings_file, c.settings_file);
        EXPECT_EQ(parse.options->overrides, c.overrides);
        EXPECT_EQ(parse.options->paths, c.paths);
    }
}

TEST(ParseCliArguments, UsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--set"}, "--set needs KEY=VALUE"},
        {{"--set", "use_gpu"}, "--set needs KEY=VALUE, got 'use_gpu'"},
        {{"--set", "nosuch=1"}, "unknown setting 'nosuch'"},
        {{"--set", "Use_gpu=1"}, "unknown setting 'Use_gpu'"},
        {{"--set", "use_gpu=2"}, "setting 'use_gpu' takes true/false, 1/0, yes/no or on/off, got '2'"},
        {{"--set=bypass_existing="},
         "setting 'bypass_existing' takes true/false, 1/0, yes/no or on/off, got ''"},
        {{"a.mp4", "--settings"}, "--settings needs a file"},
        {{"--settings="}, "--settings needs a file"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x", "--help"}, "unknown option '-x'"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto parse = cli::parse_cli_arguments(args);
        EXPECT_FALSE(parse.options.has_value());
        EXPECT_EQ(parse.error, error);
    }
}

TEST(CliUsageText, NamesEverySetting) {
    const std::string usage = cli::cli_usage_text();
    EXPECT_EQ(usage.rfind("Usage: vidrane-cli [--settings FILE] [--set KEY=VALUE]... PATH...\n", 0), 0u);
    for (const SettingSpec& spec : SETTING_SPECS) {
        EXPECT_NE(usage.find("\n  " + std::string(spec.key) + " ("), std::string::npos) << spec.key;
    }
}

// ---- The progress printer ----

ProgressMessage message(std::string action, std::variant<std::monostate, double, std::string> value = {},
                        std::string title = "", std::string text = "") {
    ProgressMessage m;
    m.action = std::move(action);
    m.value = std::move(value);
    m.title = std::move(title);
    m.message = std::move(text);
    return m;
}

TEST(ProgressBarText, FillsByWholePercent) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "[------------------------------]   0%"},
        {9.99, "[##----------------------------]   9%"},
        {50.0, "[###############---------------]  50%"},
        {100.0, "[##############################] 100%"},
        {250.0, "[##############################] 100%"},
        {-3.0, "[------------------------------]   0%"},
        {std::nan(""), "[------------------------------]   0%"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(cli::progress_bar_text(value), expected);
    }
}

TEST(ProgressPrinter, WithoutTerminalPrintsOneLinePerWholePercent) {
    std::ostringstream out, err;
    cli::ProgressPrinter printer(out, err, false);
    for (const double value : {0.0, 0.4, 0.99, 1.0, 37.5, 37.9}) printer.print(message("progress", value));
    printer.print(message("status", std::string("clip.mp4: 00:00:01.000 / 00:00:02.000")));
    printer.print(message("progress", 36.0));  // a CPU retry starts this video's share again
    printer.print(message("progress", 100.0));
    printer.print(message("current_file", std::string("Processing 1/1: clip.mp4")));
    printer.print(message("log", std::string("two\nlines")));
    printer.print(message("bogus", std::string("ignored")));
    printer.print(message("done_message", {}, "Finished", "Done. Saved 2 JPG file(s) from 1 video(s)."));
    printer.print(message("finish"));
    EXPECT_EQ(
        out.str(),
        "Progress: 0%\nProgress: 1%\nProgress: 37%\nclip.mp4: 00:00:01.000 / 00:00:02.000\nProgress: 36%\n"
        "Progress: 100%\nProcessing 1/1: clip.mp4\ntwo\nlines\n"
        "Finished: Done. Saved 2 JPG file(s) from 1 video(s).\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(printer.finished());
    EXPECT_FALSE(printer.saw_error());
}

TEST(ProgressPrinter, OnTerminalRedrawsOneBarLineUnderTheText) {
    std::ostringstream out, err;
    cli::ProgressPrinter printer(out, err, true);
    const std::string bar10 = "[###---------------------------]  10%";
    const std::string bar20 = "[######------------------------]  20%";
    const std::string blank(bar10.size(), ' ');
    printer.print(message("progress", 10.0));
    printer.print(message("progress", 10.5));  // same text: no redraw
    printer.print(message("status", std::string("half")));
    printer.print(message("progress", 20.0));
    printer.print(message("error_message", {}, "Error", "boom"));
    printer.print(message("finish"));
    EXPECT_EQ(out.str(), "\r" + bar10 + "\r" + blank + "\rhalf\n" + bar10 + "\r" + bar20 + "\r" + blank +
                             "\r" + bar20 + "\n");
    EXPECT_EQ(err.str(), "Error: boom\n");
    EXPECT_TRUE(printer.saw_error());
}

// ---- The executable ----

#ifndef _WIN32

using test::cli_argv;
using test::CliRun;
using test::run_cli;

class CliExecutable : public testing::Test {
protected:
    // Tools that answer in this test's folder: a probe without answers and an FFmpeg that
    // writes two frames.
    void add_stand_in_tools(const std::string& ffmpeg_body = "") {
        test::write_script(dir_ / "ffprobe", "exit 1\n");
        test::write_script(dir_ / "ffmpeg",
                           std::string(test::SCRIPT_LAST_ARG) + ffmpeg_body + test::script_write_frames(2));
    }
    // Settings that no file next to the executable can change.
    std::vector<std::string> isolated(std::vector<std::string> args) {
        args.insert(args.begin(), {"--settings", path_text(dir_ / "none.json")});
        return args;
    }

    TempDir dir_;
};

TEST_F(CliExecutable, HelpAndVersion) {
    const CliRun help = run_cli(dir_.path(), {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, cli::cli_usage_text());
    const CliRun version = run_cli(dir_.path(), {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The version is CMake's project version.
    EXPECT_EQ(version.out, "Vidrane v" + std::to_string(VIDRANE_VERSION_MAJOR) + "." +
                               std::to_string(VIDRANE_VERSION_MINOR) + "\n");
}

TEST_F(CliExecutable, UsageErrorsAndRefusalsExitWithTwo) {
    add_stand_in_tools();
    test::write_file(dir_ / "clip.mp4", "");
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> path_env;
        bool tools_here;
        std::string err;
    };
    const std::string try_help = "Try 'vidrane-cli --help' for more information.\n";
    const std::vector<Case> cases = {
        {{"--set", "nosuch=1", "clip.mp4"},
         std::nullopt,
         true,
         "vidrane-cli: unknown setting 'nosuch'\n" + try_help},
        {{"--set", "use_gpu=perhaps", "clip.mp4"},
         std::nullopt,
         true,
         "vidrane-cli: setting 'use_gpu' takes true/false, 1/0, yes/no or on/off, got 'perhaps'\n" +
             try_help},
        {{"--bogus"}, std::nullopt, true, "vidrane-cli: unknown option '--bogus'\n" + try_help},
        {isolated({}), std::nullopt, true, "No files: Please add at least one video file.\n"},
        {isolated({"notes.txt", "nothing-here"}), std::nullopt, true,
         "No files: Please add at least one video file.\n"},
        {isolated({"--set", "interval=0", "clip.mp4"}), std::nullopt, true,
         "Invalid interval: Please enter a valid number greater than 0.\n"},
        {isolated({"clip.mp4"}), "/nonexistent", false,
         "FFmpeg not found: Place ffmpeg.exe next to this script or next to the final EXE, then launch "
         "again.\n"},
    };
    TempDir empty_folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        fs::path folder = dir_.path();
        if (!c.tools_here) {
            folder = empty_folder.path();
            fs::copy_file(dir_ / "clip.mp4", folder / "clip.mp4", fs::copy_options::overwrite_existing);
        }
        const CliRun run = run_cli(folder, c.args, c.path_env);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(dir_ / "clip - extracted images"));
}

TEST_F(CliExecutable, SettingsFileThenSetDecideTheRun) {
    add_stand_in_tools();
    test::write_file(dir_ / "clip.mp4", "");
    const fs::path settings = dir_ / "my settings.json";
    const std::string saved = "{\n  \"output_format\": \"png\",\n  \"use_gpu\": false\n}";
    test::write_file(settings, saved);
    struct Case {
        std::vector<std::string> sets;
        std::string done_status;
    };
    const std::vector<Case> cases = {
        {{}, "clip.mp4: done on CPU, saved 2 PNG file(s)"},
        {{"--set", "output_format=dpx"}, "clip.mp4: done on CPU, saved 2 DPX file(s)"},
        {{"--set", "output_format=dpx", "--set", "output_format=exr"},
         "clip.mp4: done on CPU, saved 2 EXR file(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sets));
        std::vector<std::string> args{"--settings", path_text(settings)};
        args.insert(args.end(), c.sets.begin(), c.sets.end());
        args.push_back("clip.mp4");
        const CliRun run = run_cli(dir_.path(), args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("\n" + c.done_status + "\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(test::read_file(settings), saved) << "the command line never writes the settings";
}

TEST_F(CliExecutable, FailedVideoExitsWithOne) {
    // Letters outside hexadecimal, so the random temporary folder name cannot match.
    add_stand_in_tools("case \"$*\" in *broken*) echo 'unreadable input' >&2; exit 1 ;; esac\n");
    test::write_file(dir_ / "broken.mp4", "");
    test::write_file(dir_ / "good.mp4", "");
    const CliRun run = run_cli(dir_.path(), isolated({"--set", "use_gpu=off", "good.mp4", "broken.mp4"}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("Finished: Done. Saved 2 JPG file(s) from 2 video(s).\n\nFailures:\n"
                           "broken.mp4: FFmpeg failed on broken.mp4.\n\nunreadable input\n"),
              std::string::npos)
        << run.out;
}

TEST_F(CliExecutable, RealRunOverAFolderOfTwoClips) {
    if (!test::system_ffmpeg() || !test::system_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    fs::create_directories(dir_ / "clips" / "sub");
    test::make_small_clip(dir_ / "clips" / "b.mp4");
    fs::copy_file(dir_ / "clips" / "b.mp4", dir_ / "clips" / "sub" / "a.mp4");
    test::write_file(dir_ / "clips" / "notes.txt", "not a video");

    // The clip given again by itself is no second entry.
    const CliRun run = run_cli(
        dir_.path(), isolated({"--set", "use_gpu=no", "--set", "interval=1", "clips", "clips/b.mp4"}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Batch started with 2 video(s).\nProcessing 1/2: b.mp4\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nProcessing 2/2: a.mp4\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nProgress: 100%\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nBatch completed\nFinished: Done. Saved 4 JPG file(s) from 2 video(s).\n"),
              std::string::npos)
        << run.out;
    for (const fs::path& still : {dir_ / "clips" / "b - extracted images" / "b_00-00-00-000.jpg",
                                  dir_ / "clips" / "b - extracted images" / "b_00-00-01-000.jpg",
                                  dir_ / "clips" / "sub" / "a - extracted images" / "a_00-00-00-000.jpg",
                                  dir_ / "clips" / "sub" / "a - extracted images" / "a_00-00-01-000.jpg"}) {
        EXPECT_TRUE(fs::exists(still)) << still;
    }
    // At most one progress line per whole percent.
    std::istringstream lines(run.out);
    std::string line, previous;
    while (std::getline(lines, line)) {
        if (line.rfind("Progress: ", 0) != 0) continue;
        EXPECT_NE(line, previous);
        previous = line;
    }
}

TEST_F(CliExecutable, SignalCancelsTheBatchAndExitsWith130) {
    // FFmpeg stands in as a process that hangs after noting its process id.
    test::write_script(dir_ / "ffprobe", "exit 1\n");
    test::write_script(dir_ / "ffmpeg", "echo $$ > \"$(dirname \"$0\")/ffmpeg.pid\"\nexec sleep 60\n");
    test::write_file(dir_ / "a.mp4", "");
    test::write_file(dir_ / "b.mp4", "");
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        fs::remove(dir_ / "ffmpeg.pid");
        const auto argv = cli_argv(dir_.path(), isolated({"--set", "use_gpu=off", "a.mp4", "b.mp4"}),
                                   std::nullopt, "echo $$ > cli.pid; ");
        const auto child = ChildProcess::start(argv, StdoutMode::Capture, StderrMode::Capture);
        ASSERT_TRUE(test::wait_for_file(dir_ / "ffmpeg.pid"));
        const pid_t cli_pid = std::stoi(test::read_file(dir_ / "cli.pid"));
        ASSERT_EQ(::kill(cli_pid, signal_number), 0);

        auto exit_code = std::async(std::launch::async, [&] { return child->wait(); });
        ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(exit_code.get(), 130);
        const std::string out = child->captured_stdout();
        EXPECT_NE(out.find("\nCancelling...\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nBatch cancelled\nCancelled: Cancelled. Saved 0 JPG file(s) before stopping.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Processing 2/2"), std::string::npos) << "the second video is not started";
        const pid_t ffmpeg_pid = std::stoi(test::read_file(dir_ / "ffmpeg.pid"));
        EXPECT_NE(::kill(ffmpeg_pid, 0), 0) << "the extraction process is gone";
    }
}

#endif

}  // namespace
}  // namespace vidrane
