/*
 * Tests the command line in three layers: the argument parser, the printer that turns batch events
 * into text, and the executable itself. The first two are called in-process with tables of inputs
 * and exact expected texts. The printer tests share one scripted batch of two videos and the
 * constants of its expected lines, and replay terminal output through a small screen model to see
 * what a user would see. The executable tests, on POSIX only, run the program through a shell in a
 * temporary folder, mostly with scripts in place of ffmpeg and ffprobe. They judge it by exit
 * status, both output streams and the files left behind.
 */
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
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

#include "cli/cli_options.h"
#include "cli/progress_printer.h"
#include "common/path_text.h"
#include "common/settings.h"
#include "common/version.h"
#include "extract/stand_in_tools.h"
#include "process/child_process.h"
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
    // A word that is not listed gives no value at all, which differs from false: a caller can then
    // refuse "2" or an empty text rather than switch the setting off. Blanks are not trimmed here,
    // so " true" is refused, while the settings that take a value from a list do accept blanks
    // around it.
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
        // The brackets make the empty word and the leading blank visible in a failure message.
        SCOPED_TRACE("[" + word + "]");
        EXPECT_EQ(cli::parse_bool_word(word), expected);
    }
}

TEST(ParseCliArguments, AcceptedCommandLines) {
    using Overrides = std::vector<std::pair<std::string, SettingValue>>;
    // What one command line must give in full. Overrides are compared as an ordered list of keys
    // and typed values, so both their order and whether a value became a bool or stayed text
    // matter.
    struct Case {
        std::vector<std::string> args;
        CliOptions::Action action;
        // Empty when no file was named. When the option is repeated the last one counts, so s.json
        // followed by t.json leaves t.json.
        std::optional<std::string> settings_file;
        Overrides overrides;
        std::vector<std::string> paths;
    };
    const auto run = CliOptions::Action::Run;
    // The rows fix where parsing stops. After "--" everything is a path, even "--set", and a lone
    // "-" is a path too. Help and version end the parse at once: the "--bogus" after "--help" and
    // the "--set" without a value after "--version" raise no error, while a path read before them
    // is kept. The interval "2,5" stays text, so reading it as a number is left to later code.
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
        // A listed value in another letter case or with blanks around is that value.
        {{"--set", "extract_mode= Every Frame No Duplicates ", "--set", "output_format=PNG", "--set",
          "review_video_width=vertical 1080x1920 autocrop", "--set", "scene_threshold=very high"},
         run,
         std::nullopt,
         {{"extract_mode", SettingValue{std::string("every frame no duplicates")}},
          {"output_format", SettingValue{std::string("png")}},
          {"review_video_width", SettingValue{std::string("vertical 1080x1920 autocrop")}},
          {"scene_threshold", SettingValue{std::string("very high")}}},
         {}},
        {{"--", "--set", "-x"}, run, std::nullopt, {}, {"--set", "-x"}},
        {{"-", "a.mp4"}, run, std::nullopt, {}, {"-", "a.mp4"}},
        {{"a.mp4", "--help", "--bogus"}, CliOptions::Action::Help, std::nullopt, {}, {"a.mp4"}},
        {{"-h"}, CliOptions::Action::Help, std::nullopt, {}, {}},
        {{"--version", "--set"}, CliOptions::Action::Version, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parse = cli::parse_cli_arguments(c.args);
        // Must stop the test here, because the lines below dereference the options, which are
        // empty after a usage error.
        ASSERT_TRUE(parse.options.has_value()) << parse.error;
        EXPECT_EQ(parse.options->action, c.action);
        EXPECT_EQ(parse.options->settings_file, c.settings_file);
        EXPECT_EQ(parse.options->overrides, c.overrides);
        EXPECT_EQ(parse.options->paths, c.paths);
    }
}

TEST(ParseCliArguments, ReportSceneListAndVerbosity) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> report_file;
        // The scene list is on unless it is switched off; the other two are off unless asked for.
        bool scene_list, quiet, verbose;
        std::vector<std::string> paths;
    };
    // The parser hands on the report's "-" as plain text. A repeated report option keeps the last
    // file, as s.json over r.json, and after "--" the word "--report" is only a path.
    const std::vector<Case> cases = {
        {{"a.mp4"}, std::nullopt, true, false, false, {"a.mp4"}},
        {{"--report", "-", "a.mp4"}, "-", true, false, false, {"a.mp4"}},
        {{"--report=out.json", "--no-scene-list", "-q", "a.mp4"}, "out.json", false, true, false, {"a.mp4"}},
        {{"--verbose", "--report", "r.json", "--report", "s.json"}, "s.json", true, false, true, {}},
        {{"-v", "--", "--report"}, std::nullopt, true, false, true, {"--report"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parse = cli::parse_cli_arguments(c.args);
        ASSERT_TRUE(parse.options.has_value()) << parse.error;
        EXPECT_EQ(parse.options->report_file, c.report_file);
        EXPECT_EQ(parse.options->scene_list, c.scene_list);
        EXPECT_EQ(parse.options->quiet, c.quiet);
        EXPECT_EQ(parse.options->verbose, c.verbose);
        EXPECT_EQ(parse.options->paths, c.paths);
    }
}

TEST(ParseCliArguments, UsageErrors) {
    // Each row has the exact message, without the program's name, which the executable puts in
    // front. Keys are case-sensitive, so "Use_gpu" is unknown although listed values may be in any
    // case. Listed numbers are compared as text: "8.0" is not "8". The first problem met decides,
    // so "-x" before "--help" is an error, the reverse of the accepted line where help comes
    // first.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--set"}, "--set needs KEY=VALUE"},
        {{"--set", "use_gpu"}, "--set needs KEY=VALUE, got 'use_gpu'"},
        {{"--set", "nosuch=1"}, "unknown setting 'nosuch'"},
        {{"--set", "Use_gpu=1"}, "unknown setting 'Use_gpu'"},
        {{"--set", "use_gpu=2"}, "setting 'use_gpu' takes true/false, 1/0, yes/no or on/off, got '2'"},
        {{"--set=bypass_existing="},
         "setting 'bypass_existing' takes true/false, 1/0, yes/no or on/off, got ''"},
        // A value outside a list would run something else (a fallback, or another mode).
        {{"--set", "extract_mode=intervall"},
         "setting 'extract_mode' takes 'interval', 'every frame no duplicates' or 'scene cut detector', "
         "got 'intervall'"},
        {{"--set", "output_format=gif"},
         "setting 'output_format' takes 'jpg', 'png', 'exr' or 'dpx', got 'gif'"},
        {{"--set", "scene_threshold=banana"},
         "setting 'scene_threshold' takes 'low', 'medium', 'high' or 'very high', got 'banana'"},
        {{"--set", "contact_sheet_size="},
         "setting 'contact_sheet_size' takes 'small', 'medium', 'large' or 'custom', got ''"},
        {{"--set", "review_video_width=1000"},
         "setting 'review_video_width' takes '800', '1280', '1920', '3840' or 'vertical 1080x1920 autocrop', "
         "got '1000'"},
        {{"--set", "review_video_fps=8.0"},
         "setting 'review_video_fps' takes '1', '2', '4', '8', '12' or '24', got '8.0'"},
        {{"--set", "review_video_crop_mode=faces"},
         "setting 'review_video_crop_mode' takes 'center' or 'face detect', got 'faces'"},
        {{"a.mp4", "--settings"}, "--settings needs a file"},
        {{"--settings="}, "--settings needs a file"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x", "--help"}, "unknown option '-x'"},
        {{"a.mp4", "--report"}, "--report needs a file, or - for standard output"},
        {{"--report="}, "--report needs a file, or - for standard output"},
        {{"-q", "--verbose"}, "--quiet and --verbose cannot be used together"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto parse = cli::parse_cli_arguments(args);
        // A refused line yields no options, so a caller cannot run with half of them by mistake.
        EXPECT_FALSE(parse.options.has_value());
        EXPECT_EQ(parse.error, error);
    }
}

TEST(CliUsageText, NamesEverySetting) {
    const std::string usage = cli::cli_usage_text();
    // Searching backwards from position 0 can match only at position 0, so this asks whether the
    // text starts with the synopsis.
    EXPECT_EQ(usage.rfind("Usage: vidrane-cli [--settings FILE] [--set KEY=VALUE]... [--report FILE] "
                          "[--no-scene-list]\n                   [--quiet | --verbose] PATH...\n",
                          0),
              0u);
    // Walks the program's own table of settings, so a setting added there without a line in the
    // usage text fails here. The line break before the key and the " (" after it keep a key from
    // passing because it is part of a longer one.
    for (const SettingSpec& spec : SETTING_SPECS) {
        EXPECT_NE(usage.find("\n  " + std::string(spec.key) + " ("), std::string::npos) << spec.key;
    }
}

// ---- The progress printer ----

ProgressMessage message(std::string action, std::variant<std::monostate, double, std::string> value = {},
                        std::string title = "", std::string text = "") {
    ProgressMessage m;
    // A word that is not known becomes ProgressAction::none rather than an error, so a typing
    // mistake in a test would otherwise go unnoticed.
    m.action = action_from_text(action);
    // Catches a misspelt word here; "bogus" stands for a message no taker knows.
    if (action != "bogus") {
        // A non-fatal check, since the fatal ASSERT macros can only be used in functions that
        // return void and this one returns the message.
        EXPECT_NE(m.action, ProgressAction::none) << action;
    }
    m.value = std::move(value);
    m.title = std::move(title);
    m.message = std::move(text);
    return m;
}

TEST(ProgressBarText, FillsByWholePercent) {
    // The bar has 30 cells, and both the percent and the cells are rounded down: 9.99 shows 9%,
    // and 9 * 30 / 100 = 2.7 fills two cells. Values outside 0 to 100 are clamped, and a value
    // that is not a number counts as 0.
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

// What the worker posts for a batch of two videos, the GPU failing on the first and the
// second failing outright: the texts it both shows and logs come as one event, the first
// video's last FFmpeg report lies past its stated duration, and a message no taker knows
// comes among them.
std::vector<BatchEvent> two_video_batch() {
    // The batch's closing text names the failed video again, which is why b.mp4's failure occurs
    // twice in the expected log: once when it happens and once in the summary.
    const std::string summary =
        "Done. Saved 3 JPG file(s) from 2 video(s).\n\nFailures:\nb.mp4: FFmpeg failed on b.mp4.";
    VideoFinished a_done;
    a_done.file_index = 1;
    a_done.video_path = "a.mp4";
    // This list, not the LoggedStatus event with the same words, is what puts the line on standard
    // error. Its text already starts with the video's name.
    a_done.failed_outputs = {{ReviewOutputKind::ContactSheet, "a.mp4: contact sheet failed (disk full)"}};
    VideoFinished b_failed;
    b_failed.file_index = 2;
    b_failed.video_path = "b.mp4";
    b_failed.status = VideoStatus::failed;
    // Comes without the video's name in front, unlike the failed output above. The expected error
    // line "b.mp4: FFmpeg failed on b.mp4." shows that the printer adds it.
    b_failed.message = "FFmpeg failed on b.mp4.";
    // The order decides the expected texts. The positions run through 0, 0.4, 37.5, 37.9 and 50
    // percent, which are three different whole percents: 0, 37 and 50. The plain progress message
    // of 50 that follows repeats the last one and must add no line. The FFmpeg line sits after the
    // last position, so a verbose log has it between "Progress: 50%" and the contact sheet's
    // failure.
    return {
        message("log", std::string("Batch started with 2 video(s).")),
        VideoStarted{1, 2, "a.mp4", "a - extracted images"},
        LoggedStatus{"a.mp4: starting with GPU decode", "a.mp4: starting with GPU decode"},
        LoggedStatus{"a.mp4: GPU failed, retrying on CPU", "a.mp4: GPU failed, retrying on CPU"},
        RunPosition{1, "a.mp4", 0.0, 0.0, 15.0},
        RunPosition{1, "a.mp4", 0.4, 0.12, 15.0},
        RunPosition{1, "a.mp4", 37.5, 11.25, 15.0},
        RunPosition{1, "a.mp4", 37.9, 11.37, 15.0},
        RunPosition{1, "a.mp4", 50.0, 16.0, 15.0},
        FfmpegLine{"frame=  3 fps=0.0 q=2.0 size=N/A"},
        message("progress", 50.0),
        LoggedStatus{"a.mp4: contact sheet failed", "a.mp4: contact sheet failed (disk full)"},
        message("status", std::string("a.mp4: done on CPU, saved 3 JPG file(s)")),
        a_done,
        VideoStarted{2, 2, "b.mp4", "b - extracted images"},
        message("log", std::string("b.mp4: FFmpeg failed on b.mp4.")),
        b_failed,
        message("bogus", std::string("ignored")),
        BatchFinished{BatchOutcome::finished, summary},
        message("finish"),
    };
}

// The expected log is cut in two at the point where the positions arrive, so that each test can
// put its own percent lines, or none, between this part and TWO_VIDEO_END.
const std::string TWO_VIDEO_LINES =
    "Batch started with 2 video(s).\n"
    "Processing 1/2: a.mp4\n"
    "a.mp4: starting with GPU decode\n"
    "a.mp4: GPU failed, retrying on CPU\n";
// Standard error, whatever the verbosity: the errors, also when the log shows them.
const std::string TWO_VIDEO_ERRORS =
    "a.mp4: contact sheet failed (disk full)\n"
    "b.mp4: FFmpeg failed on b.mp4.\n";
// The contact sheet's line carries the reason in brackets, which only the second text of its
// LoggedStatus has.
const std::string TWO_VIDEO_END =
    "a.mp4: contact sheet failed (disk full)\n"
    "a.mp4: done on CPU, saved 3 JPG file(s)\n"
    "Processing 2/2: b.mp4\n"
    "b.mp4: FFmpeg failed on b.mp4.\n"
    "Batch completed\n"
    "Finished: Done. Saved 3 JPG file(s) from 2 video(s).\n\nFailures:\nb.mp4: FFmpeg failed on b.mp4.\n";

// What a terminal shows after `bytes`: the finished lines, and each state the last line took
// before a carriage return moved back over it.
struct Screen {
    std::vector<std::string> lines;
    // Kept with any trailing blanks, so remains of a longer earlier state would show up in an
    // exact comparison.
    std::vector<std::string> live_states;
};
// Replays the bytes as a terminal would, for the two control characters the printer needs. It
// counts bytes rather than letters, which is enough for the plain ASCII texts of these tests.
Screen screen_of(const std::string& bytes) {
    Screen screen;
    std::string line;
    // Where the next byte lands. It is at most the length of the line, because both start at zero
    // together and a write moves it by one; so a byte either replaces one or is appended.
    std::size_t column = 0;
    auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    for (const char c : bytes) {
        if (c == '\n') {
            screen.lines.push_back(trimmed(line));
            line.clear();
            column = 0;
        } else if (c == '\r') {
            // A carriage return moves back but erases nothing, so the line keeps its text. For
            // "20%", a return, three blanks and another return, the first return records "20%",
            // the blanks overwrite it, and the second return finds nothing to record.
            if (!trimmed(line).empty()) screen.live_states.push_back(line);
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    // Text without a line break at the end gets a mark, so a live line that the printer failed to
    // take away makes the comparison of lines fail.
    if (!trimmed(line).empty()) screen.lines.push_back("(unfinished) " + line);
    return screen;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Output to a file or a pipe: no carriage returns, and a percent line only when the whole percent
// changes.
TEST(ProgressPrinter, WithoutTerminalEachTextOnceAndOneLinePerWholePercent) {
    std::ostringstream out, err;
    cli::ProgressPrinter printer(out, err, false);
    for (const auto& m : two_video_batch()) printer.print(m);
    EXPECT_EQ(out.str(), TWO_VIDEO_LINES + "Progress: 0%\nProgress: 37%\nProgress: 50%\n" + TWO_VIDEO_END);
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
    EXPECT_EQ(err.str(), TWO_VIDEO_ERRORS);
    EXPECT_TRUE(printer.finished());
    // Stays false although two errors were printed. It tells of a batch that ended with
    // BatchOutcome::error, not of single videos or outputs that failed.
    EXPECT_FALSE(printer.saw_error());
}

TEST(ProgressPrinter, ErrorsOnceWhenTheLogGoesToStandardErrorToo) {
    // With the report on standard output, the log lines go to standard error already.
    std::ostringstream both;
    // Both parameters are the same stream. The printer has to notice this, or each failure would
    // appear twice in a row; the expected text therefore has no TWO_VIDEO_ERRORS.
    cli::ProgressPrinter printer(both, both, false);
    for (const auto& m : two_video_batch()) printer.print(m);
    EXPECT_EQ(both.str(), TWO_VIDEO_LINES + "Progress: 0%\nProgress: 37%\nProgress: 50%\n" + TWO_VIDEO_END);
}

TEST(ProgressPrinter, ProgressGoingBackIsPrintedAgain) {
    // A CPU retry starts the video's share again.
    std::ostringstream out, err;
    cli::ProgressPrinter printer(out, err, false);
    // The rule is "differs from the last printed percent", not "is greater": 0.99 still counts as
    // 0 and prints nothing, 36 after 37 is printed, and the second 100 is dropped.
    for (const double value : {0.0, 0.99, 1.0, 37.5, 36.0, 100.0, 100.0})
        printer.print(message("progress", value));
    EXPECT_EQ(out.str(), "Progress: 0%\nProgress: 1%\nProgress: 37%\nProgress: 36%\nProgress: 100%\n");
}

TEST(ProgressPrinter, OnTerminalTextScrollsAboveOneLiveLine) {
    std::ostringstream out, err;
    // The printer reads this variable through the lambda below in place of a real clock, so the
    // test decides how much time passes and needs no waiting.
    double now = 100.0;
    cli::ProgressPrinter printer(
        out, err, true, cli::Verbosity::Normal, [&] { return now; }, 100);
    for (const auto& m : two_video_batch()) {
        // Moves the clock before each event. If it stood still, no time would have elapsed and
        // there would be nothing to estimate the time left from.
        now += 0.5;
        printer.print(m);
    }
    const Screen screen = screen_of(out.str());
    // The same lines as without a terminal, minus the percent lines, and the live line gone.
    EXPECT_EQ(joined(screen.lines), TWO_VIDEO_LINES + TWO_VIDEO_END);
    EXPECT_EQ(err.str(), TWO_VIDEO_ERRORS);
    ASSERT_FALSE(screen.live_states.empty());
    // Collected over all states, since the live line does not show a position or a time left in
    // each of them.
    bool saw_position = false, saw_time_left = false;
    for (const auto& state : screen.live_states) {
        SCOPED_TRACE(state);
        // Strictly less than the width of 100. A line that fills the last column can make a
        // terminal wrap, and a carriage return would then no longer reach the start of the text.
        EXPECT_LT(cli::display_length(state), 100u);
        // The script's last position is 16 seconds into a video stated to last 15.
        EXPECT_EQ(state.find("00:00:16.000"), std::string::npos) << "nothing past the duration";
        saw_position =
            saw_position || state.find("1/2: a.mp4  00:00:11.250 / 00:00:15.000") != std::string::npos;
        saw_time_left = saw_time_left || state.find(" left") != std::string::npos;
    }
    EXPECT_TRUE(saw_position);
    EXPECT_TRUE(saw_time_left);
    // The last report, clamped to the duration, is what the line showed last for that video.
    EXPECT_NE(joined(screen.live_states)
                  .find("[###############---------------]  50%  1/2: a.mp4  "
                        "00:00:15.000 / 00:00:15.000"),
              std::string::npos);
}

// Errors share the terminal with the live line, so the printer has to clear that line, write the
// error to the other stream and draw the line again.
TEST(ProgressPrinter, ErrorsGoToStandardErrorAndTheLiveLineComesBack) {
    std::ostringstream out, err;
    double now = 0.0;
    cli::ProgressPrinter printer(
        out, err, true, cli::Verbosity::Normal, [&] { return now; }, 80);
    printer.print(message("progress", 20.0));
    printer.print(BatchFinished{BatchOutcome::error, "disk full"});
    printer.print(message("progress", 30.0));
    printer.print(message("finish"));
    const Screen screen = screen_of(out.str());
    // No finished line at all: the error is on the other stream, and the final "finish" removed
    // the live line. Had it stayed, it would be listed here as unfinished.
    EXPECT_EQ(joined(screen.lines), "");
    EXPECT_EQ(err.str(), "Error: disk full\n");
    // Drawn, taken away for the error, drawn again, then replaced by the next percent.
    ASSERT_EQ(screen.live_states.size(), 3u) << testing::PrintToString(screen.live_states);
    EXPECT_EQ(screen.live_states[0], "[######------------------------]  20%");
    EXPECT_EQ(screen.live_states[1], "[######------------------------]  20%");
    EXPECT_EQ(screen.live_states[2], "[#########---------------------]  30%");
    // The counterpart of the two-video batch: here the batch as a whole ended in an error.
    EXPECT_TRUE(printer.saw_error());
}

TEST(ProgressPrinter, AStatusGoesOutAtOnceAndALoggedOneInTheLogsWords) {
    std::ostringstream out, err;
    cli::ProgressPrinter printer(out, err, false);
    printer.print(message("status", std::string("clip.mp4: reused existing JPG files")));
    EXPECT_EQ(out.str(), "clip.mp4: reused existing JPG files\n");
    printer.print(LoggedStatus{"clip.mp4: review video failed", "clip.mp4: review video failed (disk full)"});
    EXPECT_EQ(out.str(), "clip.mp4: reused existing JPG files\nclip.mp4: review video failed (disk full)\n");
    // The word "failed" in a status does not make it an error for standard error; failures get
    // there through the VideoFinished event.
    EXPECT_EQ(err.str(), "");
}

TEST(ProgressPrinter, QuietAndVerbose) {
    struct Case {
        cli::Verbosity verbosity;
        bool terminal;
        std::string out, err;
    };
    // All that a quiet run writes to standard output. Even the "Batch completed" line before it is
    // left out.
    const std::string summary =
        "Finished: Done. Saved 3 JPG file(s) from 2 video(s).\n\nFailures:\nb.mp4: FFmpeg failed on b.mp4.\n";
    // Quiet is tried with and without a terminal, because it has to suppress the live line as well
    // as the log. Verbose differs from the normal log by the one FFmpeg line, and the errors are
    // the same at either level.
    const std::vector<Case> cases = {
        {cli::Verbosity::Quiet, false, summary, TWO_VIDEO_ERRORS},
        {cli::Verbosity::Quiet, true, summary, TWO_VIDEO_ERRORS},
        {cli::Verbosity::Verbose, false,
         TWO_VIDEO_LINES + "Progress: 0%\nProgress: 37%\nProgress: 50%\nframe=  3 fps=0.0 q=2.0 size=N/A\n" +
             TWO_VIDEO_END,
         TWO_VIDEO_ERRORS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.verbosity));
        std::ostringstream out, err;
        cli::ProgressPrinter printer(out, err, c.terminal, c.verbosity);
        for (const auto& m : two_video_batch()) printer.print(m);
        // A line from outside the event stream follows the same verbosity: it is added in the
        // verbose case and swallowed in the quiet ones.
        printer.line("Cancelling...");
        EXPECT_EQ(out.str(), c.verbosity == cli::Verbosity::Quiet ? c.out : c.out + "Cancelling...\n");
        EXPECT_EQ(err.str(), c.err);
    }
}

// The text must stay shorter than the width. The bar is kept whole, the file name is shortened in
// the middle to fit, and if no useful room is left for the name it is dropped before the rest is
// cut.
TEST(LiveLineText, FitsTheWidthAndKeepsBothEndsOfTheName) {
    struct Case {
        double percent;
        std::string current_file, position;
        std::optional<double> time_left;
        std::size_t width;
        std::string expected;
    };
    // 40 percent of 30 cells is 12. The whole bar takes 37 columns, the figure to start from when
    // checking the widths below.
    const std::string bar40 = "[############------------------]  40%";
    // With width 110 there are 109 columns. Bar 37, position 27, time left 13 and three gaps of
    // two make 83, so 26 remain for the name: 12 from its start, three dots and 11 from its end.
    // With width 50 the bar and one gap take 39 of 49 columns, so ten characters of the position
    // survive. The last row counts letters, not bytes: an accented letter is two bytes but one
    // column.
    const std::vector<Case> cases = {
        {40.0, "", "", std::nullopt, 80, bar40},
        {40.0, "2/5: clip.mp4", "00:00:04.000 / 00:00:20.000", 75.4, 100,
         bar40 + "  2/5: clip.mp4  00:00:04.000 / 00:00:20.000  00:01:15 left"},
        {40.0, "2/5: a very long name of a clip.mp4", "00:00:04.000 / 00:00:20.000", 3725.0, 110,
         bar40 + "  2/5: a very ... a clip.mp4  00:00:04.000 / 00:00:20.000  01:02:05 left"},
        // Too narrow for the name: the name goes first, then the end of the line.
        {40.0, "2/5: clip.mp4", "00:00:04.000 / 00:00:20.000", std::nullopt, 50, bar40 + "  00:00:04.0"},
        {40.0, "1/1: \xc3\xa9t\xc3\xa9 \xc3\xa0 la plage.mov", "", std::nullopt, 60,
         bar40 + "  1/1: \xc3\xa9t\xc3\xa9 ...lage.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string text =
            cli::live_line_text(c.percent, c.current_file, c.position, c.time_left, c.width);
        EXPECT_EQ(text, c.expected);
        // Checked apart from the exact text, so that a wrong expected text in the table is caught
        // as well.
        EXPECT_LT(cli::display_length(text), c.width);
    }
}

// FFmpeg can report a time beyond the stated duration, and the position is then held at the
// duration. Hours are not limited to two digits: 360000 seconds is 100 hours and is written as
// such.
TEST(TimePosition, NeverPastTheDuration) {
    struct Case {
        double position, duration;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {4.0, 20.0, "00:00:04.000 / 00:00:20.000"},
        {16.0, 15.0, "00:00:15.000 / 00:00:15.000"},
        {360000.001, 360000.0, "100:00:00.000 / 100:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(cli::time_position_text(c.position, c.duration), c.expected);
    }
}

// The first argument is the seconds elapsed, the second the percent done. There is no estimate
// while either is too small to go by, nor at 100 percent. Otherwise the pace so far is extended:
// 25 percent in 30 seconds leaves 75 percent, and 30 * 75 / 25 = 90 seconds.
TEST(BatchTimeLeft, FromTheShareDone) {
    EXPECT_EQ(cli::batch_time_left(10.0, 0.5), std::nullopt) << "too early to tell";
    EXPECT_EQ(cli::batch_time_left(0.5, 10.0), std::nullopt);
    EXPECT_EQ(cli::batch_time_left(30.0, 100.0), std::nullopt);
    EXPECT_DOUBLE_EQ(*cli::batch_time_left(30.0, 25.0), 90.0);
    // 3725.4 seconds is one hour, two minutes and 5.4 seconds; the fraction is dropped.
    EXPECT_EQ(cli::clock_text(3725.4), "01:02:05");
}

// ---- The executable ----

#ifndef _WIN32

using test::cli_argv;
using test::CliRun;
using test::run_cli;

// GoogleTest makes a new fixture object for each test, so each one gets its own temporary folder.
// run_cli makes that folder the working folder and puts it first on PATH, which is how the scripts
// written here are found before any installed tools.
class CliExecutable : public testing::Test {
protected:
    // Tools that answer in this test's folder: a probe without answers and an FFmpeg that
    // writes two frames.
    void add_stand_in_tools(const std::string& ffmpeg_body = "") {
        test::write_script(dir_ / "ffprobe", "exit 1\n");
        // The extra body runs after the script has read its last argument and before the frames
        // are written. It can therefore print something and let the frames follow, or exit early
        // so that none appear.
        test::write_script(dir_ / "ffmpeg",
                           std::string(test::SCRIPT_LAST_ARG) + ffmpeg_body + test::script_write_frames(2));
    }
    // Settings that no file next to the executable can change.
    std::vector<std::string> isolated(std::vector<std::string> args) {
        test::write_file(dir_ / "defaults.json", "{}");
        // Placed in front, so that a "--" or a path in the test's own arguments cannot change its
        // meaning.
        args.insert(args.begin(), {"--settings", path_text(dir_ / "defaults.json")});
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
        // False for the case that must not find FFmpeg. It then runs in another folder, which
        // holds the clip but no scripts.
        bool tools_here;
        std::string err;
    };
    // Follows mistakes in the command line only. Refusals made when the batch is about to start,
    // such as no files or an interval of 0, come without it.
    const std::string try_help = "Try 'vidrane-cli --help' for more information.\n";
    // Skipped inputs are reported one by one but are no error in themselves; the status of 2 comes
    // from having no file left. The missing FFmpeg is brought about by a PATH that names no
    // existing folder, which works because the shell is given the program by its full path.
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
         "vidrane-cli: skipping notes.txt: no such file or folder\n"
         "vidrane-cli: skipping nothing-here: no such file or folder\n"
         "No files: Please add at least one video file.\n"},
        {{"--quiet", "-v", "clip.mp4"},
         std::nullopt,
         true,
         "vidrane-cli: --quiet and --verbose cannot be used together\n" + try_help},
        {isolated({"--report", "no/such/folder/report.json", "clip.mp4"}), std::nullopt, true,
         "vidrane-cli: no folder for the report: no/such/folder\n" + try_help},
        {isolated({"--set", "extract_mode=intervall", "clip.mp4"}), std::nullopt, true,
         "vidrane-cli: setting 'extract_mode' takes 'interval', 'every frame no duplicates' or 'scene cut "
         "detector', got 'intervall'\n" +
             try_help},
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
        // Refusals leave standard output empty, so a program reading it gets no stray text.
        EXPECT_EQ(run.out, "");
    }
    // None of the refused runs got as far as making the folder for the clip's stills.
    EXPECT_FALSE(fs::exists(dir_ / "clip - extracted images"));
}

TEST_F(CliExecutable, ASettingsFileThatCannotBeUsedIsAUsageError) {
    add_stand_in_tools();
    test::write_file(dir_ / "clip.mp4", "");
    // A folder with the name of a settings file: it exists, so it needs a reason of its own rather
    // than "no such file".
    fs::create_directories(dir_ / "folder.json");
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    test::write_file(dir_ / "garbage.json", std::string("\x89PNG\r\n\x1a\n\x00\xff", 10));
    // The comma before the closing brace is the mistake. The brace is the 25th byte, and that is
    // the position the message reports.
    test::write_file(dir_ / "broken.json", "{\"output_format\": \"png\",}");
    // Valid JSON, but an array has no keys to look settings up by.
    test::write_file(dir_ / "list.json", "[]");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.json", "no such file"},
        {"folder.json", "it is a folder"},
        {"garbage.json", "it is not UTF-8 text"},
        {"broken.json", "it is not valid JSON (at byte 25)"},
        {"list.json", "it does not hold a JSON object"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        const CliRun run = run_cli(dir_.path(), {"--settings", file, "clip.mp4"});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err, "vidrane-cli: cannot use the settings file " + file + ": " + reason +
                               "\nTry 'vidrane-cli --help' for more information.\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(dir_ / "clip - extracted images")) << "nothing ran with the defaults";
    // Notepad's byte-order mark is no reason to refuse a file.
    test::write_file(dir_ / "notepad.json", "\xEF\xBB\xBF{\"output_format\": \"png\", \"use_gpu\": false}");
    // Shows that the file was really read after the mark was skipped: PNG and CPU both come from
    // it.
    const CliRun run = run_cli(dir_.path(), {"--settings", "notepad.json", "clip.mp4"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nclip.mp4: done on CPU, saved 2 PNG file(s)\n"), std::string::npos) << run.out;
}

// A report is written over an existing file only if that file is itself a report of this program.
// Inputs and folders are refused too, each with its own reason.
TEST_F(CliExecutable, AReportPathThatWouldReplaceSomethingElseIsRefused) {
    add_stand_in_tools();
    // The clips have contents here, so that the checks after the loop would notice an overwritten
    // one.
    for (const char* name : {"a.mp4", "b.mp4"}) test::write_file(dir_ / name, "video");
    fs::create_directories(dir_ / "empty folder");
    fs::create_directories(dir_ / "stills");
    test::write_file(dir_ / "stills" / "a_00-00-01-000.jpg", "still");
    test::write_file(dir_ / "notes.json", "{\"mine\": true}");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // In the first row the option takes a.mp4 as its value, so only b.mp4 is an input and a.mp4 is
    // refused for what it holds. In the third, the input is found although it was given only
    // through its folder and is spelled differently. Being valid JSON does not make notes.json a
    // report.
    const std::vector<Case> cases = {
        // `--report *.mp4` as the shell expands it.
        {{"--report", "a.mp4", "b.mp4"}, "a.mp4: it exists and is not a report of this program"},
        {{"--report", "a.mp4", "a.mp4", "b.mp4"}, "a.mp4: it is one of the inputs"},
        {{"--report", "./b.mp4", "."}, "./b.mp4: it is one of the inputs"},
        {{"--report", "stills/a_00-00-01-000.jpg", "a.mp4"},
         "stills/a_00-00-01-000.jpg: it exists and is not a report of this program"},
        {{"--report", "notes.json", "a.mp4"}, "notes.json: it exists and is not a report of this program"},
        {{"--report", "empty folder", "a.mp4"}, "empty folder: it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliRun run = run_cli(dir_.path(), isolated(c.args));
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err, "vidrane-cli: will not write the report over " + c.reason +
                               "\nTry 'vidrane-cli --help' for more information.\n");
    }
    // The refusals must come before anything is opened for writing, since opening could already
    // empty the file.
    EXPECT_EQ(test::read_file(dir_ / "a.mp4"), "video");
    EXPECT_EQ(test::read_file(dir_ / "b.mp4"), "video");
    EXPECT_EQ(test::read_file(dir_ / "stills" / "a_00-00-01-000.jpg"), "still");
    EXPECT_EQ(test::read_file(dir_ / "notes.json"), "{\"mine\": true}");
    EXPECT_TRUE(fs::is_directory(dir_ / "empty folder"));
    EXPECT_FALSE(fs::exists(dir_ / "a - extracted images")) << "no batch ran";

    // A new file, then the report of an earlier run, are written.
    for (int round = 0; round < 2; ++round) {
        // The first round creates run.json and the second finds it there. Accepting it shows that
        // the program recognises its own report.
        const CliRun run =
            run_cli(dir_.path(), isolated({"--set", "use_gpu=off", "--report", "run.json", "a.mp4"}));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(nlohmann::json::parse(test::read_file(dir_ / "run.json"))["exit_status"], 0);
    }
}

TEST_F(CliExecutable, SettingsFileThenSetDecideTheRun) {
    add_stand_in_tools();
    test::write_file(dir_ / "clip.mp4", "");
    const fs::path settings = dir_ / "my settings.json";
    // Kept as an exact text, layout included, so that the comparison at the end would also notice
    // a file rewritten with the same values.
    const std::string saved = "{\n  \"output_format\": \"png\",\n  \"use_gpu\": false\n}";
    test::write_file(settings, saved);
    struct Case {
        std::vector<std::string> sets;
        std::string done_status;
    };
    // With no override the file's PNG applies, one override replaces it, and of two for the same
    // key the last wins. The file's use_gpu is not overridden, so each line still says CPU.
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

// One good and one failing video: the good one keeps its stills, and the status of 1 tells the
// failure apart from the 2 of a run that was refused.
TEST_F(CliExecutable, FailedVideoExitsWithOne) {
    // Letters outside hexadecimal, so the random temporary folder name cannot match.
    add_stand_in_tools("case \"$*\" in *broken*) echo 'unreadable input' >&2; exit 1 ;; esac\n");
    test::write_file(dir_ / "broken.mp4", "");
    test::write_file(dir_ / "good.mp4", "");
    // The script looks for "broken" anywhere in FFmpeg's arguments, so it fails for that input and
    // writes two frames for the other.
    const CliRun run = run_cli(dir_.path(), isolated({"--set", "use_gpu=off", "good.mp4", "broken.mp4"}));
    EXPECT_EQ(run.exit_code, 1);
    // Standard error has it too, without --quiet.
    EXPECT_EQ(run.err, "broken.mp4: FFmpeg failed on broken.mp4.\n\nunreadable input\n");
    // The count of videos includes the failed one, while the two stills come from the good one
    // alone.
    EXPECT_NE(run.out.find("Finished: Done. Saved 2 JPG file(s) from 2 video(s).\n\nFailures:\n"
                           "broken.mp4: FFmpeg failed on broken.mp4.\n\nunreadable input\n"),
              std::string::npos)
        << run.out;
}

// Uses the installed FFmpeg to check the whole path from a folder argument to named stills, which
// the scripts cannot show.
TEST_F(CliExecutable, RealRunOverAFolderOfTwoClips) {
    if (!test::system_ffmpeg() || !test::system_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    fs::create_directories(dir_ / "clips" / "sub");
    test::make_small_clip(dir_ / "clips" / "b.mp4");
    // Named so that sorting by file name alone would put it first. The expected order is
    // clips/b.mp4 and then clips/sub/a.mp4.
    fs::copy_file(dir_ / "clips" / "b.mp4", dir_ / "clips" / "sub" / "a.mp4");
    test::write_file(dir_ / "clips" / "notes.txt", "not a video");

    // The clip given again by itself is no second entry.
    const CliRun run = run_cli(
        dir_.path(), isolated({"--set", "use_gpu=no", "--set", "interval=1", "clips", "clips/b.mp4"}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Batch started with 2 video(s).\nProcessing 1/2: b.mp4\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nProcessing 2/2: a.mp4\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nProgress: 100%\n"), std::string::npos);
    // An interval of one second gives each clip a still at 0 and at 1 second, so four in all. The
    // names below hold hours, minutes, seconds and milliseconds.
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
        // Other lines are passed over without clearing the previous percent, so a repeat is caught
        // even when log lines stand between the two.
        if (line.rfind("Progress: ", 0) != 0) continue;
        EXPECT_NE(line, previous);
        previous = line;
    }
}

TEST_F(CliExecutable, EndingSignalsCancelTheBatchAndEndFfmpeg) {
    // FFmpeg stands in as a process that hangs after noting its process id.
    test::write_script(dir_ / "ffprobe", "exit 1\n");
    // The exec turns the shell into the sleep under the same process id, so the noted id is that
    // of the process that hangs. The file goes next to the script, whatever folder the program
    // starts FFmpeg in.
    test::write_script(dir_ / "ffmpeg", "echo $$ > \"$(dirname \"$0\")/ffmpeg.pid\"\nexec sleep 60\n");
    test::write_file(dir_ / "a.mp4", "");
    test::write_file(dir_ / "b.mp4", "");
    // Ended as by the signal: 128 and its number.
    for (const auto& [signal_number, status] :
         std::vector<std::pair<int, int>>{{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        SCOPED_TRACE(signal_number);
        // Without this, the second and third rounds would find the file of the round before and
        // send the signal too early.
        fs::remove(dir_ / "ffmpeg.pid");
        // The shell notes its own id and then becomes the program by exec, so cli.pid holds the
        // program's id. It is written before the program starts, and so before FFmpeg can note its
        // own.
        const auto argv = cli_argv(dir_.path(), isolated({"--set", "use_gpu=off", "a.mp4", "b.mp4"}),
                                   std::nullopt, "echo $$ > cli.pid; ");
        const auto child = ChildProcess::start(argv, StdoutMode::Capture, StderrMode::Capture);
        ASSERT_TRUE(test::wait_for_file(dir_ / "ffmpeg.pid"));
        const pid_t cli_pid = std::stoi(test::read_file(dir_ / "cli.pid"));
        ASSERT_EQ(::kill(cli_pid, signal_number), 0);

        // The wait runs on another thread so that it can have a time limit. The 20 seconds are
        // well below the 60 of the sleep: a program that merely waited for FFmpeg to end would
        // fail here.
        auto exit_code = std::async(std::launch::async, [&] { return child->wait(); });
        ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(exit_code.get(), status);
        const std::string out = child->captured_stdout();
        EXPECT_NE(out.find("\nCancelling...\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nBatch cancelled\nCancelled: Cancelled. Saved 0 JPG file(s) before stopping.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Processing 2/2"), std::string::npos) << "the second video is not started";
        const pid_t ffmpeg_pid = std::stoi(test::read_file(dir_ / "ffmpeg.pid"));
        // Signal 0 sends nothing and only asks whether the process exists, so a failure of the
        // call is the wanted result.
        EXPECT_NE(::kill(ffmpeg_pid, 0), 0) << "the extraction process is gone";
    }
}

TEST_F(CliExecutable, AReaderThatStopsEndsTheRunAndItsFfmpeg) {
    // `vidrane-cli --verbose ... | grep -m1 frame=`: FFmpeg's lines keep coming after the reader
    // is gone.
    test::write_script(dir_ / "ffprobe", "exit 1\n");
    // The script writes a line every 0.05 seconds without end, so the program goes on writing
    // after its reader has left and must notice that itself. Nothing but the program can stop this
    // loop.
    test::write_script(dir_ / "ffmpeg",
                       "echo $$ > \"$(dirname \"$0\")/ffmpeg.pid\"\n"
                       "while :; do echo 'frame=    1 fps=0.0 q=2.0 size=N/A' >&2; sleep 0.05; done\n");
    test::write_file(dir_ / "a.mp4", "");
    // The text passed here runs in place of the usual last exec, which the "exit" keeps from being
    // reached. The braces store the program's own status before the pipe, whose status would be
    // that of grep. Verbose is needed because FFmpeg's lines are not printed otherwise.
    const auto argv =
        test::cli_argv(dir_.path(), isolated({"--verbose", "--set", "use_gpu=off", "a.mp4"}), std::nullopt,
                       "{ \"$0\" \"$@\"; echo $? > cli.status; } | grep -m1 frame=; exit; ");
    const auto child = ChildProcess::start(argv, StdoutMode::Capture, StderrMode::Capture);
    auto exit_code = std::async(std::launch::async, [&] { return child->wait(); });
    ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(test::wait_for_file(dir_ / "cli.status"));
    // 141 is 128 plus 13, the number of SIGPIPE.
    EXPECT_EQ(test::read_file(dir_ / "cli.status"), "141\n") << "ended as by SIGPIPE, after cleaning up";
    EXPECT_EQ(child->captured_stdout(), "frame=    1 fps=0.0 q=2.0 size=N/A\n");
    const pid_t ffmpeg_pid = std::stoi(test::read_file(dir_ / "ffmpeg.pid"));
    EXPECT_NE(::kill(ffmpeg_pid, 0), 0) << "the extraction process is gone";
}

TEST_F(CliExecutable, ACutOffFileKeepsItsStillsWithAWarning) {
    // FFmpeg exits with 0 after it met the cut.
    add_stand_in_tools("echo '[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5] stream 0, offset 0x22324: partial file' >&2\n");
    test::write_file(dir_ / "half.mp4", "");
    const CliRun run =
        run_cli(dir_.path(), isolated({"--set", "use_gpu=off", "--report", "r.json", "half.mp4"}));
    // The count is of the error lines FFmpeg wrote, and the first of them is quoted. The script
    // writes one and then its two frames as usual.
    const std::string warning =
        "half.mp4: warning: FFmpeg reported 1 decoding error(s), the file may be damaged or cut off; first: "
        "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5] stream 0, offset 0x22324: partial file";
    // A warning does not change the exit status. It still goes to standard error as well as the
    // log, where it stands before the video's closing line.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, warning + "\n");
    EXPECT_NE(run.out.find("\n" + warning + "\nhalf.mp4: done on CPU, saved 2 JPG file(s)\n"),
              std::string::npos)
        << run.out;
    // The report agrees: the video is done, its warning is listed word for word and both stills
    // are kept.
    const auto video = nlohmann::json::parse(test::read_file(dir_ / "r.json"))["videos"][0];
    EXPECT_EQ(video["status"], "done");
    EXPECT_EQ(video["warnings"], nlohmann::json::array({warning}));
    EXPECT_EQ(video["stills"].size(), 2u);
}

#endif

}  // namespace
}  // namespace vidrane
