/*
 * Checks how the temporary frames of an extraction run become finished stills: the wait until the
 * files stop changing, the choice of names from time or frame number, the renames with their
 * retries, and a second pass for frames that failed. The lower-level functions are called directly
 * on small folders, while the fixture chains them: finalize() calls finalize_in(), which waits for
 * a settled list and hands it to finalize_listed() for renaming. The files on disk are real, but
 * the fixture's sleeper only records each pause and then runs a hook, so a test can change the
 * folder or the settings at an exact point of the run. Settings, pauses and hook last for a whole
 * test, so table-driven tests set what they need again for each case and use a new folder.
 */
#include "extract/finalize.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/file_ops.h"
#include "extract/video_job.h"
#include "extract/worker_context.h"
#include "support/temp_dir.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Pause lengths that tell the callers apart in the recorded pauses.
constexpr double STABLE_DELAY = 0.001;
// The three lengths must stay different from each other, because the tests recognise a caller by
// comparing the recorded value for exact equality. That works for doubles here since the same
// constant is passed through without arithmetic.
constexpr double RENAME_DELAY = 0.002;
constexpr double SECOND_PASS_PAUSE = 0.003;

// An empty counter gives "base_tmp_.jpg", which one test uses as a name that must not match.
std::string temp_name(const std::string& base, const std::string& counter, const std::string& ext = "jpg") {
    return base + "_tmp_" + counter + "." + ext;
}

// Five digits is a minimum width, not a limit: 7 becomes "00007", while 100000 keeps all six
// digits. From there on text order and counter order differ, since "100000" sorts before "99999"
// as text.
std::string counter_text(int counter) {
    char text[32];
    std::snprintf(text, sizeof text, "%05d", counter);
    return text;
}

std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(utf8_from_path(path.filename()));
    return names;
}

// Directory iteration has no defined order, so the names are sorted bytewise to make the result
// comparable. Folders are listed too, which lets a test notice anything left behind.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(utf8_from_path(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// A folder in the way of a rename that no one can delete, not even root.
void make_undeletable(const fs::path& path) {
    // The file inside is what blocks the deletion: a plain remove refuses a folder that is not
    // empty, whatever the user's rights. A test that wants to free the name later has to use
    // remove_all.
    fs::create_directory(path);
    write_file(path / "inside.txt", "x");
}

class FinalizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Names hold only the timecode unless a test changes the flags, which is why most expected
        // names look like "clip_00-00-01-000.jpg".
        settings_.set_text("extract_mode", "interval");
        settings_.set_flag("timecode_names", true);
        settings_.set_flag("frame_number_names", false);
        settings_.set_flag("bypass_existing", false);
    }

    fs::path at(const std::string& name) const { return dir_.path() / path_from_utf8(name); }

    // Temporary frames 1..count holding "frame {n}".
    void write_frames(const std::string& base, int count, const std::string& ext = "jpg") {
        for (int n = 1; n <= count; ++n)
            write_file(at(temp_name(base, counter_text(n), ext)), "frame " + std::to_string(n));
    }

    // No real pauses; each is recorded, and `on_pause` may change the folder meanwhile.
    FinalizeTimings timings() {
        FinalizeTimings t;
        t.rename_delay = RENAME_DELAY;
        t.second_pass_pause = SECOND_PASS_PAUSE;
        t.sleep = recording_sleep();
        return t;
    }

    Sleeper recording_sleep() {
        // The lambda keeps `this`, so it must not outlive the fixture. The hook is looked up at
        // each pause, not when the sleeper is made, and the pause is recorded before the hook
        // runs.
        return [this](double seconds) {
            pauses_.push_back(seconds);
            if (on_pause_) on_pause_(seconds);
        };
    }

    std::vector<double> pauses_without_polls() const {
        std::vector<double> pauses;
        // The number of polls depends on how the waiting goes, so tests of the renaming drop them
        // and compare just the retry pauses and the pause between passes.
        std::copy_if(pauses_.begin(), pauses_.end(), std::back_inserter(pauses),
                     [](double s) { return s != STABLE_DELAY; });
        return pauses;
    }

    static VideoJob job_of(const std::string& base, std::optional<double> interval, double start,
                           std::optional<double> fps) {
        VideoJob job;
        job.base_name = base;
        job.interval = interval;
        job.in_sec = start;
        job.fps = fps;
        return job;
    }

    // The renaming of an already settled list of frames.
    std::vector<fs::path> finalize_listed(const fs::path& dir, const std::vector<fs::path>& listed,
                                          const std::string& base, std::optional<double> interval,
                                          double start, std::optional<double> fps,
                                          const std::vector<double>* selected = nullptr) {
        // Takes the list as given instead of reading the folder, so a test can pass a path whose
        // file is already gone. The paths come back in the order in which finalize_temp_stills()
        // returns the stills.
        std::vector<fs::path> paths;
        for (auto& still : finalize_temp_stills(context_, job_of(base, interval, start, fps),
                                                RunFrames{dir, "jpg", selected}, listed, timings()))
            paths.push_back(still.path);
        return paths;
    }

    // As a run ends: the wait for the frames to settle, then their renaming.
    std::vector<fs::path> finalize_in(const fs::path& dir, const std::string& base,
                                      std::optional<double> interval, double start, std::optional<double> fps,
                                      const std::vector<double>* selected = nullptr,
                                      double stable_timeout = 5.0) {
        // Polls go through the recording sleeper as well, so they end up in the same list as the
        // rename pauses and run the hook too. Hooks therefore have to check the length of the
        // pause before they act.
        const auto listed =
            wait_for_temp_files_stable(dir, base, "jpg", stable_timeout, STABLE_DELAY, recording_sleep());
        return finalize_listed(dir, listed, base, interval, start, fps, selected);
    }

    std::vector<fs::path> finalize(const std::string& base, std::optional<double> interval, double start,
                                   std::optional<double> fps, const std::vector<double>* selected = nullptr) {
        return finalize_in(dir_.path(), base, interval, start, fps, selected);
    }

    TempDir dir_;
    Settings settings_;
    ProgressQueue queue_;
    std::atomic<bool> cancel_{false};
    CurrentProcess current_;
    // Must stay below the members it is built from, because members are initialised in the order
    // of their declaration. Tests change the settings after this point and expect the renaming to
    // see the new values.
    WorkerContext context_{settings_, queue_, cancel_, current_, std::nullopt, std::nullopt, nullptr};
    std::vector<double> pauses_;
    std::function<void(double)> on_pause_;
};

TEST_F(FinalizeTest, TempFilesAreMatchedLiterallyInNumericCounterOrder) {
    const std::string base = "Clip [old]";
    // Written out of order on purpose, and with a six-digit counter: sorting by text would put
    // "100000" between "00002" and "99999".
    for (const std::string counter : {"00002", "100000", "00001", "99999"})
        write_file(at(temp_name(base, counter)), "x");
    // A glob would take "[old]" as one of the letters o, l, d.
    write_file(at(temp_name("Clip o", "00003")), "x");
    // From here on each entry breaks one condition of a match: another extension, a counter of
    // letters, an empty counter, something after the extension, no "_tmp_" part, and a folder in
    // place of a file.
    write_file(at(temp_name(base, "00004", "png")), "x");
    write_file(at(temp_name(base, "abc")), "x");
    write_file(at(temp_name(base, "")), "x");
    write_file(at(temp_name(base, "0005") + ".part"), "x");
    write_file(at(base + "_00-00-01-000.jpg"), "x");
    fs::create_directory(at(temp_name(base, "00006")));

    const auto files = wait_for_temp_files_stable(dir_.path(), base, "jpg", 5.0, STABLE_DELAY, [](double) {});
    EXPECT_EQ(names_of(files),
              (std::vector<std::string>{temp_name(base, "00001"), temp_name(base, "00002"),
                                        temp_name(base, "99999"), temp_name(base, "100000")}));
    // The result holds paths inside the searched folder, not bare file names, so callers can open
    // or rename them directly.
    EXPECT_EQ(files.front().parent_path(), dir_.path());
}

TEST(WaitForTempFilesStable, NeedsThreeEqualNonEmptyPolls) {
    using Action = std::function<void(const fs::path& dir)>;
    // Each action changes the folder between two polls, which makes the moment of the change exact
    // without threads or real time.
    struct Case {
        std::string label;
        int initial_frames;
        std::map<std::size_t, Action> on_pause;  // by pause number, from 1
        std::size_t expected_pauses;
        std::size_t expected_files;
    };
    const Action grow_first = [](const fs::path& dir) {
        write_file(dir / temp_name("clip", "00001"), read_file(dir / temp_name("clip", "00001")) + "x");
    };
    const Action add_first = [](const fs::path& dir) { write_file(dir / temp_name("clip", "00001"), "y"); };
    const Action add_second = [](const fs::path& dir) { write_file(dir / temp_name("clip", "00002"), "y"); };
    // Three equal polls have two pauses between them, hence 2 for files that never change. In the
    // third case polls 1 and 2 agree, the new file makes poll 3 differ, and polls 4 and 5 confirm
    // it: 4 pauses. In the last case polls 1 to 3 are equal but empty, so the count starts at poll
    // 4 and ends at poll 6, after 5 pauses.
    const std::vector<Case> cases = {
        {"settled at once", 1, {}, 2, 1},
        // Each change starts the count again.
        {"size changes, then a new file", 1, {{1, grow_first}, {2, grow_first}, {3, add_second}}, 5, 2},
        {"change after two equal polls", 1, {{2, add_second}}, 4, 2},
        // Equal empty polls never count.
        {"empty at first", 0, {{3, add_first}}, 5, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (int n = 1; n <= c.initial_frames; ++n) write_file(dir / temp_name("clip", counter_text(n)), "x");
        std::size_t pauses = 0;
        const auto sleep = [&](double seconds) {
            EXPECT_EQ(seconds, STABLE_DELAY);
            // The increment comes before the lookup, so the first pause has number 1, as in the
            // table.
            const auto action = c.on_pause.find(++pauses);
            if (action != c.on_pause.end()) action->second(dir.path());
        };
        const auto files = wait_for_temp_files_stable(dir.path(), "clip", "jpg", 5.0, STABLE_DELAY, sleep);
        EXPECT_EQ(pauses, c.expected_pauses) << c.label;
        EXPECT_EQ(files.size(), c.expected_files) << c.label;
    }
}

TEST(WaitForTempFilesStable, WithoutFramesWaitsTheWholeTimeoutAndFindsNothing) {
    TempDir dir;
    // A finished still has no "_tmp_" part, so it must not end the wait early.
    write_file(dir / "clip_00-00-01-000.jpg", "x");
    for (const fs::path& folder : {dir.path(), dir.path() / "missing"}) {
        const auto begin = std::chrono::steady_clock::now();
        // No sleeper is passed, so this call really waits and the clock can be checked. Just the
        // lower bound is tested, because a busy machine may take longer. A missing folder is
        // treated like an empty one and does not throw.
        const auto files = wait_for_temp_files_stable(folder, "clip", "jpg", 0.1, 0.02);
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - begin;
        EXPECT_TRUE(files.empty()) << folder;
        EXPECT_GE(waited.count(), 0.1) << folder;
    }
}

// An ordinary filesystem rename may silently replace an existing file, so this function has to
// report a taken destination instead. The separate outcomes matter to callers: a taken name can be
// freed and tried again, while a missing source cannot be helped by retrying.
TEST(RenameNoReplace, NeverReplacesAndTellsWhy) {
    struct Case {
        std::string label;
        std::function<void(const fs::path& src, const fs::path& dst)> setup;
        RenameOutcome expected;
    };
    const std::vector<Case> cases = {
        {"free destination", [](const fs::path& src, const fs::path&) { write_file(src, "new"); },
         RenameOutcome::Ok},
        {"destination file",
         [](const fs::path& src, const fs::path& dst) {
             write_file(src, "new");
             write_file(dst, "old");
         },
         RenameOutcome::DestinationExists},
        {"destination folder",
         [](const fs::path& src, const fs::path& dst) {
             write_file(src, "new");
             fs::create_directory(dst);
         },
         RenameOutcome::DestinationExists},
        {"source missing", [](const fs::path&, const fs::path&) {}, RenameOutcome::SourceMissing},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path src = dir / "src.jpg";
        const fs::path dst = dir / "dst.jpg";
        c.setup(src, dst);
        // Recorded before the call, since afterwards the destination exists in the successful case
        // too and the two situations could not be told apart.
        const bool had_dst = fs::exists(dst);
        const std::string old_dst = fs::is_regular_file(dst) ? read_file(dst) : "";
        EXPECT_EQ(rename_no_replace(src, dst), c.expected) << c.label;
        if (c.expected == RenameOutcome::Ok) {
            EXPECT_FALSE(fs::exists(src)) << c.label;
            EXPECT_EQ(read_file(dst), "new") << c.label;
        } else if (had_dst) {
            // A refused rename must leave both sides as they were: the source still holds the new
            // data and a destination file its old content.
            EXPECT_EQ(read_file(src), "new") << c.label;
            if (fs::is_regular_file(dst)) {
                EXPECT_EQ(read_file(dst), old_dst) << c.label;
            }
        }
    }
    TempDir dir;
    write_file(dir / "src.jpg", "new");
    // The source exists here and the folder of the destination does not. POSIX systems report both
    // kinds of absence with the same error, so this case makes sure that it is not taken for a
    // missing source.
    EXPECT_EQ(rename_no_replace(dir / "src.jpg", dir / "missing" / "dst.jpg"), RenameOutcome::Other);
    EXPECT_TRUE(fs::exists(dir / "src.jpg"));
}

TEST(SafeRename, RetriesByTheKindOfFailure) {
    struct Case {
        std::string label;
        std::function<void(const fs::path& src, const fs::path& dst)> setup;
        int retries;
        bool expected;
        std::size_t expected_pauses;
    };
    const auto source = [](const fs::path& src, const fs::path&) { write_file(src, "new"); };
    const auto old_file = [](const fs::path& src, const fs::path& dst) {
        write_file(src, "new");
        write_file(dst, "old");
    };
    const auto folder_in_the_way = [](const fs::path& src, const fs::path& dst) {
        write_file(src, "new");
        make_undeletable(dst);
    };
    // With an old file in the way, attempt 1 fails, the file is deleted, one pause follows and
    // attempt 2 succeeds, hence 1 pause. `retries` is the total number of attempts, so 2 gives two
    // attempts and two pauses. A vanished source ends the loop at once without a pause, because
    // waiting cannot bring it back.
    const std::vector<Case> cases = {
        {"free destination", source, 5, true, 0},
        // The old file is deleted, and the next attempt succeeds.
        {"existing destination", old_file, 5, true, 1},
        // Every attempt fails and pauses, the last one too.
        {"destination that cannot be deleted", folder_in_the_way, 5, false, 5},
        {"destination that cannot be deleted, 2 retries", folder_in_the_way, 2, false, 2},
        {"vanished source", [](const fs::path&, const fs::path&) {}, 5, false, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path src = dir / "clip_tmp_00001.jpg";
        const fs::path dst = dir / "clip_00-00-00-000.jpg";
        c.setup(src, dst);
        std::vector<double> pauses;
        const bool renamed =
            safe_rename(src, dst, c.retries, RENAME_DELAY, [&](double s) { pauses.push_back(s); });
        EXPECT_EQ(renamed, c.expected) << c.label;
        // Comparing whole vectors checks the number of pauses and also that each has the delay
        // that was passed in.
        EXPECT_EQ(pauses, std::vector<double>(c.expected_pauses, RENAME_DELAY)) << c.label;
        if (renamed) {
            EXPECT_EQ(read_file(dst), "new") << c.label;
            EXPECT_FALSE(fs::exists(src)) << c.label;
        }
    }
}

TEST(GetExistingFinalFiles, RegularFilesWithTheExtensionAndNoTmpInNameOrder) {
    TempDir dir;
    // "B.jpg" and "a.jpg" show that the order ignores letter case: by bytes, "B" would come before
    // "a".
    for (const char* name : {"c.txt", "x_tmp_00001.jpg", "B.jpg", "a.jpg"}) write_file(dir / name, "x");
    EXPECT_EQ(names_of(get_existing_final_files(dir.path(), "jpg")),
              (std::vector<std::string>{"a.jpg", "B.jpg"}));

    // Only "_tmp_" as written is left out; folders and other endings never count.
    for (const char* name : {"Clip_TMP_1.jpg", "d.jpgx", "e.jpg.part", "_tmp_.jpg"})
        write_file(dir / name, "x");
    fs::create_directory(dir / "f.jpg");
    EXPECT_EQ(names_of(get_existing_final_files(dir.path(), "jpg")),
              (std::vector<std::string>{"a.jpg", "B.jpg", "Clip_TMP_1.jpg"}));
    for (const auto& path : get_existing_final_files(dir.path(), "jpg"))
        EXPECT_EQ(path.parent_path(), dir.path());

    // A missing folder gives an empty list, not an exception, so callers need no check of their
    // own beforehand.
    EXPECT_TRUE(get_existing_final_files(dir / "missing", "jpg").empty());
    EXPECT_EQ(names_of(get_existing_final_files(dir.path(), "txt")), (std::vector<std::string>{"c.txt"}));
}

TEST(NameMatching, LetterCaseCountsWhereTheFileSystemSaysSo) {
#ifdef _WIN32
    constexpr bool ignores_case = true;
#else
    constexpr bool ignores_case = false;
#endif
    // The first four checks hold on each platform: a matching start and end, and two names shorter
    // than the text looked for, which must give false and not read past their end.
    EXPECT_TRUE(name_starts_with("clip_tmp_00001.jpg", "clip_tmp_"));
    EXPECT_TRUE(name_ends_with("clip_tmp_00001.jpg", ".jpg"));
    EXPECT_FALSE(name_starts_with("clip", "clip_tmp_"));
    EXPECT_FALSE(name_ends_with("jpg", ".jpg"));
    EXPECT_EQ(name_starts_with("CLIP_TMP_00001.jpg", "clip_tmp_"), ignores_case);
    EXPECT_EQ(name_ends_with("clip_tmp_00001.JPG", ".jpg"), ignores_case);
    // Names that the platform treats as the same file must give equal keys, and the next check
    // makes sure that a numbered name keeps a key of its own.
    EXPECT_EQ(name_key("Clip_00-00-01-000.JPG") == name_key("clip_00-00-01-000.jpg"), ignores_case);
    EXPECT_NE(name_key("clip_00-00-01-000.jpg"), name_key("clip_00-00-01-000_2.jpg"));

    TempDir dir;
    write_file(dir / "CLIP_TMP_00001.JPG", "x");
    // With matching case rules the file settles after two real pauses of 0.01 s, well inside the
    // timeout of 0.05 s. Elsewhere nothing matches and the timeout runs out.
    EXPECT_EQ(wait_for_temp_files_stable(dir.path(), "clip", "jpg", 0.05, 0.01).size(),
              ignores_case ? 1U : 0U);
    // Where ".JPG" ends a "jpg" name, "_TMP_" still does not count as "_tmp_".
    EXPECT_EQ(get_existing_final_files(dir.path(), "jpg").size(), ignores_case ? 1U : 0U);
    // The new file counts on Windows, making two with the one above. Elsewhere ".JPG" is not
    // ".jpg", so the count stays at zero.
    write_file(dir / "final.JPG", "x");
    EXPECT_EQ(get_existing_final_files(dir.path(), "jpg").size(), ignores_case ? 2U : 0U);
}

TEST(NameOrder, LowerCasedCharacterByCharacter) {
    std::vector<std::string> names = {"b_2.jpg",
                                      "B.jpg",
                                      "a10.jpg",
                                      "A2.jpg",
                                      "clip_00-00-00-000_2.jpg",
                                      "clip_00-00-00-000.jpg",
                                      "clip_00-00-00-001.jpg",
                                      "\xc3\xa9.jpg",
                                      "z.jpg"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return name_order_less(a, b); });
    // Digits are compared as characters, not as numbers, so "a10" comes before "A2" because "1" is
    // less than "2". A dot sorts before an underscore, which puts the plain name ahead of its "_2"
    // version. The accented letter, written as UTF-8 bytes, has a higher code than "z" and comes
    // last.
    EXPECT_EQ(names, (std::vector<std::string>{"a10.jpg", "A2.jpg", "B.jpg", "b_2.jpg",
                                               "clip_00-00-00-000.jpg", "clip_00-00-00-000_2.jpg",
                                               "clip_00-00-00-001.jpg", "z.jpg", "\xc3\xa9.jpg"}));
}

TEST_F(FinalizeTest, LiteralBaseNameFramesGetTheirNamesInCounterOrder) {
    settings_.set_flag("frame_number_names", true);
    const std::string base = "Clip [old]";
    for (const std::string counter : {"00001", "00002", "99999", "100000"}) {
        write_file(at(temp_name(base, counter)), "counter " + counter);
    }
    write_file(at(temp_name("Clip o", "00003")), "not ours");

    // Time follows from the position in the list, not from the counter in the name: the fourth
    // frame is at 10 + 3 * 5 = 25 s, and 25 s * 25 fps gives frame number 625.
    const auto files = finalize(base, 5.0, 10.0, 25.0);
    // Interval 5 from the In point 10 at 25 fps; counter 100000 is the fourth frame.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Clip [old]_00-00-10-000_f000250.jpg", "counter 00001"},
        {"Clip [old]_00-00-15-000_f000375.jpg", "counter 00002"},
        {"Clip [old]_00-00-20-000_f000500.jpg", "counter 99999"},
        {"Clip [old]_00-00-25-000_f000625.jpg", "counter 100000"},
    };
    ASSERT_EQ(files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(files[i], at(expected[i].first));
        EXPECT_EQ(read_file(files[i]), expected[i].second);
    }
    // Shows that no temporary file of this clip is left and that the similarly named clip is
    // untouched. It is listed last because "[" sorts before "o".
    EXPECT_EQ(folder_names(dir_.path()),
              (std::vector<std::string>{
                  "Clip [old]_00-00-10-000_f000250.jpg", "Clip [old]_00-00-15-000_f000375.jpg",
                  "Clip [old]_00-00-20-000_f000500.jpg", "Clip [old]_00-00-25-000_f000625.jpg",
                  temp_name("Clip o", "00003")}));
    // A run without trouble puts nothing in the queue.
    EXPECT_TRUE(queue_.empty());
}

TEST_F(FinalizeTest, DestinationOfAnEarlierRunFollowsBypassExisting) {
    struct Case {
        bool bypass;
        std::vector<std::string> expected_list;
        std::string first_content;
    };
    // Both runs want "clip_00-00-00-000.jpg" for frame 1. Without the bypass the old file gives
    // way and both frames are returned. With it the old file wins, and only frame 2 is returned.
    const std::vector<Case> cases = {
        {false, {"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}, "frame 1"},
        // The old still stays for the first frame; the new one is dropped and not counted.
        {true, {"clip_00-00-01-000.jpg"}, "old"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        settings_.set_flag("bypass_existing", c.bypass);
        for (int n = 1; n <= 2; ++n)
            write_file(dir / temp_name("clip", counter_text(n)), "frame " + std::to_string(n));
        write_file(dir / "clip_00-00-00-000.jpg", "old");

        const auto files = finalize_in(dir.path(), "clip", 1.0, 0.0, 25.0);
        EXPECT_EQ(names_of(files), c.expected_list) << c.bypass;
        EXPECT_EQ(read_file(dir / "clip_00-00-00-000.jpg"), c.first_content) << c.bypass;
        EXPECT_EQ(read_file(dir / "clip_00-00-01-000.jpg"), "frame 2") << c.bypass;
        // The same two names in both cases: with the bypass on, the temporary file of the dropped
        // frame must be deleted as well, not left in the folder.
        EXPECT_EQ(folder_names(dir.path()),
                  (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-01-000.jpg"}))
            << c.bypass;
    }
}

TEST_F(FinalizeTest, FramesPastTheSelectedTimesFallToTheFrameRate) {
    settings_.set_text("extract_mode", "scene cut detector");
    settings_.set_flag("frame_number_names", true);
    write_frames("clip", 3);
    // Two times for three frames. The second gives 4.2 s * 25 fps = frame 105, while the third has
    // no entry and uses its index, 2 / 25 = 0.08 s, which is frame number 2.
    const std::vector<double> selected = {0.0, 4.2};
    const auto files = finalize("clip", std::nullopt, 0.0, 25.0, &selected);
    // Name order, not frame order: the third frame falls back to 2 / 25 s.
    EXPECT_EQ(names_of(files),
              (std::vector<std::string>{"clip_00-00-00-000_f000000.jpg", "clip_00-00-00-080_f000002.jpg",
                                        "clip_00-00-04-200_f000105.jpg"}));
    EXPECT_EQ(read_file(at("clip_00-00-00-080_f000002.jpg")), "frame 3");
    EXPECT_EQ(read_file(at("clip_00-00-04-200_f000105.jpg")), "frame 2");
}

TEST_F(FinalizeTest, VanishedFrameIsSkippedAndKeepsItsPosition) {
    write_frames("clip", 4);
    // The list is built by hand because the wait would find just the three remaining files, and
    // the gap would be gone.
    std::vector<fs::path> listed;
    for (int n = 1; n <= 4; ++n) listed.push_back(at(temp_name("clip", counter_text(n))));
    fs::remove(listed[1]);

    // Positions come from the full list, so frame 3 keeps index 2 and gets 2 * 2.0 = 4 s. Counting
    // only the files still there would move it to 2 s and give each later still a wrong time.
    const auto files = finalize_listed(dir_.path(), listed, "clip", 2.0, 0.0, std::nullopt);
    EXPECT_EQ(names_of(files), (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-04-000.jpg",
                                                         "clip_00-00-06-000.jpg"}));
    EXPECT_EQ(read_file(at("clip_00-00-04-000.jpg")), "frame 3");
    // Nothing failed to rename, so there is no second pass.
    EXPECT_TRUE(pauses_.empty());
}

TEST_F(FinalizeTest, FramesOfOneRunWithTheSameNameAreAllKeptInFrameOrder) {
    struct Case {
        std::string label;
        bool timecode_names;
        bool frame_number_names;
        bool bypass;
        double interval;
        int frames;
        std::vector<std::string> expected;  // frame n gets expected[n - 1]
    };
    // The width of the suffix depends on how many frames share the name: twelve need two digits,
    // so the second is "_02", while in a group of two it is plain "_2". The first frame has no
    // suffix in either case.
    std::vector<std::string> twelve = {"clip_00-00-00-000.jpg"};
    for (int k = 2; k <= 12; ++k)
        twelve.push_back("clip_00-00-00-000_" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".jpg");
    // Times are rounded to the nearest millisecond, so 0.4 ms becomes 0 and 0.8 ms becomes 1.
    // Frame numbers round the same way: 0.008 s * 25 fps is 0.2 per step, giving 0, 0.2, 0.4, 0.6
    // and 0.8. The bypass case expects the same names as the plain one, because the bypass
    // concerns files of earlier runs; a name taken within this run leads to a suffix, not to a
    // dropped frame.
    const std::vector<Case> cases = {
        // 0, 0.4, 0.8 and 1.2 ms: two milliseconds, two frames each.
        {"same millisecond",
         true,
         false,
         false,
         0.0004,
         4,
         {"clip_00-00-00-000.jpg", "clip_00-00-00-000_2.jpg", "clip_00-00-00-001.jpg",
          "clip_00-00-00-001_2.jpg"}},
        {"same millisecond, bypass on",
         true,
         false,
         true,
         0.0004,
         4,
         {"clip_00-00-00-000.jpg", "clip_00-00-00-000_2.jpg", "clip_00-00-00-001.jpg",
          "clip_00-00-00-001_2.jpg"}},
        // An interval shorter than one frame at 25 fps: frame numbers 0, 0, 0, 1, 1.
        {"same frame number",
         false,
         true,
         false,
         0.008,
         5,
         {"clip_f000000.jpg", "clip_f000000_2.jpg", "clip_f000000_3.jpg", "clip_f000001.jpg",
          "clip_f000001_2.jpg"}},
        // Past nine the number is padded, so that _10 does not sort before _02.
        {"twelve in one millisecond", true, false, false, 0.00001, 12, twelve},
    };
    for (const auto& c : cases) {
        TempDir dir;
        settings_.set_flag("timecode_names", c.timecode_names);
        settings_.set_flag("frame_number_names", c.frame_number_names);
        settings_.set_flag("bypass_existing", c.bypass);
        for (int n = 1; n <= c.frames; ++n)
            write_file(dir / temp_name("clip", counter_text(n)), "frame " + std::to_string(n));

        const auto files = finalize_in(dir.path(), "clip", c.interval, 0.0, 25.0);
        EXPECT_EQ(names_of(files), c.expected) << c.label;
        for (int n = 1; n <= c.frames; ++n) {
            const fs::path file = dir / c.expected[static_cast<std::size_t>(n - 1)];
            // A missing file is compared as an empty string, so the failure message names the case
            // and the frame that is absent.
            EXPECT_EQ(fs::exists(file) ? read_file(file) : "", "frame " + std::to_string(n)) << c.label;
        }
        // The count shows that no temporary file remains and that no frame was stored twice.
        EXPECT_EQ(folder_names(dir.path()).size(), static_cast<std::size_t>(c.frames)) << c.label;
    }
}

TEST_F(FinalizeTest, DestinationThatCannotBeDeletedLeavesTheFrameAsTemporaryFile) {
    write_frames("clip", 3);
    // Frame 2 is at 1 * 1.0 = 1 s, so this folder holds exactly its name. One blocked frame must
    // not stop the rest: frame 3 still gets its name, and the data of frame 2 stays under the
    // temporary name.
    make_undeletable(at("clip_00-00-01-000.jpg"));

    const auto files = finalize("clip", 1.0, 0.0, 25.0);
    EXPECT_EQ(names_of(files), (std::vector<std::string>{"clip_00-00-00-000.jpg", "clip_00-00-02-000.jpg"}));
    EXPECT_EQ(read_file(at(temp_name("clip", "00002"))), "frame 2");
    EXPECT_EQ(read_file(at("clip_00-00-02-000.jpg")), "frame 3");
    // Five attempts in each pass, each with its pause, and one pause between the passes.
    std::vector<double> expected(5, RENAME_DELAY);
    expected.push_back(SECOND_PASS_PAUSE);
    expected.insert(expected.end(), 5, RENAME_DELAY);
    EXPECT_EQ(pauses_without_polls(), expected);
}

TEST_F(FinalizeTest, OnlyFinalFilesThatStillExistAreListed) {
    write_frames("clip", 3);
    // The blocked second frame is needed to get a second pass at all; without a failed rename
    // there is no such pause and the hook would never delete anything.
    make_undeletable(at("clip_00-00-01-000.jpg"));
    // Someone deletes the first still while the second pass waits.
    on_pause_ = [this](double seconds) {
        if (seconds == SECOND_PASS_PAUSE) fs::remove(at("clip_00-00-00-000.jpg"));
    };
    // Frame 1 was renamed successfully and then deleted, so the result must be checked against the
    // disk at the end and not just collected during the renaming.
    const auto files = finalize("clip", 1.0, 0.0, 25.0);
    EXPECT_EQ(names_of(files), (std::vector<std::string>{"clip_00-00-02-000.jpg"}));
}

TEST_F(FinalizeTest, SecondPassNeverTakesANameOfThisRun) {
    struct Case {
        std::string label;
        double interval;
        int frames;
        std::string blocked;  // held until the pause before the second pass
        std::function<void(Settings&)> between_passes;
        std::vector<std::pair<std::string, int>> expected;  // (name, frame) in name order
    };
    // In the first case 0 and 0.1 ms give the same name; frame 1 is blocked, yet frame 2 already
    // takes "_2" in the first pass, leaving the plain name for frame 1. In the second case frame 3
    // is first due at 2 * 0.5 = 1 s and blocked. Its name is worked out again in the second pass,
    // where the new mode gives 2 s. Frame 5 already has that name from 4 * 0.5 = 2 s, so frame 3
    // must take a suffix instead of replacing it.
    const std::vector<Case> cases = {
        // The first frame keeps its place before the second although it was renamed last.
        {"same millisecond",
         0.0001,
         2,
         "clip_00-00-00-000.jpg",
         [](Settings&) {},
         {{"clip_00-00-00-000.jpg", 1}, {"clip_00-00-00-000_2.jpg", 2}}},
        // The mode changes meanwhile: frame 3 now falls on 2 s, the name frame 5 already holds.
        {"mode changed between the passes",
         0.5,
         5,
         "clip_00-00-01-000.jpg",
         [](Settings& s) { s.set_text("extract_mode", "every frame no duplicates"); },
         {{"clip_00-00-00-000.jpg", 1},
          {"clip_00-00-00-500.jpg", 2},
          {"clip_00-00-01-500.jpg", 4},
          {"clip_00-00-02-000.jpg", 5},
          {"clip_00-00-02-000_2.jpg", 3}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The previous case may have changed the mode through its hook, so it is set back before
        // each run.
        settings_.set_text("extract_mode", "interval");
        for (int n = 1; n <= c.frames; ++n)
            write_file(dir / temp_name("clip", counter_text(n)), "frame " + std::to_string(n));
        make_undeletable(dir / c.blocked);
        // Set anew for each case because it refers to the folder and the table row of the current
        // iteration.
        on_pause_ = [&](double seconds) {
            if (seconds != SECOND_PASS_PAUSE) return;
            // The name has to become free before the second pass starts, and the polls and retry
            // pauses of the first pass must not free it earlier.
            fs::remove_all(dir / c.blocked);
            c.between_passes(settings_);
        };

        const auto files = finalize_in(dir.path(), "clip", c.interval, 0.0, std::nullopt);
        std::vector<std::string> expected_names;
        for (const auto& [name, frame] : c.expected) {
            expected_names.push_back(name);
            EXPECT_EQ(fs::exists(dir / name) ? read_file(dir / name) : "", "frame " + std::to_string(frame))
                << c.label;
        }
        EXPECT_EQ(names_of(files), expected_names) << c.label;
        // Comparing the number of entries shows that no frame was overwritten and none was left
        // under a temporary name.
        EXPECT_EQ(folder_names(dir.path()).size(), c.expected.size()) << c.label;
    }
}

TEST_F(FinalizeTest, NoFramesGivesAnEmptyListAfterTheTimeout) {
    write_file(at("clip_00-00-01-000.jpg"), "earlier run");
    // The still of the earlier run stays in the folder but is not returned, since the result
    // covers this run alone. No frames also means no rename attempts and no second pass, so the
    // recorded pauses are polls only.
    const auto files = finalize_in(dir_.path(), "clip", 1.0, 0.0, 25.0, nullptr, 0.05);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(folder_names(dir_.path()), (std::vector<std::string>{"clip_00-00-01-000.jpg"}));
    EXPECT_TRUE(pauses_without_polls().empty());
}

}  // namespace
}  // namespace vidrane
