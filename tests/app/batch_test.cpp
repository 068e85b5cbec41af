/*
 * Runs whole batches and checks the messages they queue, the stills they leave on disk and their
 * count of failed videos. One fixture works on small real clips with the system's FFmpeg and skips
 * its tests where that is not installed; the other scripts FFmpeg through fake processes, so that
 * hangs and failures come on demand. A test fills the engine's video list and settings first, then
 * either takes a context and calls process_batch in its own thread, or calls launch_batch and
 * reads the queue until the finish message while the engine's worker runs. Review outputs are
 * replaced by small recording, failing or blocking classes.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/batch_names.h"
#include "app/engine.h"
#include "common/path_text.h"
#include "extract/event_messages.h"
#include "extract/gpu_absence.h"
#include "extract/review_outputs.h"
#include "extract/stand_in_tools.h"
#include "extract/video_record.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace vidrane {
namespace {

using test::path_text;
using test::TempDir;
namespace fs = std::filesystem;

// At this interval the 2-second clips give stills at 0 and 1 s and the 3-second ones at 0, 1 and 2
// s; the totals expected below are sums of these twos and threes.
BatchArguments one_a_second() {
    BatchArguments arguments;
    arguments.interval = 1.0;
    arguments.jpg_quality = 92;
    return arguments;
}

// The messages that close a batch: status, current file, box, "finish".
void expect_batch_end(const std::vector<ProgressMessage>& messages, const std::string& summary,
                      const std::string& current_file, const std::string& title) {
    // Fewer than four messages would put the iterator below before the start of the vector. A
    // failed ASSERT leaves only this helper, so the calling test still runs on to its own checks.
    ASSERT_GE(messages.size(), 4u);
    // Indexing from here reads the tail in order: end[0] is the fourth message from the end and
    // end[3] the last one.
    const auto end = messages.end() - 4;
    EXPECT_EQ(end[0].action, ProgressAction::status);
    EXPECT_EQ(end[0].text(), summary);
    EXPECT_EQ(end[1].action, ProgressAction::current_file);
    EXPECT_EQ(end[1].text(), current_file);
    EXPECT_EQ(end[2].action, ProgressAction::done_message);
    EXPECT_EQ(end[2].title, title);
    EXPECT_EQ(end[2].message, summary);
    EXPECT_EQ(end[3].action, ProgressAction::finish);
}

// The closing "Batch completed" or "Batch cancelled" is a current_file message too, so the lists
// expected from this have one entry more than the videos that were begun.
std::vector<std::string> processed_files(const std::vector<ProgressMessage>& messages) {
    return test::texts_of(messages, ProgressAction::current_file);
}

TEST(BatchNames, TheSecondVideoWithANameInAPlaceGetsANumber) {
    // The names of the whole batch are known before the first claim. That is how a number can be
    // passed over because a later video owns it.
    BatchNames names({"clip", "clip", "clip (2)", "clip", "other", "CLIP"});
    EXPECT_EQ(names.claim("clip", {"here"}), "clip");
    // Taken here: numbered, passing over "clip (2)", the own name of another video.
    EXPECT_EQ(names.claim("clip", {"here"}), "clip (3)");
    // The name was kept free by the claim before, so its owner gets it unnumbered.
    EXPECT_EQ(names.claim("clip (2)", {"here"}), "clip (2)");
    // Another place is another name space; a video in two places needs the name free in both.
    EXPECT_EQ(names.claim("clip", {"there"}), "clip");
    // In "here" the plain name, (2) and (3) are gone by now, so (4) is the first one free in both
    // places, although "elsewhere" has nothing taken yet.
    EXPECT_EQ(names.claim("clip", {"elsewhere", "here"}), "clip (4)");
    // The claim before took only "clip (4)" in this place, so the plain name is still free here.
    EXPECT_EQ(names.claim("clip", {"elsewhere"}), "clip");
    EXPECT_EQ(names.claim("other", {"here"}), "other");
#ifdef _WIN32
    // Names that differ only in case are one name on Windows, so this claim continues the series
    // of "clip" in "here", where the plain name and (2) to (4) are taken. The spelling of the
    // claimed name is kept.
    EXPECT_EQ(names.claim("CLIP", {"here"}), "CLIP (5)");
#else
    // Elsewhere the two spellings are different names, and nothing has claimed this one.
    EXPECT_EQ(names.claim("CLIP", {"here"}), "CLIP");
#endif
}

TEST(BatchNames, PlacesAreFoldersOnDiskHoweverReached) {
    const TempDir dir;
    fs::create_directories(dir.path() / "a" / "b");
    // The second path goes down into b and back up, so the keys agree only if they are made from
    // the resolved folder and not from the text of the path.
    EXPECT_EQ(place_key(path_text(dir.path() / "a")), place_key(path_text(dir.path() / "a" / "b" / "..")));
    EXPECT_NE(place_key(path_text(dir.path() / "a")), place_key(path_text(dir.path() / "a" / "b")));
    // A folder that does not exist gets a key as well, and the "." step makes no difference to it.
    EXPECT_EQ(place_key(path_text(dir.path() / "missing")),
              place_key(path_text(dir.path() / "." / "missing")));
}

// With nothing to do the batch still sends its four closing messages and no others, so a window
// waiting for "finish" is released. The summary takes the word PNG from the output_format setting.
TEST(ProcessBatch, EmptyListStillEndsWithSummaryAndFinish) {
    // No paths to the tools are needed, as an empty list starts neither of them.
    VidraneEngine engine(std::nullopt, std::nullopt);
    engine.settings.set_text("output_format", "png");
    WorkerContext context = engine.context();
    process_batch(context, engine.video_files, one_a_second(), &engine.failed_videos);
    const auto messages = test::drain(engine.progress_queue);
    ASSERT_EQ(messages.size(), 4u);
    expect_batch_end(messages, "Done. Saved 0 PNG file(s) from 0 video(s).", "Batch completed", "Finished");
}

// Batches over real clips with the system's FFmpeg.
class BatchWithFfmpeg : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can use engine_
        // without checking it for null.
        if (!test::system_ffmpeg() || !test::system_ffprobe())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        engine_ = std::make_unique<VidraneEngine>(test::system_ffmpeg(), test::system_ffprobe());
        // Decoding on the CPU keeps the log lines the same on machines with and without a usable
        // GPU. The test about the GPU turns this on again for itself.
        engine_->settings.set_flag("use_gpu", false);
        test::make_small_clip(dir_ / "first.mp4");
        // The bytes are the same but the file is another one, so a batch treats the two as
        // separate videos and does not skip the second as a repeat.
        fs::copy_file(dir_ / "first.mp4", dir_ / "third.mp4");
    }

    TempDir dir_;
    // Declared after dir_, so the engine is destroyed before the folder its batches write to.
    std::unique_ptr<VidraneEngine> engine_;
};

TEST_F(BatchWithFfmpeg, FailingVideosAreListedAndTheBatchGoesOn) {
    // A zero-byte file and a file that is not there fail in FFmpeg; the batch goes on.
    struct Case {
        std::string bad_name;
        bool create_empty;
        bool bypass_existing;  // the second round reuses the good videos' stills, to be quick
    };
    // The first round extracts both good videos afresh. The second finds their stills on disk and
    // reuses them, and these count as saved, so both rounds end with the same total of 4.
    const std::vector<Case> cases = {{"empty.mp4", true, false}, {"missing.mp4", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad_name);
        // The file of the second case is deliberately not created; the list accepts its path all
        // the same, and the failure shows up only when the batch reaches it.
        if (c.create_empty) test::write_file(dir_ / c.bad_name, "");
        // Both rounds share the fixture's engine, so the paths of the round before have to go
        // first.
        engine_->video_files.clear();
        engine_->video_files.add_paths(
            {path_text(dir_ / "first.mp4"), path_text(dir_ / c.bad_name), path_text(dir_ / "third.mp4")});
        engine_->settings.set_flag("bypass_existing", c.bypass_existing);

        WorkerContext context = engine_->context();
        process_batch(context, engine_->video_files, one_a_second(), &engine_->failed_videos);
        const auto messages = test::drain(engine_->progress_queue);

        EXPECT_EQ(processed_files(messages),
                  (std::vector<std::string>{"Processing 1/3: first.mp4", "Processing 2/3: " + c.bad_name,
                                            "Processing 3/3: third.mp4", "Batch completed"}));
        std::vector<std::string> logs;  // the failure lines, without the reuse notes of the second round
        // Reused videos write a log line of their own in the second round. Dropping those leaves
        // exactly one line per failure in both rounds.
        for (const auto& log : test::texts_of(messages, ProgressAction::log)) {
            if (log.find("reusing") == std::string::npos) logs.push_back(log);
        }
        ASSERT_EQ(logs.size(), 1u);
        const std::string failure_start = c.bad_name + ": FFmpeg failed on " + c.bad_name + ".\n\n";
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the line begins with the expected text. What follows it is FFmpeg's own wording,
        // which depends on the installed build.
        EXPECT_EQ(logs[0].rfind(failure_start, 0), 0u) << logs[0];
        EXPECT_GT(logs[0].size(), failure_start.size()) << "FFmpeg's last lines follow";
        // The failure stands in the summary word for word as it was logged, and the failed video
        // is still counted among the three.
        expect_batch_end(messages, "Done. Saved 4 JPG file(s) from 3 video(s).\n\nFailures:\n" + logs[0],
                         "Batch completed", "Finished");
        // One in the second round too, so the count belongs to a single batch and does not add up
        // over batches on the same engine.
        EXPECT_EQ(engine_->failed_videos.load(), 1);
        // This is the still taken at 1 s of the video after the failing one. The name carries
        // hours, minutes, seconds and milliseconds.
        EXPECT_TRUE(fs::exists(dir_ / "third - extracted images" / "third_00-00-01-000.jpg"));
    }
}

// The stills' names under a folder, sorted.
std::vector<std::string> stills_in(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code a folder that is missing gives an empty list instead of an exception, so
    // a comparison fails with readable output.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(path_text(entry.path().filename()));
    // The order of a directory listing is unspecified; sorted, the names are in order of time,
    // because the times in them have fixed widths.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t jpg_files_below(const fs::path& folder) {
    std::size_t count = 0;
    // Looks into subfolders as well, so a still written to an unexpected folder would change the
    // count. Without an error code a missing folder throws and fails the test.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") ++count;
    return count;
}

TEST_F(BatchWithFfmpeg, VideosWithOneNameNeverReplaceEachOthersStills) {
    // clip.mp4 (2 s) and clip.mov (3 s) side by side; the same clip.mp4 once more by another
    // path; a/x.mp4 and b/x.mp4 (3 s and 2 s) into one global folder for the second batch.
    test::make_small_clip(dir_ / "clip.mov", 3.0);
    fs::copy_file(dir_ / "first.mp4", dir_ / "clip.mp4");
    fs::create_directories(dir_ / "sub");
    // The text of this path differs from the first entry, so the list keeps it as a third video;
    // that both are one file is found out by the batch.
    const std::string again = path_text(dir_ / "sub" / ".." / "clip.mp4");
    engine_->video_files.add_paths({path_text(dir_ / "clip.mp4"), path_text(dir_ / "clip.mov"), again});
    WorkerContext context = engine_->context();
    process_batch(context, engine_->video_files, one_a_second(), &engine_->failed_videos);
    auto messages = test::drain(engine_->progress_queue);
    // The 5 stills are 2 from clip.mp4 and 3 from clip.mov. The skipped repeat adds none, yet it
    // counts among the 3 videos and is not listed as a failure.
    expect_batch_end(messages, "Done. Saved 5 JPG file(s) from 3 video(s).", "Batch completed", "Finished");
    EXPECT_EQ(
        test::texts_of(messages, ProgressAction::log),
        (std::vector<std::string>{"clip.mov: another video of this batch writes as \"clip\", this one writes "
                                  "as \"clip (2)\"",
                                  "clip.mp4: same file as video 1 of this batch, skipped"}));
    // The repeat gets a log line but no "Processing 3/3", since it is passed over before any work
    // on it begins.
    EXPECT_EQ(processed_files(messages),
              (std::vector<std::string>{"Processing 1/3: clip.mp4", "Processing 2/3: clip.mov",
                                        "Batch completed"}));
    EXPECT_EQ(stills_in(dir_ / "clip - extracted images"),
              (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}));
    // The number goes into the folder's name and into the name of each still, so the stills remain
    // distinct even if they are later moved into one folder.
    EXPECT_EQ(stills_in(dir_ / "clip (2) - extracted images"),
              (std::vector<std::string>{"clip (2)_00-00-00-000.jpg", "clip (2)_00-00-01-000.jpg",
                                        "clip (2)_00-00-02-000.jpg"}));

    const TempDir global;
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    test::make_small_clip(dir_ / "a" / "x.mp4", 3.0);
    fs::copy_file(dir_ / "first.mp4", dir_ / "b" / "x.mp4");
    // The second batch starts with an empty list but on the same engine, and the name "clip" from
    // the first one plays no part in it.
    engine_->video_files.clear();
    engine_->video_files.add_paths({path_text(dir_ / "a" / "x.mp4"), path_text(dir_ / "b" / "x.mp4")});
    engine_->settings.set_flag("global_output", true);
    engine_->settings.set_text("global_output_path", path_text(global.path()));
    // The context is taken anew, after the settings for the global folder have been made.
    WorkerContext global_context = engine_->context();
    process_batch(global_context, engine_->video_files, one_a_second(), &engine_->failed_videos);
    messages = test::drain(engine_->progress_queue);
    expect_batch_end(messages, "Done. Saved 5 JPG file(s) from 2 video(s).", "Batch completed", "Finished");
    // The names of the two folders come from the videos' base names, which are equal here. Had the
    // second batch entry written into the first one's folder, its stills at 0 and 1 s would have
    // replaced two of the three and left 3 files instead of 5.
    EXPECT_EQ(jpg_files_below(global.path()), 5u);
    // The earlier entry in the list keeps the plain name: a's 3-second clip is "x" with three
    // stills, and b's 2-second clip becomes "x (2)" with two.
    EXPECT_EQ(stills_in(global.path() / "x - extracted images").size(), 3u);
    EXPECT_EQ(stills_in(global.path() / "x (2) - extracted images").size(), 2u);
}

// What a batch hands its review outputs, in order.
class RecordingReview : public ReviewOutputs {
public:
    // Writes down the request and makes no image, so the folders compared later hold only videos
    // and stills. The base name is the claimed one, for example "clip (2)" for clip.mov.
    void maybe_generate_contact_sheet(WorkerContext&, const ContactSheetRequest& request) override {
        std::string line = "contact sheet ";
        line += request.base_name;
        line += ":";
        for (const auto& file : request.final_files) {
            line += ' ';
            line += path_text(file.filename());
        }
        // The times are optional in a request; when present, only their number is recorded, which
        // should match the number of files listed before it.
        if (request.selected_times) line += " times " + std::to_string(request.selected_times->size());
        add(line);
    }
    void maybe_generate_review_video(WorkerContext&, const ReviewVideoRequest& request) override {
        // The index is the video's place in the batch counted from 1, followed by the claimed name
        // and the number of stills, as in "review video 2 clip (2): 3".
        add("review video " + std::to_string(request.file_index) + " " + request.base_name + ": " +
            std::to_string(request.final_files.size()));
    }

    std::vector<std::string> calls() const {
        // Returns a copy made under the lock, so the caller can read it while another thread is
        // still adding calls.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Each video's end among `events`, as one line: "2 clip.mov done clip (2): {stills}", then
// "failed {message}" and each output that was not written.
std::vector<std::string> finished_lines(const std::vector<BatchEvent>& events) {
    std::vector<std::string> lines;
    for (const BatchEvent& event : events) {
        // Gives null for events of other kinds, which are passed over; what remains keeps the
        // order in which the videos ended.
        const auto* finished = event_if<VideoFinished>(event);
        if (!finished) continue;
        std::string line = std::to_string(finished->file_index) + " " +
                           path_text(fs::path(finished->video_path).filename()) + " " +
                           video_status_word(finished->status);
        // Only a video with a stills record gets a base name and file names. A skipped one, for
        // instance, ends after its status word.
        if (finished->stills) {
            line += " " + finished->stills->base_name + ":";
            for (const auto& still : finished->stills->stills) line += " " + path_text(still.path.filename());
        }
        // For broken.mp4 the 30 characters hold "FFmpeg failed on broken.mp4." and the two line
        // breaks after it, so FFmpeg's own text stays out of the comparison.
        if (!finished->message.empty()) line += " failed " + finished->message.substr(0, 30);
        for (const OutputFailure& failed : finished->failed_outputs) line += " | " + failed.line;
        lines.push_back(line);
    }
    return lines;
}

// Every file below `folder` by its path from there, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps Windows from translating line ends, so the strings hold the files'
        // real bytes.
        std::ifstream in(entry.path(), std::ios::binary);
        // The path relative to the folder is the key, and the map keeps the keys sorted, so two
        // runs can be compared directly whatever order the directory was read in.
        files[path_text(fs::relative(entry.path(), folder))] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The repeated entry must send an end of its own. Without it, whoever counts finished videos would
// stop at 1 of 2.
TEST_F(BatchWithFfmpeg, AFileListedTwiceEndsItsSecondEntryLikeEveryOtherVideo) {
    fs::copy_file(dir_ / "first.mp4", dir_ / "clip.mp4");
    fs::create_directories(dir_ / "sub");
    for (bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "overlapped" : "one after the other");
        engine_->video_files.clear();
        engine_->video_files.add_paths(
            {path_text(dir_ / "clip.mp4"), path_text(dir_ / "sub" / ".." / "clip.mp4")});
        WorkerContext context = engine_->context();
        // Set on the context, not in the settings, so one engine can run both ways in turn.
        context.overlap_videos = overlap;
        process_batch(context, engine_->video_files, one_a_second(), &engine_->failed_videos);
        // Takes the events themselves, since the ends of the videos with their status are read
        // from these and not from the messages made out of them.
        const auto lines = finished_lines(engine_->progress_queue.take_all());
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("1 clip.mp4 done clip:", 0), 0u) << lines[0];
        // The line stops after the status: a skipped entry carries no stills, no message and no
        // failed output.
        EXPECT_EQ(lines[1], "2 clip.mp4 skipped");
    }
}

TEST_F(BatchWithFfmpeg, OverlappedVideosGiveWhatOneAfterTheOtherGives) {
    // clip.mp4 and clip.mov write as "clip" and "clip (2)", broken.mp4 fails, old.mp4 reuses the
    // still an earlier run left, last.mp4 comes after all that. The same folder, made anew, goes
    // through a batch once one video after the other and once overlapped.
    test::make_small_clip(dir_ / "three.mov", 3.0);
    const fs::path folder = dir_ / "batch";
    auto make_videos = [&] {
        // Both runs use the same path and begin without the other's stills. Leftovers would be
        // reused by the second run, as bypass_existing is on, and it would then have proved
        // nothing about extraction.
        fs::remove_all(folder);
        // Makes the batch folder along with this one, so the copies after it have somewhere to go.
        fs::create_directories(folder / "old - extracted images");
        fs::copy_file(dir_ / "first.mp4", folder / "clip.mp4");
        fs::copy_file(dir_ / "three.mov", folder / "clip.mov");
        test::write_file(folder / "broken.mp4", "");
        fs::copy_file(dir_ / "first.mp4", folder / "old.mp4");
        // These bytes are no image, and a 2-second clip gives no still at 5 s. The file can
        // therefore be there at the end, unchanged, only if it was reused.
        test::write_file(folder / "old - extracted images" / "old_00-00-05-000.jpg", "kept");
        fs::copy_file(dir_ / "first.mp4", folder / "last.mp4");
        engine_->video_files.clear();
        engine_->video_files.add_paths({path_text(folder / "clip.mp4"), path_text(folder / "clip.mov"),
                                        path_text(folder / "broken.mp4"), path_text(folder / "old.mp4"),
                                        path_text(folder / "last.mp4")});
    };
    // Applies to all five videos, but only old.mp4 has a still to reuse when a run begins.
    engine_->settings.set_flag("bypass_existing", true);
    struct Outcome {
        std::vector<std::string> logs, events;
        std::string summary;
        std::map<std::string, std::string> files;
    };
    auto run = [&](bool overlap) {
        make_videos();
        RecordingReview recorder;
        // The recorder lives only as long as this run, so the engine must let go of it again
        // before the lambda returns.
        engine_->set_review_outputs(&recorder);
        WorkerContext context = engine_->context();
        context.overlap_videos = overlap;
        process_batch(context, engine_->video_files, one_a_second(), &engine_->failed_videos);
        engine_->set_review_outputs(nullptr);
        // The events are taken from the queue once, and both the messages and the ends of the
        // videos are worked out from this one list.
        const auto events = engine_->progress_queue.take_all();
        const auto messages = progress_messages(events);
        // FFmpeg's messages name the addresses of its objects, which differ from run to run.
        auto without_addresses = [](const std::string& text) {
            // Turns "[h264 @ 0x55d0]" into "[h264 @ 0x]", so lines about the same error compare as
            // equal.
            return std::regex_replace(text, std::regex("@ 0x[0-9a-f]+"), "@ 0x");
        };
        // The review outputs and the ends of the videos come in batch order either way.
        std::vector<std::string> told = recorder.calls();
        // The review calls come first and the video ends after them, as two separate sequences.
        // The order within each is checked, but not how they mix in time.
        for (const auto& line : finished_lines(events)) told.push_back(without_addresses(line));
        Outcome outcome{{}, told, {}, files_below(folder)};
        for (const auto& log : test::texts_of(messages, ProgressAction::log))
            outcome.logs.push_back(without_addresses(log));
        const auto statuses = test::texts_of(messages, ProgressAction::status);
        // The last status message is the batch summary; the ones before it report on single
        // videos.
        if (!statuses.empty()) outcome.summary = without_addresses(statuses.back());
        EXPECT_EQ(engine_->failed_videos.load(), 1);
        return outcome;
    };
    const Outcome apart = run(false);
    const Outcome overlapped = run(true);

    // The 8 stills are 2 of clip.mp4, 3 of clip.mov, none of broken.mp4, 1 reused for old.mp4 and
    // 2 of last.mp4.
    EXPECT_EQ(apart.summary.rfind("Done. Saved 8 JPG file(s) from 5 video(s).\n\nFailures:\nbroken.mp4: ", 0),
              0u)
        << apart.summary;
    EXPECT_EQ(overlapped.summary, apart.summary);
    // The log lines of different videos may interleave when they overlap; the lines are the same.
    auto sorted = [](std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // Only the logs are sorted before they are compared. The summary and the events must agree in
    // their order as well.
    EXPECT_EQ(sorted(overlapped.logs), sorted(apart.logs));
    EXPECT_EQ(overlapped.events, apart.events);
    // Equal outcomes alone would also pass if both runs were wrong in the same way, so a few lines
    // are checked against fixed text, here with the claimed name and all three stills.
    EXPECT_NE(std::find(apart.events.begin(), apart.events.end(),
                        "2 clip.mov done clip (2): clip (2)_00-00-00-000.jpg clip (2)_00-00-01-000.jpg "
                        "clip (2)_00-00-02-000.jpg"),
              apart.events.end())
        << testing::PrintToString(apart.events);
    EXPECT_NE(std::find(apart.events.begin(), apart.events.end(),
                        "contact sheet clip (2): clip (2)_00-00-00-000.jpg clip (2)_00-00-01-000.jpg "
                        "clip (2)_00-00-02-000.jpg times 3"),
              apart.events.end())
        << testing::PrintToString(apart.events);
    // The review video's share done names the video by its own place in the batch.
    EXPECT_NE(std::find(apart.events.begin(), apart.events.end(), "review video 2 clip (2): 3"),
              apart.events.end())
        << testing::PrintToString(apart.events);
    std::vector<std::string> names, overlapped_names;
    for (const auto& [name, bytes] : apart.files) names.push_back(name);
    for (const auto& [name, bytes] : overlapped.files) overlapped_names.push_back(name);
    EXPECT_EQ(overlapped_names, names);
    // The videos lie in the same folder as the stills' folders and are counted too. Anything above
    // 13 would mean that a temporary file or folder content was left behind.
    EXPECT_EQ(names.size(), 13u) << testing::PrintToString(names);  // 5 videos, 8 stills
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the bytes of every clip and image
    // when it fails.
    EXPECT_TRUE(overlapped.files == apart.files) << "a file's bytes differ";
}

TEST_F(BatchWithFfmpeg, MachineWithoutCudaTriesTheGpuOnlyForTheFirstVideo) {
    if (fs::exists("/dev/nvidia0")) GTEST_SKIP() << "an NVIDIA device would make the GPU attempt succeed";
    // The fixture switched this off. With it on, the first video tries the GPU, fails and is
    // decoded again on the CPU.
    engine_->settings.set_flag("use_gpu", true);
    engine_->video_files.add_paths({path_text(dir_ / "first.mp4"), path_text(dir_ / "third.mp4")});
    WorkerContext context = engine_->context();
    process_batch(context, engine_->video_files, one_a_second(), &engine_->failed_videos);
    const auto messages = test::drain(engine_->progress_queue);
    // No line mentions third.mp4: once the missing device is known, the later video goes to the
    // CPU without an attempt and without a log line. The note about it appears once per batch.
    EXPECT_EQ(test::texts_of(messages, ProgressAction::log),
              (std::vector<std::string>{"first.mp4: starting with GPU decode",
                                        "first.mp4: GPU failed, retrying on CPU", NO_CUDA_DEVICE_LOG}));
    expect_batch_end(messages, "Done. Saved 4 JPG file(s) from 2 video(s).", "Batch completed", "Finished");
}

TEST_F(BatchWithFfmpeg, EngineRunsALaunchedBatchToFinish) {
    engine_->video_files.add_paths({path_text(dir_ / "first.mp4"), path_text(dir_ / "third.mp4")});
    // Starting has to clear this flag. If it stayed set, the batch would end as cancelled before
    // its first video, as it does when process_batch is called directly with the flag set.
    engine_->cancel_requested = true;  // left from an earlier cancelled batch
    engine_->settings.set_text("output_format", "png");
    // The check answers with arguments when a batch may start. Only the kind of answer matters
    // here; the batch below runs with the test's own arguments.
    ASSERT_TRUE(std::holds_alternative<BatchArguments>(engine_->check_start()));

    engine_->launch_batch(one_a_second());
    // The batch runs on the engine's worker, so the queue is read until "finish" arrives instead
    // of being drained once.
    const auto messages = test::take_until_finish(engine_->progress_queue);
    ASSERT_FALSE(messages.empty());
    // The line about the start comes from launching; a direct call of process_batch does not send
    // it, which is why other tests here expect no such entry in their logs.
    EXPECT_EQ(messages.front().action, ProgressAction::log);
    EXPECT_EQ(messages.front().text(), "Batch started with 2 video(s).");
    expect_batch_end(messages, "Done. Saved 4 PNG file(s) from 2 video(s).", "Batch completed", "Finished");
    EXPECT_EQ(engine_->failed_videos.load(), 0);
}

// Batches driven by a scripted FFmpeg that writes two frames, except for videos named "hang"
// (hangs), "fail" (fails) and "slow" (hangs until released); FFprobe cannot start.
class BatchWithStandIns : public testing::Test {
protected:
    void SetUp() override {
        tools_.ffmpeg_run = [](const std::vector<std::string>& argv) {
            test::FakeRun run;
            // The videos are told apart by the file name inside FFmpeg's arguments, so the name a
            // test gives a file decides how its extraction behaves.
            if (test::has_argument_part(argv, "hang.mp4")) {
                // No frames are written for this one, so cutting it off leaves no stills to be
                // saved or counted.
                run.hangs = true;
            } else if (test::has_argument_part(argv, "fail.mp4")) {
                run.stderr_text = "broken\n";
                run.exit_status = 1;
            } else {
                // The frames are written at once and the process then stays running, so after its
                // release a "slow" video ends like any other, with 2 stills.
                run.hangs = test::has_argument_part(argv, "slow.mp4");
                test::write_frames(argv, 2);
            }
            return run;
        };
        // The script refers to the fixture's tools_ and does not copy it, so the member has to
        // exist as long as processes can be started.
        fakes_.set_script([this](const std::vector<std::string>& argv) { return tools_(argv); });
        engine_ = std::make_unique<VidraneEngine>(tools_.ffmpeg, tools_.ffprobe);
        engine_->set_process_starter(fakes_.starter());
        engine_->settings.set_flag("use_gpu", false);
    }

    void add_videos(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const auto& name : names) {
            // An empty file is enough, since the scripted FFmpeg does not read the video; it only
            // has to exist. The names are added to what the list already holds.
            test::write_file(dir_ / name, "");
            paths.push_back(path_text(dir_ / name));
        }
        engine_->video_files.add_paths(paths);
    }

    TempDir dir_;
    test::StandInTools tools_;
    test::FakeProcesses fakes_;  // outlives the engine, whose worker starts through it
    std::unique_ptr<VidraneEngine> engine_;
};

TEST_F(BatchWithStandIns, CancelDuringTheSecondVideoStopsTheBatch) {
    add_videos({"a.mp4", "hang.mp4", "c.mp4"});
    engine_->launch_batch(one_a_second());
    // a.mp4 ends by itself almost at once, so the extraction that keeps running for the test to
    // cancel is that of hang.mp4.
    const auto process = test::wait_for_running_extraction(engine_->current_process);
    ASSERT_TRUE(process);
    engine_->cancel();
    const auto messages = test::take_until_finish(engine_->progress_queue);

    // The test shares ownership of the process and can still ask about it after the batch has let
    // go of it.
    EXPECT_FALSE(process->running());
    EXPECT_EQ(
        processed_files(messages),
        (std::vector<std::string>{"Processing 1/3: a.mp4", "Processing 2/3: hang.mp4", "Batch cancelled"}));
    // The 2 stills are those of a.mp4, which was through before the cancel. They stay on disk and
    // are counted.
    expect_batch_end(messages, "Cancelled. Saved 2 JPG file(s) before stopping.", "Batch cancelled",
                     "Cancelled");
    EXPECT_TRUE(test::texts_of(messages, ProgressAction::log).size() == 1u)
        << "only the start line; a cut-off video is no failure";
    EXPECT_FALSE(fs::exists(dir_ / "c - extracted images"));
    // After the finish message the engine is told to tidy up, and only then must it hold no
    // process any more.
    engine_->finish();
    EXPECT_EQ(engine_->current_process.get(), nullptr);
}

TEST_F(BatchWithStandIns, CancelledSummaryListsNoFailures) {
    add_videos({"fail.mp4", "hang.mp4", "c.mp4"});
    engine_->launch_batch(one_a_second());
    ASSERT_TRUE(test::wait_for_running_extraction(engine_->current_process));
    engine_->cancel();
    const auto messages = test::take_until_finish(engine_->progress_queue);

    // The failure is logged when it happens, although the summary of a cancelled batch leaves the
    // list of failures out.
    EXPECT_EQ(test::texts_of(messages, ProgressAction::log),
              (std::vector<std::string>{"Batch started with 3 video(s).",
                                        "fail.mp4: FFmpeg failed on fail.mp4.\n\nbroken"}));
    expect_batch_end(messages, "Cancelled. Saved 0 JPG file(s) before stopping.", "Batch cancelled",
                     "Cancelled");
    // The counter keeps the failure too. It holds 1 and not 2, since hang.mp4 was cut off and did
    // not fail.
    EXPECT_EQ(engine_->failed_videos.load(), 1);
}

TEST_F(BatchWithStandIns, CancelBeforeTheFirstVideoProcessesNothing) {
    add_videos({"a.mp4", "b.mp4"});
    // Set just before a direct call. launch_batch would not do here, as it starts with the flag
    // cleared.
    engine_->cancel_requested = true;
    WorkerContext context = engine_->context();
    process_batch(context, engine_->video_files, one_a_second(), &engine_->failed_videos);
    const auto messages = test::drain(engine_->progress_queue);
    // The closing line is the only one: the flag is looked at before the first video is announced.
    EXPECT_EQ(processed_files(messages), std::vector<std::string>{"Batch cancelled"});
    expect_batch_end(messages, "Cancelled. Saved 0 JPG file(s) before stopping.", "Batch cancelled",
                     "Cancelled");
    EXPECT_FALSE(fs::exists(dir_ / "a - extracted images"));
}

TEST_F(BatchWithStandIns, ListEditsDuringTheBatch) {
    // The batch runs on the list as it was at Start: b removed and d added while a is being
    // extracted, then the list cleared, change the list for the next batch only.
    add_videos({"slow.mp4", "b.mp4", "c.mp4"});
    engine_->launch_batch(one_a_second());
    // From here slow.mp4 holds the batch in its first video, so the edits below are sure to fall
    // into a running batch.
    ASSERT_TRUE(test::wait_for_running_extraction(engine_->current_process));
    // Rows count from 0, so this is b.mp4. The batch must still process it as video 2 of 3.
    engine_->video_files.remove_rows({1});
    add_videos({"d.mp4"});
    // Three videos less b.mp4 plus d.mp4 make three again.
    EXPECT_EQ(engine_->video_files.size(), 3u);
    engine_->video_files.clear();
    // Lets slow.mp4 end, and the worker goes on to b.mp4 and c.mp4 with the edited list already
    // empty.
    fakes_.release_all();
    const auto messages = test::take_until_finish(engine_->progress_queue);

    EXPECT_EQ(processed_files(messages),
              (std::vector<std::string>{"Processing 1/3: slow.mp4", "Processing 2/3: b.mp4",
                                        "Processing 3/3: c.mp4", "Batch completed"}));
    // Three videos with 2 stills each give the 6, which include those of the removed b.mp4.
    expect_batch_end(messages, "Done. Saved 6 JPG file(s) from 3 video(s).", "Batch completed", "Finished");
    EXPECT_TRUE(fs::exists(dir_ / "b - extracted images"));
    EXPECT_FALSE(fs::exists(dir_ / "d - extracted images"));
    // The end of the batch does not put the videos it ran on back into the list.
    EXPECT_TRUE(engine_->video_files.paths().empty());
}

TEST_F(BatchWithStandIns, EveryKindOfVideoFailureIsListedWithItsMessage) {
    // A folder that cannot be made (filesystem error) and an FFmpeg that cannot start (start error).
    add_videos({"a.mp4", "b.mp4"});
    const fs::path blocker = dir_ / "blocker";
    // An ordinary file stands where the output folder should be, so no folder can be made below
    // it, whatever rights the user has.
    test::write_file(blocker, "x");
    engine_->settings.set_flag("global_output", true);
    engine_->settings.set_text("global_output_path", path_text(blocker));
    WorkerContext context = engine_->context();
    process_batch(context, engine_->video_files, one_a_second(), &engine_->failed_videos);
    auto messages = test::drain(engine_->progress_queue);
    auto logs = test::texts_of(messages, ProgressAction::log);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].rfind("a.mp4: ", 0), 0u);
    EXPECT_EQ(logs[1].rfind("b.mp4: ", 0), 0u);
    // The wording of a filesystem error differs between systems, but the message must name the
    // path that caused it.
    EXPECT_NE(logs[0].find(path_text(blocker)), std::string::npos) << logs[0];
    // The failures stand in the order of the videos, joined by a single line break.
    expect_batch_end(messages,
                     "Done. Saved 0 JPG file(s) from 2 video(s).\n\nFailures:\n" + logs[0] + "\n" + logs[1],
                     "Batch completed", "Finished");
    EXPECT_EQ(engine_->failed_videos.load(), 2);

    // A second engine, whose settings do not include the blocked output folder, so what fails here
    // is the start of FFmpeg at a path with no program behind it.
    VidraneEngine no_ffmpeg(dir_ / "no-ffmpeg", dir_ / "no-ffprobe");
    no_ffmpeg.settings.set_flag("use_gpu", false);
    no_ffmpeg.video_files.add_paths(engine_->video_files.paths());
    WorkerContext other = no_ffmpeg.context();
    process_batch(other, no_ffmpeg.video_files, one_a_second(), &no_ffmpeg.failed_videos);
    logs = test::texts_of(test::drain(no_ffmpeg.progress_queue), ProgressAction::log);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].rfind("a.mp4: ", 0), 0u);
    // The text after the file name depends on the system, so it is only required not to be empty.
    EXPECT_GT(logs[0].size(), std::string("a.mp4: ").size()) << "the start error's message follows";
    EXPECT_EQ(no_ffmpeg.failed_videos.load(), 2);
}

// Review outputs that fail as a full disk would: the contact sheet of every video, and the
// review video of those named "c".
class FailingReview : public ReviewOutputs {
public:
    void maybe_generate_contact_sheet(WorkerContext& context, const ContactSheetRequest& request) override {
        // Fails for whichever video it is called for, so a video without this line was not asked
        // for a contact sheet.
        fail(context, request.record, ReviewOutputKind::ContactSheet,
             request.filename + ": contact sheet failed (disk full)");
    }
    void maybe_generate_review_video(WorkerContext& context, const ReviewVideoRequest& request) override {
        if (request.base_name == "c")
            fail(context, request.record, ReviewOutputKind::ReviewVideo,
                 request.filename + ": review video failed (disk full)");
    }

private:
    static void fail(WorkerContext& context, VideoRecord* record, ReviewOutputKind kind,
                     const std::string& line) {
        // Both calls are needed: the log line appears as the failure happens, while the note on
        // the video's record is what brings it into the summary and into that video's end event.
        context.queue.queue_log(line);
        note_output_failure(record, kind, line);
    }
};

TEST_F(BatchWithStandIns, OutputsThatFailAreListedAmongTheFailuresInBatchOrder) {
    for (const bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "overlapped" : "one after the other");
        // A new folder for each round, so the overlapped batch does not meet the stills of the one
        // before it.
        TempDir folder;
        std::vector<std::string> paths;
        for (const char* name : {"a.mp4", "fail.mp4", "c.mp4"}) {
            test::write_file(folder / name, "");
            paths.push_back(path_text(folder / name));
        }
        engine_->video_files.clear();
        engine_->video_files.add_paths(paths);
        FailingReview review;
        engine_->set_review_outputs(&review);
        WorkerContext context = engine_->context();
        context.overlap_videos = overlap;
        process_batch(context, engine_->video_files, one_a_second(), &engine_->failed_videos);
        const auto events = engine_->progress_queue.take_all();
        const auto messages = progress_messages(events);

        // The stills stay and count; the outputs that are missing are failures all the same.
        expect_batch_end(messages,
                         "Done. Saved 4 JPG file(s) from 3 video(s).\n\nFailures:\n"
                         "a.mp4: contact sheet failed (disk full)\n"
                         "fail.mp4: FFmpeg failed on fail.mp4.\n\nbroken\n"
                         "c.mp4: contact sheet failed (disk full)\n"
                         "c.mp4: review video failed (disk full)",
                         "Batch completed", "Finished");
        EXPECT_EQ(engine_->failed_videos.load(), 1) << "a failed output fails no video";
        // Each video's end names its own missing outputs.
        const auto lines = finished_lines(events);
        ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
        // Eleven characters reach into the word "done": a video whose contact sheet failed still
        // ends as done.
        EXPECT_EQ(lines[0].substr(0, 11), "1 a.mp4 don");
        EXPECT_NE(lines[0].find(" | a.mp4: contact sheet failed (disk full)"), std::string::npos) << lines[0];
        // No missing output is named for the failed video, because with no stills there was
        // nothing to make a contact sheet or review video from.
        EXPECT_EQ(lines[1].find('|'), std::string::npos) << lines[1];
        // The word appears twice because finished_lines writes the status first and then its own
        // "failed" before the message.
        EXPECT_NE(lines[1].find("2 fail.mp4 failed failed FFmpeg failed on fail.mp4."), std::string::npos)
            << lines[1];
        EXPECT_NE(lines[2].find(" | c.mp4: contact sheet failed (disk full) | c.mp4: review video failed "
                                "(disk full)"),
                  std::string::npos)
            << lines[2];
        // The review object ends with this round, so the engine must not keep its address.
        engine_->set_review_outputs(nullptr);
    }
}

// Stands in for the contact sheet and holds the worker inside it until the batch is cancelled,
// as a long contact sheet or review video would (Cancel does not cut those short).
class HeldReview : public ReviewOutputs {
public:
    void maybe_generate_contact_sheet(WorkerContext& context, const ContactSheetRequest&) override {
        // The count and the flags are atomic because the batch's thread writes them while the test
        // reads them. "entered" is set before the wait and "returned" after it, so the pair tells
        // whether the worker is inside right now.
        ++calls;
        entered = true;
        while (!context.cancel_requested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        returned = true;
    }
    void maybe_generate_review_video(WorkerContext&, const ReviewVideoRequest&) override {}

    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
};

TEST_F(BatchWithStandIns, DestroyingTheEngineCancelsTheBatchAndWaitsForItsWorker) {
    HeldReview review;
    engine_->set_review_outputs(&review);
    add_videos({"a.mp4", "b.mp4"});
    engine_->launch_batch(one_a_second());
    while (!review.entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The worker is now inside a's contact sheet and stays there until something requests a
    // cancel.
    ASSERT_TRUE(engine_->has_worker());

    // What the window's close and the end of vidrane-cli come to during a batch.
    engine_.reset();
    EXPECT_TRUE(review.returned.load()) << "the engine went while its worker was still running";
    // b's FFmpeg may have run while a was being finished; its stills are then renamed, but
    // nothing more is made for it after Cancel.
    EXPECT_EQ(review.calls.load(), 1) << "the cancelled batch went on to the next video's review outputs";
    // The stills of a.mp4 were in place before its contact sheet was asked for, so they outlast
    // the cancel.
    EXPECT_EQ(stills_in(dir_ / "a - extracted images"),
              (std::vector<std::string>{"a_00-00-00-000.jpg", "a_00-00-01-000.jpg"}));
}

TEST_F(BatchWithStandIns, CancelWhileOneVideoIsFinishedAndTheNextExtractedEndsBoth) {
    // a's contact sheet holds a's finishing until Cancel; hang's FFmpeg starts meanwhile.
    HeldReview review;
    engine_->set_review_outputs(&review);
    add_videos({"a.mp4", "hang.mp4", "c.mp4"});
    engine_->launch_batch(one_a_second());
    // hang's FFmpeg starts while a is still being finished.
    const auto hang_started = [this] {
        for (const auto& argv : test::ffmpeg_starts(fakes_, tools_.ffmpeg))
            if (test::has_argument_part(argv, "hang.mp4")) return true;
        return false;
    };
    // If the videos ran strictly one after the other, hang.mp4 would never start, because a.mp4 is
    // released only by the cancel further down. The time limit turns that endless wait into a
    // failed test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!hang_started() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hang_started()) << "the next video waited for the one before";
    const auto process = test::wait_for_running_extraction(engine_->current_process);
    ASSERT_TRUE(process);
    while (!review.entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Both are under way at this point: the extraction of hang.mp4 runs and the contact sheet of
    // a.mp4 has not returned. The cancel therefore meets the two at once.
    EXPECT_FALSE(review.returned.load());
    engine_->cancel();
    const auto messages = test::take_until_finish(engine_->progress_queue);

    EXPECT_FALSE(process->running());
    EXPECT_TRUE(review.returned.load());
    // Only a.mp4 got as far as its contact sheet; the cut-off hang.mp4 is not passed on to the
    // review outputs.
    EXPECT_EQ(review.calls.load(), 1);
    EXPECT_EQ(
        processed_files(messages),
        (std::vector<std::string>{"Processing 1/3: a.mp4", "Processing 2/3: hang.mp4", "Batch cancelled"}));
    // The stills of a.mp4 count, although the batch was cancelled before that video was completely
    // finished.
    expect_batch_end(messages, "Cancelled. Saved 2 JPG file(s) before stopping.", "Batch cancelled",
                     "Cancelled");
    EXPECT_EQ(stills_in(dir_ / "a - extracted images"),
              (std::vector<std::string>{"a_00-00-00-000.jpg", "a_00-00-01-000.jpg"}));
    EXPECT_FALSE(fs::exists(dir_ / "c - extracted images"));
    EXPECT_EQ(engine_->failed_videos.load(), 0);
}

TEST_F(BatchWithStandIns, DestroyingTheEngineDuringAnExtractionEndsIt) {
    add_videos({"hang.mp4", "b.mp4"});
    engine_->launch_batch(one_a_second());
    // Keeps a share in the process, so its state can be read after the engine is gone.
    const auto process = test::wait_for_running_extraction(engine_->current_process);
    ASSERT_TRUE(process);
    // The extraction would hang without end, so the destructor can return only if it stops the
    // process and does not just wait for it.
    engine_.reset();
    EXPECT_FALSE(process->running());
    EXPECT_FALSE(fs::exists(dir_ / "b - extracted images"));
}

TEST_F(BatchWithStandIns, ANewBatchFollowsTheFinishedOneOnTheSameEngine) {
    add_videos({"a.mp4"});
    // The second round writes over the same video's stills and must report the same 2, with no
    // count carried over from the first.
    for (int round = 1; round <= 2; ++round) {
        engine_->launch_batch(one_a_second());
        const auto messages = test::take_until_finish(engine_->progress_queue);
        expect_batch_end(messages, "Done. Saved 2 JPG file(s) from 1 video(s).", "Batch completed",
                         "Finished");
        // The finish message does not release the worker: the engine keeps it until it is waited
        // for, and the next launch has to cope with the one left over.
        EXPECT_TRUE(engine_->has_worker()) << "round " << round;
    }
    engine_->wait_for_worker();
    EXPECT_FALSE(engine_->has_worker());
    // A second wait must return at once instead of failing on a worker that has already been
    // joined.
    engine_->wait_for_worker();  // nothing left to wait for
}

TEST(BatchGpuAbsence, NoCudaDeviceSendsTheLaterVideosStraightToTheCpu) {
    // The stand-in's GPU attempt prints the lines of "gpu_lines" and fails; its CPU run writes two
    // frames.
    struct Case {
        std::string gpu_lines;
        // True where the output means that the machine has no usable device at all, which holds
        // for the later videos too. False where the GPU only refused this one video.
        bool no_device;
    };
    const std::vector<Case> cases = {
        // Debian's FFmpeg on a machine without the NVIDIA driver.
        {"[AVHWDeviceContext @ 0x5617e1964380] Cannot load libcuda.so.1\n"
         "[AVHWDeviceContext @ 0x5617e1964380] Could not dynamically load CUDA\n"
         "Device creation failed: -1.\n"
         "Device setup failed for decoder on input stream #0:0 : Operation not permitted\n",
         true},
        // A driver that finds no device.
        {"[AVHWDeviceContext @ 0x55d0] cuInit(0) failed -> CUDA_ERROR_NO_DEVICE: no CUDA-capable device is "
         "detected\nDevice creation failed: -1.\n",
         true},
        // A device that exists but cannot decode this video: every video tries again.
        {"[h264 @ 0x55d0] Hardware is lacking required capabilities\n"
         "[h264 @ 0x55d0] Failed setup for format cuda: hwaccel initialisation returned error.\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gpu_lines);
        TempDir dir;
        test::StandInTools tools;
        tools.ffmpeg_run = [&c](const std::vector<std::string>& argv) {
            test::FakeRun run;
            // This argument is what sets the GPU attempt apart from the retry on the CPU, which is
            // started without it.
            if (test::has_argument(argv, "-hwaccel")) {
                run.stderr_text = c.gpu_lines;
                run.exit_status = 1;
            } else {
                test::write_frames(argv, 2);
            }
            return run;
        };
        test::FakeProcesses fakes(tools);
        VidraneEngine engine(tools.ffmpeg, tools.ffprobe);
        engine.set_process_starter(fakes.starter());
        // Without this no GPU attempt would be made and the logs would hold none of the lines
        // expected below.
        engine.settings.set_flag("use_gpu", true);
        std::vector<std::string> paths;
        for (const std::string name : {"a.mp4", "b.mp4", "c.mp4"}) {
            test::write_file(dir / name, "");
            paths.push_back(path_text(dir / name));
        }
        engine.video_files.add_paths(paths);
        WorkerContext context = engine.context();
        process_batch(context, engine.video_files, one_a_second(), &engine.failed_videos);
        const auto messages = test::drain(engine.progress_queue);

        // The first video behaves alike in all cases: there is no earlier answer to go by, so the
        // GPU is tried and the CPU takes over.
        std::vector<std::string> expected_logs = {"a.mp4: starting with GPU decode",
                                                  "a.mp4: GPU failed, retrying on CPU"};
        if (c.no_device) {
            // One closing note and then silence: b.mp4 and c.mp4 add no lines, which makes 3 in
            // all. In the other case they add two lines each, which makes 6.
            expected_logs.push_back(NO_CUDA_DEVICE_LOG);
        } else {
            for (const std::string name : {"b.mp4", "c.mp4"}) {
                expected_logs.push_back(name + ": starting with GPU decode");
                expected_logs.push_back(name + ": GPU failed, retrying on CPU");
            }
        }
        // The whole list is compared, so a needless GPU attempt for a later video shows up as
        // extra lines.
        EXPECT_EQ(test::texts_of(messages, ProgressAction::log), expected_logs);
        const auto statuses = test::texts_of(messages, ProgressAction::status);
        for (const std::string name : {"a.mp4", "b.mp4", "c.mp4"}) {
            // Searched for and not compared by position, since other status messages lie between
            // these. Whichever way it got there, each video must end on the CPU with its two
            // stills.
            EXPECT_NE(
                std::find(statuses.begin(), statuses.end(), name + ": done on CPU, saved 2 JPG file(s)"),
                statuses.end())
                << name;
        }
        // The failed GPU attempts leave no trace here: a video saved by the retry is no failure,
        // and 3 videos with 2 stills each give 6.
        expect_batch_end(messages, "Done. Saved 6 JPG file(s) from 3 video(s).", "Batch completed",
                         "Finished");
    }
}

}  // namespace
}  // namespace vidrane
