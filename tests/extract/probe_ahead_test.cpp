/*
 * Checks how the probe of the next video in a batch is run early, reused, redone or ended. In most
 * tests a video is named with set_next, begin_next starts its probe, and take asks for the answers
 * to the path that is wanted at that moment. The fixture swaps real processes for fakes that
 * record their starts, so a test can compare both the answers and the number of probes. The last
 * test runs a whole batch with the real tools and counts FFprobe's starts through its own starter.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "extract/probe_ahead.h"
#include "extract/stand_in_tools.h"
#include "support/temp_dir.h"
#include "support/worker.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;
using test::path_text;

// An FFprobe stand-in whose every start is recorded and which answers with the video's size in
// bytes as its duration, so a changed file gives a different answer; it hangs on "hang.mp4".
class ProbeAheadTest : public ::testing::Test {
protected:
    // The script finds the video in the last argument, where probe_args puts it. The frame rate is
    // 25/1 for every file, so only the duration tells two files apart.
    void SetUp() override {
        fakes.set_script([](const std::vector<std::string>& argv) {
            test::FakeRun run;
            if (argv.back().ends_with("hang.mp4")) {
                run.hangs = true;
            } else {
                // The error_code overload keeps file_size from throwing inside the script when a
                // test has removed the file or never made it.
                std::error_code ec;
                const auto size = fs::file_size(path_from_utf8(argv.back()), ec);
                run.stdout_text = test::probe_answer(ec ? std::string() : std::to_string(size), "25/1");
            }
            return run;
        });
        worker.context.ffprobe_path = ffprobe;
        worker.context.start_process = fakes.starter();
    }

    fs::path video(const std::string& name, int bytes) {
        const fs::path file = dir / name;
        test::write_file(file, std::string(static_cast<std::size_t>(bytes), 'v'));
        return file;
    }

    // How many probes ran for each of `videos`, in that order, since `from` starts.
    std::vector<int> probe_counts(const std::vector<fs::path>& videos, std::size_t from = 0) {
        // The list of starts grows through a whole test, so `from` is the list's size noted
        // earlier, which leaves older runs out of the count.
        std::vector<int> counts(videos.size(), 0);
        const auto started = fakes.started();
        for (std::size_t run = from; run < started.size(); ++run) {
            // An engine under test may start other programs through the same fakes; only runs of
            // the fixture's FFprobe count.
            if (started[run].at(0) != path_text(ffprobe)) continue;
            for (std::size_t i = 0; i < videos.size(); ++i) {
                if (started[run].back().ends_with(path_text(videos[i]))) ++counts[i];
            }
        }
        return counts;
    }

    // The order of these members matters: `ffprobe` is built from `dir`, and as members are
    // destroyed in reverse, the worker goes before the fakes whose starter it was given, and the
    // folder goes last.
    test::TempDir dir;
    fs::path ffprobe = dir / "ffprobe";
    test::FakeProcesses fakes;
    test::Worker worker;
};

TEST_F(ProbeAheadTest, AnswersProbedAheadAreUsedForTheSameUnchangedFile) {
    const fs::path a = video("a.mp4", 10);
    const fs::path b = video("b.mp4", 20);
    ProbeAhead ahead;
    ahead.set_next(path_text(b));
    ahead.begin_next(worker.context);
    ahead.begin_next(worker.context);  // once is enough
    const ProbeAnswers answers = ahead.take(worker.context, path_text(b));
    EXPECT_EQ(answers.duration, 20.0);
    EXPECT_EQ(answers.fps, 25.0);
    // One run for b shows both that the second begin_next started nothing and that take used the
    // early answer instead of probing again.
    EXPECT_EQ(probe_counts({a, b}), (std::vector<int>{0, 1}));
}

TEST_F(ProbeAheadTest, AnythingElseIsProbedInItsTurn) {
    struct Case {
        std::string name;
        bool other_path;
        bool change_file;
        bool remove_file;
        std::optional<double> duration;
        int a_runs;
        int b_runs_at_most;  // the look-ahead for b may be ended before it starts its probe
        int b_runs_at_least;
    };
    // In the last two rows b is probed ahead at 20 bytes and then altered, so take must run it a
    // second time: 35 bytes give 35.0, a removed file gives no duration. In the first row only a's
    // own probe counts, with 10.0.
    const std::vector<Case> cases = {
        {"another video comes next", true, false, false, 10.0, 1, 1, 0},
        {"the file changed since", false, true, false, 35.0, 0, 2, 2},
        {"the file is gone", false, false, true, std::nullopt, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes are shared by the three cases, so each one counts from the starts already
        // recorded.
        const std::size_t from = fakes.started().size();
        const fs::path a = video("a.mp4", 10);
        const fs::path b = video("b.mp4", 20);
        ProbeAhead ahead;
        ahead.set_next(path_text(b));
        ahead.begin_next(worker.context);
        // 35 bytes instead of 20 changes the size as well as the content, and the new duration
        // proves which state of the file was read.
        if (c.change_file) test::write_file(b, std::string(35, 'w'));
        if (c.remove_file) fs::remove(b);
        const fs::path& wanted = c.other_path ? a : b;
        EXPECT_EQ(ahead.take(worker.context, path_text(wanted)).duration, c.duration);
        const std::vector<int> counts = probe_counts({a, b}, from);
        EXPECT_EQ(counts[0], c.a_runs);
        EXPECT_LE(counts[1], c.b_runs_at_most);
        EXPECT_GE(counts[1], c.b_runs_at_least);
    }
}

// Two ways of having nothing to look ahead to: no path at all, and a path with no file behind it.
// Neither may start a probe, and neither may disturb the probe of the video that is wanted.
TEST_F(ProbeAheadTest, WithoutANextVideoNothingRunsAhead) {
    const fs::path a = video("a.mp4", 10);
    ProbeAhead ahead;
    ahead.set_next(std::nullopt);
    ahead.begin_next(worker.context);
    EXPECT_EQ(probe_counts({a}), std::vector<int>{0});
    ahead.set_next(path_text(dir / "missing.mp4"));
    ahead.begin_next(worker.context);
    EXPECT_EQ(ahead.take(worker.context, path_text(a)).duration, 10.0);
    EXPECT_EQ(probe_counts({a, dir / "missing.mp4"}), (std::vector<int>{1, 0}));
}

// A look-ahead that hangs (a stalled drive) must not hold up the end of a batch or the next
// video: it is ended, not waited for.
TEST_F(ProbeAheadTest, AHangingLookAheadIsEndedNotWaitedFor) {
    const fs::path other = video("other.mp4", 7);
    const fs::path hang = video("hang.mp4", 10);
    using Clock = std::chrono::steady_clock;
    {
        const auto from = Clock::now();
        {
            ProbeAhead ahead;
            ahead.set_next(path_text(hang));
            ahead.begin_next(worker.context);
        }
        // The clock is read after the inner block closes, so the time includes the destructor of
        // `ahead`, which must end the hanging probe.
        EXPECT_LT(Clock::now() - from, std::chrono::seconds(10));
    }
    {
        ProbeAhead ahead;
        ahead.set_next(path_text(hang));
        ahead.begin_next(worker.context);
        const auto from = Clock::now();
        // Asking for another video has to drop the hanging look-ahead and still probe this one
        // normally: 7 bytes give 7.0.
        const ProbeAnswers answers = ahead.take(worker.context, path_text(other));
        EXPECT_LT(Clock::now() - from, std::chrono::seconds(10));
        EXPECT_EQ(answers.duration, 7.0);
        EXPECT_EQ(answers.fps, 25.0);
    }
    // Both look-ahead objects are gone here, so a process still running would have outlived its
    // owner.
    for (const auto& process : fakes.processes()) EXPECT_FALSE(process->running());
}

// Cancel ends the probes at once, those of the next video and those of the current one: with
// an FFprobe that hangs, a Cancel must not wait for it.
TEST_F(ProbeAheadTest, CancelEndsHangingProbes) {
    // Replaces the script from SetUp: now each probe hangs, whichever file it is given.
    fakes.set_script([](const std::vector<std::string>&) {
        test::FakeRun run;
        run.hangs = true;
        return run;
    });
    const fs::path hang = video("hang.mp4", 10);
    using Clock = std::chrono::steady_clock;
    {
        ProbeAhead ahead;
        ahead.set_next(path_text(hang));
        ahead.begin_next(worker.context);
        // Raised after begin_next and before take, so take meets a Cancel with the look-ahead
        // already asked for. It must return empty answers rather than wait or probe afresh.
        worker.cancel_requested = true;
        const auto from = Clock::now();
        const ProbeAnswers answers = ahead.take(worker.context, path_text(hang));
        EXPECT_LT(Clock::now() - from, std::chrono::seconds(10));
        EXPECT_EQ(answers.duration, std::nullopt);
        EXPECT_EQ(answers.fps, std::nullopt);
        worker.cancel_requested = false;
    }
    {
        // The whole batch: Cancel while the first video is being probed.
        const std::size_t first = fakes.started().size();
        VidraneEngine engine(dir / "ffmpeg", ffprobe);
        engine.set_process_starter(fakes.starter());
        engine.video_files.add_paths({path_text(hang), path_text(video("b.mp4", 10))});
        BatchArguments arguments;
        arguments.interval = 1.0;
        arguments.jpg_quality = 92;
        WorkerContext context = engine.context();
        const auto from = Clock::now();
        // process_batch does not return until the batch ends, so it gets its own thread while this
        // one cancels and reads the queue.
        std::thread batch([&] { process_batch(context, engine.video_files, arguments); });
        // Cancel has to arrive during the first probe, so wait until exactly one is recorded.
        // Counting from `first` leaves out the run of the same file in the block above, and the 20
        // seconds keep a batch that never probes from looping here for ever.
        while (probe_counts({hang}, first) != std::vector<int>{1} &&
               Clock::now() - from < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        engine.cancel();
        const auto messages = test::take_until_finish(engine.progress_queue, std::chrono::seconds(20));
        batch.join();
        EXPECT_LT(Clock::now() - from, std::chrono::seconds(20));
        const auto titles = test::texts_of(messages, ProgressAction::done_message);
        // Comes after the join on purpose: a failed ASSERT returns at once, and destroying a
        // thread that is still joinable would end the program.
        ASSERT_FALSE(titles.empty());
        EXPECT_EQ(test::texts_of(messages, ProgressAction::status).back(),
                  "Cancelled. Saved 0 JPG file(s) before stopping.");
    }
}

// A batch probes each video once, the later ones while the one before them is finished.
TEST(ProbeAheadBatch, EveryVideoIsProbedOnceAndGetsItsOwnAnswers) {
    if (!test::system_ffmpeg() || !test::system_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    test::TempDir dir;
    // The real start, counting FFprobe's runs.
    const std::string ffprobe = path_text(*test::system_ffprobe());
    // Atomic because starts may come from more than one thread. It and `ffprobe` are declared
    // before the engine, whose starter holds references to them, so they outlive it.
    std::atomic<int> runs{0};
    VidraneEngine engine(test::system_ffmpeg(), test::system_ffprobe());
    engine.set_process_starter([&](const std::vector<std::string>& argv, StdoutMode out, StderrMode err,
                                   const std::filesystem::path& folder, ChildAllocator allocator) {
        if (argv.at(0) == ffprobe) ++runs;
        return ChildProcess::start(argv, out, err, folder, allocator);
    });
    engine.settings.set_text("output_format", "jpg");
    engine.settings.set_flag("frame_number_names", true);
    engine.settings.set_flag("timecode_names", false);
    // Different frame rates show that each video's names come from its own probe.
    const std::vector<std::pair<std::string, int>> clips = {{"a.mp4", 5}, {"b.mp4", 10}, {"c.mp4", 4}};
    for (const auto& [name, fps] : clips) {
        test::make_test_clip(dir / name, 2.0, fps, 160, 120);
        engine.video_files.add_paths({path_text(dir / name)});
    }
    BatchArguments arguments;
    arguments.interval = 1.0;
    arguments.jpg_quality = 92;
    WorkerContext context = engine.context();
    process_batch(context, engine.video_files, arguments, &engine.failed_videos);
    EXPECT_EQ(engine.failed_videos.load(), 0);

    // Three clips and three runs: an early answer that was thrown away and probed again would make
    // it four or more.
    EXPECT_EQ(runs.load(), 3);
    // Interval 1 s from 0: the second still is frame number 1 s x fps, e.g. "b_f000010.jpg".
    for (const auto& [name, fps] : clips) {
        const fs::path folder = dir / (fs::path(name).stem().string() + " - extracted images");
        const std::string number = std::to_string(fps);
        // The number is padded to six digits, so 5 becomes "000005" and a's still is
        // "a_f000005.jpg". With b's rate a would get "a_f000010.jpg" instead, and this file would
        // be missing.
        const fs::path second = folder / (fs::path(name).stem().string() + "_f" +
                                          std::string(6 - number.size(), '0') + number + ".jpg");
        EXPECT_TRUE(fs::exists(second)) << second;
    }
}

}  // namespace
}  // namespace vidrane
