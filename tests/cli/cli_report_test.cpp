/*
 * Checks what a command line run says about its work: the scene list, the refusal to write a
 * report over other files, the skip lines and the JSON report. The first tests call these
 * functions directly. The later ones, built on systems other than Windows, run the program itself
 * and compare its report, its output streams, its exit status and the files on disk with one
 * another. Those on the CliReport fixture work on clips that FFmpeg generates and are skipped
 * without it, while the cancel test puts scripts in its place.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

#include "cli/passed_over.h"
#include "cli/report_path.h"
#include "cli/scene_list.h"
#include "common/app_info.h"
#include "common/path_text.h"
#include "extract/output_names.h"
#include "extract/stand_in_tools.h"
#include "process/child_process.h"
#include "support/media.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include "cli/cli_run.h"
#endif

namespace vidrane {
namespace {

using test::path_text;
using test::TempDir;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// ---- The scene list, from what finalizing named ----

VideoStills scene_cut_video(std::optional<double> fps, std::optional<double> end_time) {
    // Fills in by hand what an extraction would have produced, so the scene list can be checked
    // without FFmpeg. The frame numbers count from 0 and fit 25 frames per second: 4.2 s is frame
    // 105, and 7.5 s is 187.5, rounded to 188. The last name has a comma and quotes in it to make
    // the CSV quoting work.
    VideoStills video;
    video.output_dir = fs::path("out") / "clip - extracted images";
    video.base_name = "clip";
    video.output_format = "jpg";
    video.start_time = 0.0;
    video.end_time = end_time;
    video.fps = fps;
    // In name order, which is not time order when names carry only frame numbers past f999999.
    video.stills = {
        {video.output_dir / "clip_00-00-04-200.jpg", 4.2, 105},
        {video.output_dir / "clip_00-00-00-000.jpg", 0.0, 0},
        {video.output_dir / "clip, take 2 \"best\".jpg", 7.5, 188},
    };
    return video;
}

// A shot runs from its still to the next one, so the stills must be sorted by time first. The list
// counts frames from 1: the still at frame 105 starts shot 2 at 106, and shot 1 ends at 105. Shot
// 2 then has 188 - 106 + 1 = 83 frames. The last shot ends with the video, at 10 s x 25 = frame
// 250.
TEST(SceneListCsv, OneRowPerShotInTimeOrder) {
    const std::string header = std::string(cli::SCENE_LIST_HEADER) + "\n";
    struct Case {
        std::string name;
        std::optional<double> fps, end_time;
        std::string rows;
    };
    // A value that can't be known leaves its cell empty but keeps its comma, so later columns
    // don't shift. Without a frame rate the three frame columns are blank; without a duration the
    // last shot loses its end and its length. A name with a comma or quotes is quoted, with inner
    // quotes doubled.
    const std::vector<Case> cases = {
        {"frame rate and duration known", 25.0, 10.0,
         "1,1,00:00:00.000,0.000,105,00:00:04.200,4.200,105,00:00:04.200,4.200,clip_00-00-00-000.jpg\n"
         "2,106,00:00:04.200,4.200,188,00:00:07.500,7.500,83,00:00:03.300,3.300,clip_00-00-04-200.jpg\n"
         "3,189,00:00:07.500,7.500,250,00:00:10.000,10.000,62,00:00:02.500,2.500,"
         "\"clip, take 2 \"\"best\"\".jpg\"\n"},
        {"no frame rate: no frame columns", std::nullopt, 10.0,
         "1,,00:00:00.000,0.000,,00:00:04.200,4.200,,00:00:04.200,4.200,clip_00-00-00-000.jpg\n"
         "2,,00:00:04.200,4.200,,00:00:07.500,7.500,,00:00:03.300,3.300,clip_00-00-04-200.jpg\n"
         "3,,00:00:07.500,7.500,,00:00:10.000,10.000,,00:00:02.500,2.500,\"clip, take 2 "
         "\"\"best\"\".jpg\"\n"},
        {"no duration: the last shot has no end", 25.0, std::nullopt,
         "1,1,00:00:00.000,0.000,105,00:00:04.200,4.200,105,00:00:04.200,4.200,clip_00-00-00-000.jpg\n"
         "2,106,00:00:04.200,4.200,188,00:00:07.500,7.500,83,00:00:03.300,3.300,clip_00-00-04-200.jpg\n"
         "3,189,00:00:07.500,7.500,,,,,,,\"clip, take 2 \"\"best\"\".jpg\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto csv = cli::scene_list_csv(scene_cut_video(c.fps, c.end_time));
        // Reading an empty optional would be undefined behaviour, so the test stops here if there
        // is no list.
        ASSERT_TRUE(csv.has_value());
        EXPECT_EQ(*csv, header + c.rows);
    }
}

TEST(SceneListCsv, NoListForStillsFoundOnDiskAndAHeaderForNoShot) {
    VideoStills reused = scene_cut_video(25.0, 10.0);
    // One still without a time is enough to give no list at all, because the bounds of its shot
    // and of its neighbour can't be worked out.
    reused.stills[1].time_seconds.reset();
    EXPECT_EQ(cli::scene_list_csv(reused), std::nullopt);
    VideoStills none = scene_cut_video(25.0, 10.0);
    // No stills is a different result from unknown times: the list exists and consists of its
    // header.
    none.stills.clear();
    EXPECT_EQ(cli::scene_list_csv(none), std::string(cli::SCENE_LIST_HEADER) + "\n");
    // The list goes beside the folder of stills, not into it, and is named after the base name.
    EXPECT_EQ(cli::scene_list_path(none), fs::path("out") / "clip_scenes.csv");
}

TEST(ReportPath, OnlyANewFileOrAnEarlierReportIsReplaced) {
    TempDir dir;
    test::write_file(dir / "clip.mp4", "video");
    // These bytes are not text, so reading the file as JSON has to fail without stopping the
    // check.
    test::write_file(dir / "still.jpg", "\xFF\xD8\xFF");
    // This file has the outcome and videos keys of a report but names another program, so having
    // the right shape is not enough to be replaced.
    test::write_file(dir / "other.json", R"({"program": "Other 1.0", "outcome": "finished", "videos": []})");
    test::write_file(dir / "earlier.json",
                     R"({"program": "Vidrane v1.0", "outcome": "finished", "exit_status": 0, "videos": []})");
    fs::create_directories(dir / "empty");
    const std::vector<std::string> inputs = {path_text(dir / "clip.mp4")};
    struct Case {
        fs::path report;
        std::optional<std::string> reason;  // no value: may be written
    };
    // "empty/../clip.mp4" is the input under another spelling, so comparing the texts would miss
    // it. clip.mp4 is also an existing file that is no report, yet the reason given is that it is
    // an input: that check comes first.
    const std::vector<Case> cases = {
        {dir / "new.json", std::nullopt},
        {dir / "earlier.json", std::nullopt},
        {dir / "empty", "it is a folder"},
        {dir / "clip.mp4", "it is one of the inputs"},
        {dir / "empty" / ".." / "clip.mp4", "it is one of the inputs"},
        {dir / "still.jpg", "it exists and is not a report of this program"},
        {dir / "other.json", "it exists and is not a report of this program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(path_text(c.report));
        const auto refusal = cli::report_path_refusal(c.report, inputs);
        if (!c.reason) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            // The message repeats the report path as it was given, even with ".." in it.
            EXPECT_EQ(refusal, "will not write the report over " + path_text(c.report) + ": " + *c.reason);
        }
    }
    // A missing parent folder is refused with a message of its own and is not created.
    EXPECT_EQ(cli::report_path_refusal(dir / "no folder" / "r.json", inputs),
              "no folder for the report: " + path_text(dir / "no folder"));
}

TEST(PassedOverPaths, NamesWhatGivesNoVideo) {
    TempDir dir;
    // The files are empty because the name alone decides here. ".MOV" passes in capitals, and a
    // file called just "mp4" has no extension.
    test::write_file(dir / "clip.mp4", "");
    test::write_file(dir / "clip.MOV", "");
    test::write_file(dir / "notes.ts", "");
    test::write_file(dir / "mp4", "");
    fs::create_directories(dir / "empty folder");
    // This message sorts the extensions by length and then by alphabet, which is not the order of
    // the file picker.
    const std::string extensions =
        "not a video file (extensions: .avi, .m4v, .mkv, .mov, .mp4, .mpg, .mts, .mxf, .wmv, .m2ts, .mpeg, "
        ".webm)";
    const std::vector<std::string> given = {path_text(dir / "clip.mp4"),
                                            path_text(dir / "clip.MOV"),
                                            path_text(dir / "notes.ts"),
                                            path_text(dir / "mp4"),
                                            path_text(dir / "empty folder"),
                                            path_text(dir / "typo.mp4"),
                                            ""};
    const auto passed = cli::passed_over_paths(given);
    // Indexes 2, 3, 5 and 6 are passed over, in the order given. The empty folder is not among
    // them, although it gives no video either: a folder is accepted as such.
    ASSERT_EQ(passed.size(), 4u);
    EXPECT_EQ(cli::skip_line(passed[0]), "vidrane-cli: skipping " + given[2] + ": " + extensions);
    EXPECT_EQ(cli::skip_line(passed[1]), "vidrane-cli: skipping " + given[3] + ": " + extensions);
    EXPECT_EQ(cli::skip_line(passed[2]), "vidrane-cli: skipping " + given[5] + ": no such file or folder");
    // The empty path leaves nothing between "skipping " and the colon.
    EXPECT_EQ(cli::skip_line(passed[3]), "vidrane-cli: skipping : no such file or folder");
}

// ---- The executable ----

#ifndef _WIN32

using test::cli_argv;
using test::CliRun;
using test::run_cli;

// The still as a user sees it: its average colour, decoded by FFmpeg.
struct Rgb {
    // Plain ints leave room for -1, which no colour byte can be.
    int r, g, b;
};
// FFmpeg shrinks the picture to a single pixel and writes it raw to standard output, so a good run
// gives exactly three bytes. The path to ffmpeg is read without a check, so callers need the
// fixture's skip.
Rgb average_colour(const fs::path& still) {
    const auto run =
        run_and_capture({path_text(*test::system_ffmpeg()), "-v", "error", "-i", path_text(still), "-vf",
                         "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(run.exit_code, 0);
    // The -1 values are far from any expected colour, so a failed decode also fails the comparison
    // in the caller instead of reading past the output.
    if (run.out.size() != 3) return {-1, -1, -1};
    // char may be signed, and then a full 255 would arrive as -1 without this cast.
    return {static_cast<unsigned char>(run.out[0]), static_cast<unsigned char>(run.out[1]),
            static_cast<unsigned char>(run.out[2])};
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// report or counted.
std::vector<std::string> jpg_names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") names.push_back(path_text(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Splits at each comma and knows nothing of quotes, so it suits lists whose file names have no
// comma.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cells(line);
        while (std::getline(cells, field, ',')) fields.push_back(field);
        // std::getline gives no last field after a trailing comma: "a,b," would yield two fields
        // instead of three.
        if (!line.empty() && line.back() == ',') fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

class CliReport : public testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the bodies can use ffmpeg and ffprobe
    // without asking again.
    void SetUp() override {
        if (!test::system_ffmpeg() || !test::system_ffprobe())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    // Points the run at a settings file holding an empty object, so that settings saved on the
    // machine don't change the results. With the GPU off, the report can be expected to name the
    // CPU as decoder.
    std::vector<std::string> isolated(std::vector<std::string> args) {
        test::write_file(dir_ / "defaults.json", "{}");
        // These go in front of the test's own arguments, so a test can add further --set options
        // and paths after them.
        args.insert(args.begin(), {"--settings", path_text(dir_ / "defaults.json"), "--set", "use_gpu=off"});
        return args;
    }
    static Json read_json(const fs::path& file) { return Json::parse(test::read_file(file)); }

    // Also the folder the program is run in, which is why the tests can pass relative paths and
    // find those same texts in the messages.
    TempDir dir_;
};

TEST_F(CliReport, SkipLinesComeFirstAndTheRunGoesOn) {
    fs::create_directories(dir_ / "clips" / "nothing here");
    test::make_small_clip(dir_ / "clips" / "clip.mp4");
    test::write_file(dir_ / "clips" / "recording.ts", "");
    const CliRun run =
        run_cli(dir_.path(),
                isolated({"clips/recording.ts", "clips/clip.mp4", "clips/tpyo.mp4", "clips/nothing here"}));
    // A passed-over path is not a failure: the exit status stays 0 as long as the remaining video
    // works.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The paths appear as typed. The folder without videos gets no line, and comparing the whole
    // text proves that nothing else was written to standard error.
    EXPECT_EQ(
        run.err,
        "vidrane-cli: skipping clips/recording.ts: not a video file (extensions: .avi, .m4v, .mkv, .mov, "
        ".mp4, .mpg, .mts, .mxf, .wmv, .m2ts, .mpeg, .webm)\n"
        "vidrane-cli: skipping clips/tpyo.mp4: no such file or folder\n");
    // rfind with position 0 can match at the very start alone, so this reads as "starts with".
    EXPECT_EQ(run.out.rfind("Batch started with 1 video(s).\n", 0), 0u) << run.out;
}

TEST_F(CliReport, ReportAgreesWithTheFilesOnDisk) {
    // Frame n of the clip is grey level 8n, so a decoded still tells frames apart.
    fs::create_directories(dir_ / "clips");
    // 3 s at 10 frames per second make 30 frames. The brightest is 8 x 29 = 232, so the grey level
    // never passes 255 and starts over.
    test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "color=black:s=64x64:r=10:d=3,format=gray,geq=lum='N*8'",
                              "-pix_fmt", "yuv420p", path_text(dir_ / "clips" / "a.mp4")});
    // The name makes it a video for the collection, so it isn't skipped but fails when FFmpeg
    // opens it.
    test::write_file(dir_ / "clips" / "b.mp4", "not a video inside");
    const CliRun run =
        run_cli(dir_.path(), isolated({"--set", "interval=0,7", "--set", "frame_number_names=on", "--report",
                                       "report.json", "clips", "clips/missing.mp4"}));
    // One failed video is enough for exit status 1, even though the other one was extracted.
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;

    const Json report = read_json(dir_ / "report.json");
    EXPECT_EQ(report["program"], APP_TITLE);
    EXPECT_EQ(report["outcome"], "finished");
    EXPECT_EQ(report["exit_status"], 1);
    // The report lists settings that were left at their defaults too, so adding a setting changes
    // this count.
    EXPECT_EQ(report["settings"].size(), 23u);
    // The interval stays as typed, with its decimal comma, while the on/off setting below becomes
    // a JSON boolean.
    EXPECT_EQ(report["settings"]["interval"], "0,7");
    EXPECT_EQ(report["settings"]["use_gpu"], false);
    ASSERT_EQ(report["passed_over"].size(), 1u);
    EXPECT_EQ(report["passed_over"][0]["path"], "clips/missing.mp4");
    ASSERT_EQ(report["videos"].size(), 2u);

    // The folder was given, not the files, so the order of the two videos comes from the sorted
    // collection.
    const Json& done = report["videos"][0];
    EXPECT_EQ(done["path"], "clips/a.mp4");
    EXPECT_EQ(done["status"], "done");
    // Comparing with nullptr checks for a JSON null: the key has no value, which is not the same
    // as an empty string.
    EXPECT_EQ(done["message"], nullptr);
    EXPECT_EQ(done["decode"], "cpu");
    const fs::path folder = fs::absolute(dir_ / "clips" / "a - extracted images");
    EXPECT_EQ(done["output_folder"], path_text(folder));
    // The stills named in the report are the files on disk, in the same order.
    std::vector<std::string> reported;
    for (const Json& still : done["stills"]) reported.push_back(still["file"]);
    EXPECT_EQ(reported, jpg_names_in(folder));
    ASSERT_GE(reported.size(), 4u);  // one every 0.7 s of 3 s
    // Low enough for the first still to pass even if it is black: 0 is greater than -100 + 24.
    int previous_grey = -100;
    for (const Json& still : done["stills"]) {
        const std::string file = still["file"];
        SCOPED_TRACE(file);
        const double time = still["time_seconds"];
        const long long frame = still["frame_number"];
        // The name says the same time and frame, and the picture is that frame.
        EXPECT_NE(file.find("_" + seconds_to_filename_tc(time) + "_"), std::string::npos);
        EXPECT_NE(file.find("_" + frame_number_string(frame) + "."), std::string::npos);
        // At 10 frames per second the time times ten is the frame number, so 1.4 s belongs to
        // frame 14. Half a frame of tolerance allows for rounding but not for the neighbouring
        // frame.
        EXPECT_NEAR(time * 10.0, static_cast<double>(frame), 0.5);
        // Each still is a later frame of the clip than the one before it. Which frame exactly is the
        // extraction's business, tested with it; here the report has to agree with the names.
        const int grey = average_colour(folder / file).g;
        // Stills 0.7 s apart are about 7 frames or 56 grey levels apart. Asking for more than 24
        // leaves room for compression losses and still catches a repeated or swapped picture.
        EXPECT_GT(grey, previous_grey + 8 * 3);
        previous_grey = grey;
    }
    // The failed video counts among the two, though it added no file.
    EXPECT_EQ(report["summary"].get<std::string>().rfind(
                  "Done. Saved " + std::to_string(reported.size()) + " JPG file(s) from 2 video(s).", 0),
              0u)
        << report["summary"];

    const Json& failed = report["videos"][1];
    EXPECT_EQ(failed["path"], "clips/b.mp4");
    EXPECT_EQ(failed["status"], "failed");
    // Just the beginning is fixed. What follows the blank line comes from FFmpeg and may differ
    // between its versions.
    EXPECT_EQ(failed["message"].get<std::string>().rfind("FFmpeg failed on b.mp4.\n\n", 0), 0u);
    EXPECT_EQ(failed["stills"].size(), 0u);
    EXPECT_EQ(failed["decode"], nullptr);
    // A failed video still names the folder it was meant to write to.
    EXPECT_EQ(failed["output_folder"], path_text(fs::absolute(dir_ / "clips" / "b - extracted images")));
    EXPECT_EQ(failed["scene_list"], nullptr);
    EXPECT_FALSE(fs::exists(dir_ / "clips" / "a_scenes.csv")) << "no scene list outside scene-cut mode";
}

TEST_F(CliReport, AFailedVideoRenamedByItsBatchIsReportedWithItsOwnFolder) {
    // clip.mov writes as "clip"; clip.mp4 beside it writes as "clip (2)" and then fails.
    fs::create_directories(dir_ / "clips");
    test::make_small_clip(dir_ / "clips" / "clip.mov");
    test::write_file(dir_ / "clips" / "clip.mp4", "not a video inside");
    // The order matters: clip.mov comes first and takes the plain name, so the video that fails is
    // the renamed one.
    const CliRun run =
        run_cli(dir_.path(), isolated({"--report", "report.json", "clips/clip.mov", "clips/clip.mp4"}));
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;

    const Json report = read_json(dir_ / "report.json");
    ASSERT_EQ(report["videos"].size(), 2u);
    const Json& done = report["videos"][0];
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(done["output_folder"], path_text(fs::absolute(dir_ / "clips" / "clip - extracted images")));
    EXPECT_FALSE(done["stills"].empty());
    const Json& failed = report["videos"][1];
    EXPECT_EQ(failed["path"], "clips/clip.mp4");
    EXPECT_EQ(failed["status"], "failed");
    // A folder worked out from the path alone would be "clip - extracted images", which holds the
    // stills of the other video. The name has to come from what the batch assigned.
    EXPECT_EQ(failed["output_folder"],
              path_text(fs::absolute(dir_ / "clips" / "clip (2) - extracted images")));
    EXPECT_EQ(failed["stills"].size(), 0u);
}

TEST_F(CliReport, HalfOfAnMp4KeepsItsStillsAndSaysSo) {
    // 8 s with the index at the front, cut after half its bytes: FFmpeg exits with 0 after 2 of
    // the 4 stills.
    test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=8", "-pix_fmt",
                              "yuv420p", "-movflags", "+faststart", path_text(dir_ / "full.mp4")});
    const std::string bytes = test::read_file(dir_ / "full.mp4");
    // An MP4 can't be read without its index. With the index in front the first half is playable
    // up to the cut; at the end it would have been cut away, and the video would fail instead of
    // giving some stills.
    test::write_file(dir_ / "half.mp4", bytes.substr(0, bytes.size() / 2));
    const CliRun run =
        run_cli(dir_.path(), isolated({"--set", "interval=2", "--report", "report.json", "half.mp4"}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const Json video = read_json(dir_ / "report.json")["videos"][0];
    EXPECT_EQ(video["status"], "done");
    // Fewer than four is all that is asked, since how far FFmpeg gets in a cut file may vary.
    EXPECT_LT(video["stills"].size(), 4u);
    // With no warnings the loop below would check nothing and pass, so the test stops here first.
    ASSERT_FALSE(video["warnings"].empty()) << run.out;
    // The same line has to appear in three places: in the report, on standard error and on
    // standard output.
    for (const Json& warning : video["warnings"]) {
        const std::string line = warning;
        EXPECT_EQ(line.rfind("half.mp4: warning: ", 0), 0u) << line;
        EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << run.out;
    }

    // The whole file runs without one.
    const CliRun whole = run_cli(dir_.path(), isolated({"--set", "interval=2", "full.mp4"}));
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.out.find("warning"), std::string::npos) << whole.out;
    // 8 s at one still every 2 s gives 0, 2, 4 and 6 s. This shows that the shortfall above comes
    // from the cut and not from the interval.
    EXPECT_EQ(jpg_names_in(dir_ / "full - extracted images").size(), 4u);
}

TEST_F(CliReport, SceneListMatchesTheSceneCutStills) {
    // Three plain colours lasting 2, 1.5 and 2 s put the cuts at 2.0 and 3.5 s and the end at 5.5
    // s. The uneven lengths keep a mix-up of shots from going unnoticed.
    test::run_fixture_ffmpeg({"-f", "lavfi", "-i",
                              "color=c=red:s=64x64:r=10:d=2[a];color=c=blue:s=64x64:r=10:d=1.5[b];"
                              "color=c=lime:s=64x64:r=10:d=2[c];[a][b][c]concat=n=3:v=1:a=0",
                              "-pix_fmt", "yuv420p", path_text(dir_ / "shots.mp4")});
    const std::vector<std::string> scene_cut = {"--set", "extract_mode=scene cut detector", "--report",
                                                "report.json"};
    std::vector<std::string> args = isolated(scene_cut);
    args.push_back("shots.mp4");
    const CliRun run = run_cli(dir_.path(), args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const fs::path csv_file = dir_ / "shots_scenes.csv";
    // The leading line break makes sure that the message starts a line of its own.
    EXPECT_NE(run.out.find("\nScene list: " + path_text(fs::absolute(csv_file)) + "\n"), std::string::npos)
        << run.out;

    const Json video = read_json(dir_ / "report.json")["videos"][0];
    EXPECT_EQ(video["scene_list"], path_text(fs::absolute(csv_file)));
    const fs::path folder = dir_ / "shots - extracted images";
    const auto rows = csv_rows(test::read_file(csv_file));
    // One header and three shots. The ASSERT protects the indexing below, which would otherwise
    // run past the end.
    ASSERT_EQ(rows.size(), 4u) << test::read_file(csv_file);
    EXPECT_EQ(rows[0].size(), 11u);
    EXPECT_EQ(rows[0][0], "Scene Number");
    EXPECT_EQ(rows[0][10], "Still File");
    EXPECT_EQ(jpg_names_in(folder).size(), 3u);
    // The colour called lime is full green, 0, 255, 0; the one called green is darker.
    const std::vector<Rgb> colours = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    const std::vector<std::string> starts = {"0.000", "2.000", "3.500"};
    for (std::size_t shot = 0; shot < 3; ++shot) {
        const auto& row = rows[shot + 1];
        SCOPED_TRACE(row[10]);
        ASSERT_EQ(row.size(), 11u);
        EXPECT_EQ(row[0], std::to_string(shot + 1));
        EXPECT_EQ(row[3], starts[shot]);
        // The still of the row starts the shot: it shows the shot's colour and the report gives it
        // the row's time and frame.
        const Rgb colour = average_colour(folder / row[10]);
        // The clip and the JPG are both lossy, so a pure colour comes back slightly off. A
        // tolerance of 12 still tells the three apart without doubt.
        EXPECT_NEAR(colour.r, colours[shot].r, 12);
        EXPECT_NEAR(colour.g, colours[shot].g, 12);
        EXPECT_NEAR(colour.b, colours[shot].b, 12);
        const Json& still = video["stills"][shot];
        EXPECT_EQ(still["file"], row[10]);
        // The report counts frames from 0 and the list from 1: the still at 2.0 s is frame 20 in
        // the report and 21 in the list.
        EXPECT_EQ(row[1], std::to_string(still["frame_number"].get<long long>() + 1));
        EXPECT_EQ(row[2], seconds_to_hhmmss(still["time_seconds"].get<double>()));
        // Each shot ends where the next begins; the last at the end of the video.
        const std::string end = shot < 2 ? starts[shot + 1] : "5.500";
        EXPECT_EQ(row[6], end);
        // Both ends belong to the shot, hence the added 1: frames 21 to 35 make 15, which is 1.5 s
        // at 10 frames per second.
        EXPECT_EQ(std::stoi(row[7]), std::stoi(row[4]) - std::stoi(row[1]) + 1);
    }

    // The list of the first run has to go, or the check below would find it and say nothing about
    // the second run.
    fs::remove(csv_file);
    // The second run writes to the same report.json, which is allowed because the file there is an
    // earlier report.
    args = isolated({"--no-scene-list", "--report", "report.json", "--set", "extract_mode=scene cut detector",
                     "shots.mp4"});
    const CliRun without = run_cli(dir_.path(), args);
    EXPECT_EQ(without.exit_code, 0);
    EXPECT_FALSE(fs::exists(csv_file));
    EXPECT_EQ(read_json(dir_ / "report.json")["videos"][0]["scene_list"], nullptr);
}

// Needs no installed FFmpeg, since scripts take its place, and so it does not use the fixture with
// its skip.
TEST(CliReportCancel, ReportOnStandardOutputAfterCtrlC) {
    // FFmpeg stands in as a process that hangs after noting its process id.
    TempDir dir;
    test::write_script(dir / "ffprobe", "exit 1\n");
    // exec turns the shell into sleep without changing the process id, so no child is left behind
    // when that process is ended. The id file appears beside the script and also shows that the
    // extraction has begun.
    test::write_script(dir / "ffmpeg", "echo $$ > \"$(dirname \"$0\")/ffmpeg.pid\"\nexec sleep 60\n");
    test::write_file(dir / "a.mp4", "");
    test::write_file(dir / "b.mp4", "");
    test::write_file(dir / "defaults.json", "{}");
    // The last argument is shell text that writes a process id to cli.pid, the one the signal
    // below is sent to. The "-" after --report sends the report to standard output.
    const auto argv = cli_argv(dir.path(),
                               {"--settings", path_text(dir / "defaults.json"), "--set", "use_gpu=off",
                                "--report", "-", "a.mp4", "b.mp4"},
                               std::nullopt, "echo $$ > cli.pid; ");
    const auto child = ChildProcess::start(argv, StdoutMode::Capture, StderrMode::Capture);
    // The signal has to arrive while a.mp4 is being worked on. Sent earlier, it could find no
    // video running, and the statuses expected below would not hold.
    ASSERT_TRUE(test::wait_for_file(dir / "ffmpeg.pid"));
    ASSERT_EQ(::kill(std::stoi(test::read_file(dir / "cli.pid")), SIGINT), 0);
    auto exit_code = std::async(std::launch::async, [&] { return child->wait(); });
    ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // 128 plus 2, the number of SIGINT, which is how shells report a program ended by Ctrl+C.
    EXPECT_EQ(exit_code.get(), 130);

    // Standard output holds the report alone; the lines for people went to standard error.
    const Json report = Json::parse(child->captured_stdout());
    EXPECT_EQ(report["outcome"], "cancelled");
    EXPECT_EQ(report["exit_status"], 130);
    EXPECT_EQ(report["summary"], "Cancelled. Saved 0 JPG file(s) before stopping.");
    ASSERT_EQ(report["videos"].size(), 2u);
    // The video that was running is cancelled. The one that never started is skipped and has no
    // output folder to name.
    EXPECT_EQ(report["videos"][0]["status"], "cancelled");
    EXPECT_EQ(report["videos"][1]["status"], "skipped");
    EXPECT_EQ(report["videos"][1]["output_folder"], nullptr);
    const std::string err = child->captured_stderr();
    // The wording is checked on standard error because --report - gives standard output to the
    // JSON. The second text is the word Cancelled followed by the same summary as in the report,
    // so the word comes twice.
    EXPECT_NE(err.find("\nCancelling...\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Cancelled: Cancelled. Saved 0 JPG file(s) before stopping.\n"), std::string::npos);
}

#endif

}  // namespace
}  // namespace vidrane
