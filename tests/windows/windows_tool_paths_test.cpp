// Where a Windows program looks for itself and its tools: app_dir from GetModuleFileNameW,
// "ffmpeg.exe" and "ffprobe.exe" beside the program and then in the working folder, and the
// DPI awareness call. Each case runs a copy of the stand-in child as the program, so its own
// folder and working folder are the ones the case makes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "process/child_process.h"
#include "support/temp_dir.h"
#include "windows_test_support.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a child program with a list of steps, captures its output and exit code, and judges the
// lines it prints. For the folder and tool searches, a test first lays out a program folder and,
// where needed, a working folder, then copies the child in as vidrane.exe. The exit code is
// asserted before the output is split, and the number of lines before they are indexed, so a
// failed child ends the test with its error text. Printed paths are compared by file identity
// through same_file.
CapturedRun run_program(const fs::path& program, const std::vector<std::string>& steps) {
    return test::within(30s, [&] { return run_and_capture(test::child_argv(program, steps)); });
}

// Names the printed path and the expected one the same file?
bool same_file(const std::string& printed, const fs::path& expected) {
    // The overload with an error code returns false when a path does not exist, so a wrong answer
    // from the child fails the check instead of throwing.
    std::error_code error;
    return fs::equivalent(path_from_utf8(printed), expected, error);
}

TEST(WindowsAppDir, IsTheProgramFolderWhateverTheWorkingFolder) {
    const test::TempDir dir;
    const fs::path folder = dir.path() / path_from_utf8(test::NON_ASCII_FOLDER);
    const fs::path program = test::copy_child_to(folder / "vidrane.exe");
    const CapturedRun run = run_program(program, {"app-dir"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto lines = test::split_lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(path_from_utf8(lines[0]).is_absolute()) << lines[0];
    EXPECT_TRUE(same_file(lines[0], folder)) << lines[0];
    // File identity would accept another spelling of the same folder, so the name itself is
    // compared too, which shows that no character was lost.
    EXPECT_EQ(path_from_utf8(lines[0]).filename(), path_from_utf8(test::NON_ASCII_FOLDER));
}

TEST(WindowsFindTools, ProgramFolderFirstThenWorkingFolder) {
    enum Place { Nowhere, Beside, Working, Both };
    struct Case {
        const char* what;
        std::vector<std::string> beside;   // files made beside the program
        std::vector<std::string> working;  // files made in the working folder
        Place ffmpeg;
        Place ffprobe;
    };
    const std::vector<Case> cases{
        {"both beside the program", {"ffmpeg.exe", "ffprobe.exe"}, {}, Beside, Beside},
        {"both in the working folder only", {}, {"ffmpeg.exe", "ffprobe.exe"}, Working, Working},
        {"the program's folder wins",
         {"ffmpeg.exe", "ffprobe.exe"},
         {"ffmpeg.exe", "ffprobe.exe"},
         Beside,
         Beside},
        {"one in each place", {"ffmpeg.exe"}, {"ffprobe.exe"}, Beside, Working},
        {"names without .exe are not the tools",
         {"ffmpeg", "ffprobe"},
         {"ffmpeg", "ffprobe"},
         Nowhere,
         Nowhere},
        {"letter case of the file name does not matter", {"FFMPEG.EXE", "FFProbe.Exe"}, {}, Beside, Beside},
        {"neither anywhere", {}, {}, Nowhere, Nowhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps one case's tools from being found by the next.
        const test::TempDir dir;
        const fs::path program_folder = dir.path() / path_from_utf8(test::NON_ASCII_FOLDER);
        // The blank in the name checks that the folder reaches the child as a single argument.
        const fs::path working_folder = dir.path() / "work dir";
        const fs::path program = test::copy_child_to(program_folder / "vidrane.exe");
        fs::create_directories(working_folder);
        // Plain text is enough here, since the child only looks the tools up and does not start
        // them.
        for (const auto& name : c.beside) test::write_file(program_folder / name, "tool");
        for (const auto& name : c.working) test::write_file(working_folder / name, "tool");

        const CapturedRun run = run_program(program, {"find-tools", utf8_from_path(working_folder)});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto lines = test::split_lines(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        // The order follows the child's output: ffmpeg on the first line, ffprobe on the second.
        const std::vector<std::pair<Place, const char*>> wanted{{c.ffmpeg, "ffmpeg.exe"},
                                                                {c.ffprobe, "ffprobe.exe"}};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto [place, name] = wanted[i];
            // A tool that was not found is printed as "-", so there is no path to compare.
            if (place == Nowhere) {
                EXPECT_EQ(lines[i], "-");
                continue;
            }
            // For "one in each place", ffmpeg is expected in program_folder and ffprobe in
            // working_folder.
            const fs::path folder = place == Beside ? program_folder : working_folder;
            EXPECT_TRUE(path_from_utf8(lines[i]).is_absolute()) << lines[i];
            // Windows ignores letter case when it opens a file, so "ffmpeg.exe" here also matches
            // the file created as "FFMPEG.EXE".
            EXPECT_TRUE(same_file(lines[i], folder / name))
                << lines[i] << " is not " << utf8_from_path(folder / name);
        }
    }
}

TEST(WindowsFindTools, FolderNamedLikeTheToolIsPassedOver) {
    const test::TempDir dir;
    const fs::path program_folder = dir.path() / "app";
    const fs::path working_folder = dir.path() / "work";
    const fs::path program = test::copy_child_to(program_folder / "vidrane.exe");
    // This folder sits where the search looks first, so a check for mere existence would return it
    // instead of the file in the working folder.
    fs::create_directories(program_folder / "ffmpeg.exe");
    fs::create_directories(working_folder);
    test::write_file(working_folder / "ffmpeg.exe", "tool");

    const CapturedRun run = run_program(program, {"find-tools", utf8_from_path(working_folder)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto lines = test::split_lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(same_file(lines[0], working_folder / "ffmpeg.exe")) << lines[0];
    EXPECT_EQ(lines[1], "-");
}

TEST(WindowsFindTools, FoundToolStartsFromItsNonAsciiPath) {
    // The path that find_ffmpeg gives is what the extraction starts: it must launch as it is.
    const test::TempDir dir;
    const fs::path program_folder = dir.path() / path_from_utf8(test::NON_ASCII_FOLDER);
    const fs::path program = test::copy_child_to(program_folder / "vidrane.exe");
    // The tool is another copy of the child, because this test really launches it.
    test::copy_child_to(program_folder / "ffmpeg.exe");

    // The working folder given here holds only the program's folder and no tool, so the ffmpeg
    // found must be the one beside the program.
    const CapturedRun found = run_program(program, {"find-tools", utf8_from_path(dir.path())});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    const auto lines = test::split_lines(found.out);
    ASSERT_EQ(lines.size(), 2u) << found.out;
    // The printed text and the unusual exit code 5 together show that the copy itself ran and
    // carried out its steps.
    const CapturedRun tool = run_program(path_from_utf8(lines[0]), {"out", "ran", "exit", "5"});
    EXPECT_EQ(tool.exit_code, 5);
    EXPECT_EQ(tool.out, "ran");
}

TEST(WindowsDpiAwareness, ProcessBecomesPerMonitorAware) {
    // Awareness is fixed once per process, so a fresh child makes the call.
    const CapturedRun run = run_program(test::test_child_path(), {"dpi"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // In the Win32 awareness values, 0 is unaware, 1 is system aware and 2 is per-monitor aware.
    EXPECT_EQ(run.out, "awareness=2\n");
}

}  // namespace
}  // namespace vidrane
