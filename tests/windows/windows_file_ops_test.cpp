// File operations on the output folder as Windows does them: MoveFileExW that never replaces,
// files held open by another program, and names whose letter case the file system ignores.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/file_ops.h"
#include "extract/finalize.h"
#include "extract/video_job.h"
#include "extract/worker_context.h"
#include "support/temp_dir.h"
#include "windows_test_support.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;

// The pause length in seconds handed to safe_rename(). The tests' callback only records it, so no
// time really passes.
constexpr double RENAME_DELAY = 0.2;

// Keeps the order of the list, so the tests that use it also check the order in which files are
// returned.
std::vector<std::string> names_of(const std::vector<fs::path>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(utf8_from_path(file.filename()));
    return names;
}

// Directory iteration has no defined order, so the names are sorted by their bytes to be
// comparable. They appear as stored on disk, letter case included.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(utf8_from_path(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Each case sets up its own folder, tries one rename and checks both the outcome and what is left
// on disk.
TEST(WindowsRenameNoReplace, OutcomeOfEachKindOfRefusal) {
    const std::string accented = "Vid\xC3\xA9o \xE6\x97\xA5\xE6\x9C\xAC_tmp_00001.jpg";
    struct Case {
        const char* what;
        std::string src_name;
        std::string dst_name;
        bool make_src;
        std::string existing;  // name on disk of a file already at the destination, if any
        bool hold_src;         // another program has the source open without sharing delete
        RenameOutcome outcome;
    };
    // In the third case the two names differ only in letter case. The file system takes them for
    // one file, so the rename must be refused just as for an exact match. A held source has to be
    // told apart from an existing destination, as the two get different outcomes.
    const std::vector<Case> cases{
        {"free destination, non-ASCII names", accented, "Vid\xC3\xA9o_00-00-01-000.jpg", true, "", false,
         RenameOutcome::Ok},
        {"destination exists", "a_tmp_00001.jpg", "a_00-00-01-000.jpg", true, "a_00-00-01-000.jpg", false,
         RenameOutcome::DestinationExists},
        {"destination exists in other letter case", "a_tmp_00001.jpg", "A_00-00-01-000.JPG", true,
         "a_00-00-01-000.jpg", false, RenameOutcome::DestinationExists},
        {"source held open", "a_tmp_00001.jpg", "a_00-00-01-000.jpg", true, "", true,
         RenameOutcome::AccessDenied},
        {"source missing", "a_tmp_00001.jpg", "a_00-00-01-000.jpg", false, "", false,
         RenameOutcome::SourceMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir dir;
        const fs::path src = dir.path() / path_from_utf8(c.src_name);
        const fs::path dst = dir.path() / path_from_utf8(c.dst_name);
        if (c.make_src) test::write_file(src, "new");
        if (!c.existing.empty()) test::write_file(dir / c.existing, "old");
        // Declared after dir, so it is destroyed first and an open handle does not hinder the
        // removal of the folder, even if an ASSERT leaves the test early.
        std::optional<test::HeldFile> held;
        if (c.hold_src) {
            held.emplace(src);
            // If the file could not be held, the rename would succeed and the case would prove
            // nothing.
            ASSERT_TRUE(held->held());
        }
        EXPECT_EQ(rename_no_replace(src, dst), c.outcome);
        // Let go before the files are read back, so that the hold cannot affect the checks.
        held.reset();
        if (c.outcome == RenameOutcome::Ok) {
            // Comparing the full listing shows that the source name is gone and that the new name
            // has exactly the requested letters.
            EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{c.dst_name});
            EXPECT_EQ(test::read_file(dst), "new");
        } else if (c.make_src) {
            EXPECT_EQ(test::read_file(src), "new") << "the source is untouched";
            if (!c.existing.empty()) {
                EXPECT_EQ(test::read_file(dir / c.existing), "old") << "the destination is never replaced";
            }
        }
    }
}

// The pause callback plays the other program: it lets go of the file after a set number of pauses,
// so the retries can be followed without real waiting.
TEST(WindowsSafeRename, RetriesWhileTheFileIsHeldOpen) {
    struct Case {
        const char* what;
        bool hold_src;
        bool hold_dst;
        int release_after_pauses;  // the other program lets go after this many pauses; -1: never
        bool renamed;
        std::size_t pauses;
    };
    // With a limit of 5, a file that is never let go costs 5 pauses and the rename fails. A source
    // let go after the second pause needs no third one. An old destination let go after the first
    // pause still costs a second one before the rename succeeds.
    const std::vector<Case> cases{
        {"source let go after two pauses", true, false, 2, true, 2},
        {"source never let go", true, false, -1, false, 5},
        {"old destination let go after one pause", false, true, 1, true, 2},
        {"old destination never let go", false, true, -1, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir dir;
        const fs::path src = dir / "clip_tmp_00001.jpg";
        const fs::path dst = dir / "clip_00-00-00-000.jpg";
        test::write_file(src, "new");
        if (c.hold_dst) test::write_file(dst, "old");
        // Exactly one of hold_src and hold_dst is true in each case. The destination exists only
        // when it is the one to be held.
        test::HeldFile held(c.hold_src ? src : dst);
        ASSERT_TRUE(held.held());

        std::vector<double> pauses;
        const bool renamed = safe_rename(src, dst, 5, RENAME_DELAY, [&](double seconds) {
            pauses.push_back(seconds);
            // The count is at least 1 here, so -1 never matches and the file stays held for the
            // whole call.
            if (static_cast<int>(pauses.size()) == c.release_after_pauses) held.release();
        });
        // Needed for the cases that were never let go. In the others this is a second release,
        // which HeldFile has to accept.
        held.release();
        EXPECT_EQ(renamed, c.renamed);
        // Compares the number of pauses and the length of each one in a single step.
        EXPECT_EQ(pauses, std::vector<double>(c.pauses, RENAME_DELAY));
        if (c.renamed) {
            EXPECT_EQ(test::read_file(dst), "new");
            EXPECT_FALSE(fs::exists(src));
        } else {
            // A rename that was given up must leave the new frame in place under its temporary
            // name.
            EXPECT_EQ(test::read_file(src), "new");
        }
    }
}

TEST(WindowsNameMatching, LetterCaseIsIgnoredAsByTheFileSystem) {
    struct Case {
        std::string name;
        std::string prefix;
        std::string suffix;
        bool starts;
        bool ends;
    };
    // The accented pair is \xC3\x89 against \xC3\xA9 and the Greek pair \xCE\xA9 against \xCF\x89,
    // so folding only A to Z would fail. "cl" is shorter than both the prefix and the suffix and
    // must simply not match.
    const std::vector<Case> cases{
        {"clip_tmp_00001.jpg", "clip_tmp_", ".jpg", true, true},
        {"CLIP_TMP_00001.JPG", "clip_tmp_", ".jpg", true, true},
        {"Clip_Tmp_00001.Jpg", "cLIP_tMP_", ".jPG", true, true},
        // Accented and Greek letters have case too.
        {"\xC3\x89T\xC3\x89_tmp_00001.jpg", "\xC3\xA9t\xC3\xA9_tmp_", ".jpg", true, true},
        {"\xCE\xA9_tmp_00001.png", "\xCF\x89_tmp_", ".PNG", true, true},
        {"clip_tmp_00001.jpg", "clip-tmp_", ".jpeg", false, false},
        {"cl", "clip_tmp_", ".jpg", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_starts_with(c.name, c.prefix), c.starts) << c.name << " / " << c.prefix;
        EXPECT_EQ(name_ends_with(c.name, c.suffix), c.ends) << c.name << " / " << c.suffix;
    }
    // Names that differ only in case must share one key, while the different extensions below must
    // keep their keys apart.
    EXPECT_EQ(name_key("Clip_00-00-01-000.JPG"), name_key("clip_00-00-01-000.jpg"));
    EXPECT_EQ(name_key("\xC3\x89t\xC3\xA9.jpg"), name_key("\xC3\xA9T\xC3\x89.JPG"));
    EXPECT_NE(name_key("clip.jpg"), name_key("clip.png"));
}

TEST(WindowsTempFrames, FoundWhateverTheirLetterCase) {
    const test::TempDir dir;
    for (const char* name : {"Clip_TMP_00002.JPG", "clip_tmp_00001.jpg", "CLIP_tmp_00003.Jpg",
                             "clip_tmp_00004.png", "other_tmp_00005.jpg"})
        test::write_file(dir / name, "x");
    // The sleep callback does nothing, so waiting for the files to settle takes no real time.
    const auto files = wait_for_temp_files_stable(dir.path(), "clip", "jpg", 5.0, 0.25, [](double) {});
    // The result follows the frame numbers. Sorting by bytes would give the reverse, since "CLIP"
    // comes before "Clip" and "Clip" before "clip". The .png file and the one with another base
    // name are left out.
    EXPECT_EQ(names_of(files),
              (std::vector<std::string>{"clip_tmp_00001.jpg", "Clip_TMP_00002.JPG", "CLIP_tmp_00003.Jpg"}));
}

TEST(WindowsExistingFinalFiles, ExtensionInAnyCaseInNameOrder) {
    const test::TempDir dir;
    // Three of these must be skipped: the .txt file, the temporary frame although it ends in .jpg,
    // and .jpeg, which is not the same extension as jpg.
    for (const char* name : {"c.txt", "x_tmp_00001.jpg", "B.JPG", "a.jpg", "d.Jpg", "e.jpeg"})
        test::write_file(dir / name, "x");
    // "B.JPG" stands between the two lower-case names, where a byte order would put it first.
    EXPECT_EQ(names_of(get_existing_final_files(dir.path(), "jpg")),
              (std::vector<std::string>{"a.jpg", "B.JPG", "d.Jpg"}));
}

// Runs the last stage of an extraction on frames that a test has put into dir_: it waits until the
// temporary files have settled, then has them renamed to their final names. The folder and the
// settings live for one test.
class WindowsFinalize : public ::testing::Test {
protected:
    void SetUp() override {
        // In interval mode with timecode names only, a still's name depends on its position and
        // the interval alone, so the tests can spell out the expected names.
        settings_.set_text("extract_mode", "interval");
        settings_.set_flag("timecode_names", true);
        settings_.set_flag("frame_number_names", false);
    }

    std::vector<fs::path> finalize(const std::string& base) {
        FinalizeTimings timings;
        timings.sleep = [](double) {};
        VideoJob job;
        job.base_name = base;
        // One second between frames: frame 00001 gets 00-00-00-000 and frame 00002 gets
        // 00-00-01-000.
        job.interval = 1.0;
        job.fps = 25.0;
        // The list of settled files is passed on to finalize_temp_stills(), so this call has to
        // come first. It uses the same empty sleep as the timings.
        const auto settled = wait_for_temp_files_stable(dir_.path(), base, "jpg", 4.0, 0.25, timings.sleep);
        std::vector<fs::path> paths;
        for (auto& still :
             finalize_temp_stills(context_, job, RunFrames{dir_.path(), "jpg"}, settled, timings))
            paths.push_back(still.path);
        return paths;
    }

    test::TempDir dir_;
    Settings settings_;
    ProgressQueue queue_;
    std::atomic<bool> cancel_{false};
    CurrentProcess current_;
    // Built from the members above, so it has to stay below them. The flags that SetUp() and the
    // tests change afterwards must still reach the run through it.
    WorkerContext context_{settings_, queue_, cancel_, current_, std::nullopt, std::nullopt, nullptr};
};

TEST_F(WindowsFinalize, EarlierStillInOtherLetterCaseIsTheSameName) {
    struct Case {
        bool bypass_existing;
        std::vector<std::string> returned;
        std::string content;  // of the one file left for the first frame
    };
    // With bypass_existing off, the earlier still is replaced by frame 1 and both names are
    // returned. With it on, the earlier still stays as it was, frame 1 is dropped and only the
    // second name is returned.
    const std::vector<Case> cases{
        {false, {"Clip_00-00-00-000.jpg", "Clip_00-00-01-000.jpg"}, "frame 1"},
        {true, {"Clip_00-00-01-000.jpg"}, "earlier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bypass_existing ? "bypass_existing on" : "bypass_existing off");
        // Both cases share dir_, so the files of the previous one have to go first.
        for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
        settings_.set_flag("bypass_existing", c.bypass_existing);
        test::write_file(dir_ / "CLIP_00-00-00-000.JPG", "earlier");
        test::write_file(dir_ / "Clip_tmp_00001.jpg", "frame 1");
        test::write_file(dir_ / "Clip_tmp_00002.jpg", "frame 2");

        EXPECT_EQ(names_of(finalize("Clip")), c.returned);
        const auto names = folder_names(dir_.path());
        // A temporary frame that was skipped but not deleted would make this three.
        ASSERT_EQ(names.size(), 2u) << "one file per frame, no temporary file left";
        // Opening by this spelling finds the file whatever letter case it has on disk, so the
        // check is about the content and not the stored name.
        EXPECT_EQ(test::read_file(dir_ / "Clip_00-00-00-000.jpg"), c.content);
        EXPECT_EQ(test::read_file(dir_ / "Clip_00-00-01-000.jpg"), "frame 2");
    }
}

TEST_F(WindowsFinalize, NonAsciiBaseNameFramesGetTheirNames) {
    // Besides the non-ASCII letters, the name has a space and square brackets, which are special
    // in wildcard patterns and must be taken literally here.
    const std::string base = "Vid\xC3\xA9o \xE6\x97\xA5\xE6\x9C\xAC [1]";
    test::write_file(dir_.path() / path_from_utf8(base + "_tmp_00001.jpg"), "1");
    test::write_file(dir_.path() / path_from_utf8(base + "_tmp_00002.jpg"), "2");
    EXPECT_EQ(names_of(finalize(base)),
              (std::vector<std::string>{base + "_00-00-00-000.jpg", base + "_00-00-01-000.jpg"}));
    // The listing shows that no temporary name remains and that the names on disk equal the
    // returned ones.
    EXPECT_EQ(folder_names(dir_.path()),
              (std::vector<std::string>{base + "_00-00-00-000.jpg", base + "_00-00-01-000.jpg"}));
}

}  // namespace
}  // namespace vidrane
