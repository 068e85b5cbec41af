// vidrane-cli reaches QtGui and OpenCV only through its review module, loaded for a batch that
// makes a contact sheet or a review video.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/review_module.h"
#include "support/media.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include "cli/cli_run.h"
#endif

namespace vidrane {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using test::CliRun;
using test::path_text;
using test::TempDir;

const std::string UNAVAILABLE = "vidrane-cli: contact sheets and review videos are not available: ";
const std::string CONTACT_SHEET_ON = "generate_contact_sheet=on";
const std::string REVIEW_VIDEO_ON = "generate_review_video=on";

// Only a build with Qt makes the module; a Qt build that lost it fails
// WithoutAUsableModuleAReviewBatchDoesNotStart, which expects the no-Qt reason then.
bool module_built() {
    return fs::exists(fs::path(VIDRANE_CLI_PATH).parent_path() / cli::REVIEW_MODULE_FILE_NAME);
}

std::string read_folder(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder)) text += test::read_file(entry.path());
    return text;
}

TEST(CliStart, LoadsNeitherQtNorOpenCv) {
    // The dynamic loader lists what it maps and stops, as ldd does.
    const CliRun run = test::run_cli_with({"/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", VIDRANE_CLI_PATH});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_NE(run.out.find("libstdc++"), std::string::npos) << "no list of libraries:\n" << run.out;
    for (const std::string library : {"libQt", "libopencv", cli::REVIEW_MODULE_FILE_NAME}) {
        EXPECT_EQ(run.out.find(library), std::string::npos) << library << " in\n" << run.out;
    }
}

class CliReviewModule : public testing::Test {
protected:
    // A probe without answers, an FFmpeg that leaves a mark and writes two frames, and a clip.
    void add_stand_in_tools() {
        test::write_script(dir_ / "ffprobe", "exit 1\n");
        test::write_script(dir_ / "ffmpeg", "touch \"$(dirname \"$0\")/ffmpeg.ran\"\n" +
                                                std::string(test::SCRIPT_LAST_ARG) +
                                                test::script_write_frames(2));
        test::write_file(dir_ / "clip.mp4", "");
    }
    // One clip on the CPU, with settings that no file next to the executable can change.
    std::vector<std::string> batch(const std::vector<std::string>& settings) {
        test::write_file(dir_ / "defaults.json", "{}");
        std::vector<std::string> args{"--settings", path_text(dir_ / "defaults.json"), "--set",
                                      "use_gpu=off"};
        for (const std::string& setting : settings) args.insert(args.end(), {"--set", setting});
        args.push_back("clip.mp4");
        return args;
    }

    TempDir dir_;
};

TEST_F(CliReviewModule, LoadedOnlyForABatchThatAsksForAReviewOutput) {
    if (!module_built()) GTEST_SKIP() << "built without Qt: no review module";
    add_stand_in_tools();
    struct Case {
        std::vector<std::string> settings;
        bool loaded;
        int exit_code;
    };
    // The stand-in frames are no images, so the contact sheet fails (exit status 1); the review
    // video's FFmpeg is the stand-in too, which succeeds.
    const std::vector<Case> cases = {
        {{}, false, 0},
        {{CONTACT_SHEET_ON}, true, 1},
        {{REVIEW_VIDEO_ON}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.settings));
        TempDir trace;
        const std::string trace_env = "LD_DEBUG=files LD_DEBUG_OUTPUT='" + path_text(trace / "ld") +
                                      "'; export LD_DEBUG LD_DEBUG_OUTPUT; ";
        const CliRun run =
            test::run_cli_with(test::cli_argv(dir_.path(), batch(c.settings), std::nullopt, trace_env));
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.out.find("\nclip.mp4: done on CPU, saved 2 JPG file(s)\n"), std::string::npos)
            << run.out;

        const std::string loads = read_folder(trace.path());
        ASSERT_NE(loads.find("file=libstdc++"), std::string::npos) << "no trace of the loads:\n" << loads;
        EXPECT_EQ(loads.find(cli::REVIEW_MODULE_FILE_NAME) != std::string::npos, c.loaded);
        EXPECT_EQ(loads.find("file=libQt6Gui") != std::string::npos, c.loaded);
        fs::remove_all(dir_ / "clip - extracted images");
    }
}

TEST_F(CliReviewModule, RealBatchMakesBothOutputsThroughTheModule) {
    if (!module_built()) GTEST_SKIP() << "built without Qt: no review module";
    if (!test::system_ffmpeg() || !test::system_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    test::make_small_clip(dir_ / "clip.mp4");
    const CliRun run = test::run_cli(dir_.path(), batch({"interval=1", CONTACT_SHEET_ON, REVIEW_VIDEO_ON}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nclip.mp4: contact sheet saved next to source video\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nclip.mp4: review video created next to source video\n"), std::string::npos)
        << run.out;

    const fs::path sheet = dir_ / "clip_contactsheet.jpg";
    ASSERT_TRUE(fs::exists(sheet));
    EXPECT_EQ(test::read_file(sheet).substr(0, 3), "\xFF\xD8\xFF") << "a JPEG file";
    std::optional<fs::path> review_video;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        const std::string name = path_text(entry.path().filename());
        if (name.rfind("clip_review_h265_", 0) == 0 && entry.path().extension() == ".mp4")
            review_video = entry;
    }
    ASSERT_TRUE(review_video.has_value());
    EXPECT_GT(fs::file_size(*review_video), 0u);
}

TEST_F(CliReviewModule, AnOutputThatIsNotWrittenIsAFailure) {
    if (!module_built()) GTEST_SKIP() << "built without Qt: no review module";
    if (!test::system_ffmpeg() || !test::system_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    // Each output's file is taken by a folder of its name, as a read-only folder or a full disk
    // would stop it (a read-only folder stops nothing for root).
    struct Case {
        std::vector<std::string> blockers;
        std::vector<std::string> settings;
        std::string line;    // its start
        std::string output;  // in the report
    };
    const std::vector<Case> cases = {
        {{"clip_contactsheet.pdf"},
         {CONTACT_SHEET_ON, "contact_sheet_pdf=on"},
         "clip.mp4: contact sheet PDF failed (Cannot write ",
         "contact_sheet_pdf"},
        {{"clip_contactsheet.jpg", "clip_contactsheet.png"},
         {CONTACT_SHEET_ON, "contact_sheet_pdf=on"},
         "clip.mp4: contact sheet failed (Cannot write ",
         "contact_sheet"},
        {{".clip_concat.txt"},
         {REVIEW_VIDEO_ON},
         "clip.mp4: review video failed (Cannot write ",
         "review_video"},
        {{"clip_scenes.csv"},
         {"extract_mode=scene cut detector"},
         "clip.mp4: scene list failed (cannot write ",
         "scene_list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir folder;
        test::make_small_clip(folder / "clip.mp4");
        for (const std::string& blocker : c.blockers) fs::create_directory(folder / blocker);
        std::vector<std::string> settings = c.settings;
        settings.push_back("interval=1");
        std::vector<std::string> args = batch(settings);
        args.insert(args.end() - 1, {"--report", "report.json"});
        const CliRun run = test::run_cli(folder.path(), args);

        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        // The log line, standard error, the summary's failures and the report all name it.
        EXPECT_NE(run.out.find("\n" + c.line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n\nFailures:\n" + c.line), std::string::npos) << run.out;
        // Qt may note its own matters there as well.
        EXPECT_TRUE(run.err.rfind(c.line, 0) == 0 || run.err.find("\n" + c.line) != std::string::npos)
            << run.err;
        const auto report = nlohmann::json::parse(test::read_file(folder / "report.json"));
        EXPECT_EQ(report["exit_status"], 1);
        const auto& video = report["videos"][0];
        EXPECT_EQ(video["status"], "done") << "its stills stay";
        ASSERT_EQ(video["failed_outputs"].size(), 1u) << video.dump(2);
        EXPECT_EQ(video["failed_outputs"][0]["output"], c.output);
        EXPECT_EQ(video["failed_outputs"][0]["message"].get<std::string>().rfind(c.line, 0), 0u);
        for (const std::string& blocker : c.blockers)
            EXPECT_TRUE(fs::is_directory(folder / blocker)) << "the folder in the way stays";
    }
}

TEST_F(CliReviewModule, WithoutAUsableModuleAReviewBatchDoesNotStart) {
    add_stand_in_tools();
    // A copy of the executable in a folder of its own looks for the module there.
    TempDir program_dir;
    const fs::path program = program_dir / "vidrane-cli";
    fs::copy_file(VIDRANE_CLI_PATH, program);
    const fs::path module = program_dir / cli::REVIEW_MODULE_FILE_NAME;
    const std::string module_reason =
        module_built() ? path_text(module) + ": " : "this vidrane-cli was built without Qt";

    struct Case {
        std::optional<std::string> module_bytes;
        std::vector<std::string> settings;
        std::string err_start;  // the whole stderr when the refusal is not about the module
        bool about_module;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {CONTACT_SHEET_ON}, UNAVAILABLE + module_reason, true},
        {std::nullopt, {REVIEW_VIDEO_ON}, UNAVAILABLE + module_reason, true},
        {std::string(200, 'x'), {CONTACT_SHEET_ON, REVIEW_VIDEO_ON}, UNAVAILABLE + module_reason, true},
        // Start's own checks come first.
        {std::nullopt,
         {CONTACT_SHEET_ON, "interval=0"},
         "Invalid interval: Please enter a valid number greater than 0.\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.settings));
        fs::remove(module);
        if (c.module_bytes) test::write_file(module, *c.module_bytes);
        const CliRun run = test::run_cli_with(
            test::cli_argv(dir_.path(), batch(c.settings), std::nullopt, "", path_text(program)));
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        if (c.about_module) {
            EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
            if (!module_built()) {
                EXPECT_EQ(run.err, c.err_start + "\n");
            }
        } else {
            EXPECT_EQ(run.err, c.err_start);
        }
        EXPECT_FALSE(fs::exists(dir_ / "ffmpeg.ran")) << "no extraction";
        EXPECT_FALSE(fs::exists(dir_ / "clip - extracted images"));
    }

    // The same copy runs a batch without review outputs.
    fs::remove(module);
    const CliRun run =
        test::run_cli_with(test::cli_argv(dir_.path(), batch({}), std::nullopt, "", path_text(program)));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir_ / "ffmpeg.ran"));
    EXPECT_TRUE(fs::exists(dir_ / "clip - extracted images"));
}

#ifdef VIDRANE_OTHER_BUILD_REVIEW_MODULE
// The module names its build (commit, configuration, sizes of the shared types): one from
// another build is refused before any object crosses; this build's own, copied, is taken.
TEST_F(CliReviewModule, AModuleFromAnotherBuildIsRefused) {
    add_stand_in_tools();
    TempDir program_dir;
    const fs::path program = program_dir / "vidrane-cli";
    fs::copy_file(VIDRANE_CLI_PATH, program);
    const fs::path module = program_dir / cli::REVIEW_MODULE_FILE_NAME;
    auto run_batch = [&] {
        return test::run_cli_with(
            test::cli_argv(dir_.path(), batch({CONTACT_SHEET_ON}), std::nullopt, "", path_text(program)));
    };

    fs::copy_file(VIDRANE_OTHER_BUILD_REVIEW_MODULE, module);
    CliRun run = run_batch();
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, UNAVAILABLE + path_text(module) + " comes from another build of vidrane-cli\n");
    EXPECT_FALSE(fs::exists(dir_ / "ffmpeg.ran")) << "no extraction";

    fs::copy_file(fs::path(VIDRANE_CLI_PATH).parent_path() / cli::REVIEW_MODULE_FILE_NAME, module,
                  fs::copy_options::overwrite_existing);
    run = run_batch();
    // Taken and run: the stand-in stills are no images, so the sheet fails (exit status 1).
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("clip.mp4: contact sheet failed ("), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("not available"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(dir_ / "ffmpeg.ran"));
}
#endif

#endif

}  // namespace
}  // namespace vidrane
