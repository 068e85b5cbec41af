/*
 * Checks how text from a user becomes the list of videos to work on: names are judged by
 * extension, path texts get a normal form and an order, folders are walked, a drop payload is
 * split into paths, and a list keeps the results. The name and text tests use tables and need no
 * files; the tests on the CollectVideos fixture build real files below a temporary folder.
 * Collecting keeps an input that was given twice, while VideoList drops a text it already holds.
 */
#include "app/video_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "support/temp_dir.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using test::TempDir;
using test::write_file;

// What counts is the text after the last dot of the last component: "dir.mp4/notes" has no
// extension and "a.mp4.txt" has ".txt". A name with nothing but dots before the extension is
// refused. For "..mp4" that differs from std::filesystem, whose extension() would give ".mp4", so
// the two can't be swapped freely.
TEST(VideoFileName, LastExtensionLowerCasedAgainstTheTwelve) {
    struct Case {
        const char* name;
        bool video;
    };
    const std::vector<Case> cases = {
        {"a.mp4", true},      {"b.MP4", true},          {"a.b.mp4", true},    {"clip.M2TS", true},
        {"x.webm", true},     {"movie.mpeg", true},     {"s.mts", true},      {"s.mxf", true},
        {"s.wmv", true},      {"s.avi", true},          {"s.m4v", true},      {"s.mkv", true},
        {"s.mov", true},      {"s.mpg", true},          {"sub/c.mkv", true},  {".mp4", false},
        {"..mp4", false},     {"mp4", false},           {"a.mp4.txt", false}, {"a.", false},
        {"notes.txt", false}, {"a.mp4 ", false},        {"a.mp", false},      {"a.m2t", false},
        {"", false},          {"dir.mp4/notes", false}, {"a.ts", false},      {"a.flv", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_video_file_name(c.name), c.video) << c.name;
    // The cases above accept each of the twelve at least once. A new extension breaks this count,
    // which is the reminder to add its case.
    EXPECT_EQ(VIDEO_EXTENSIONS.size(), 12u);
}

// The picker lists every accepted extension once, in its own order.
TEST(VideoFileName, PickerPatternsAreTheTwelveInThePickersOrder) {
    EXPECT_EQ(video_file_patterns(),
              "*.mp4 *.mov *.mkv *.avi *.mxf *.wmv *.m4v *.mpg *.mpeg *.webm *.mts *.m2ts");
    // Once sorted, the positions have to equal their indexes. A repeat or a gap shifts an entry:
    // 0, 1, 1, 3 fails at index 2.
    std::vector<int> positions;
    for (const VideoExtension& row : VIDEO_EXTENSION_TABLE) positions.push_back(row.picker_position);
    std::sort(positions.begin(), positions.end());
    for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], static_cast<int>(i));
}

// The style is an argument, so both forms are checked on whichever system runs the test. Doubled
// separators and "." components go, while ".." stays, because dropping "a/.." could name another
// place when a is a link.
TEST(PathText, NormalFormForEachSystem) {
    struct Case {
        const char* given;
        const char* posix;
        const char* windows;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"a/b.mp4", "a/b.mp4", "a\\b.mp4"},
        {"a//b///c.mp4", "a/b/c.mp4", "a\\b\\c.mp4"},
        {"./a/./b/.", "a/b", "a\\b"},
        {"a/b/", "a/b", "a\\b"},
        {".", ".", "."},
        {"./", ".", "."},
        {"/", "/", "\\"},
        {"///x", "/x", "\\x"},
        {"//server/share/x.mp4", "//server/share/x.mp4", "\\\\server\\share\\x.mp4"},
        {"a/../b", "a/../b", "a\\..\\b"},
        {"/tmp/./clips//a.mp4", "/tmp/clips/a.mp4", "\\tmp\\clips\\a.mp4"},
        {"C:/clips/a.mp4", "C:/clips/a.mp4", "C:\\clips\\a.mp4"},
        {"C:\\clips\\\\.\\a.mp4", "C:\\clips\\\\.\\a.mp4", "C:\\clips\\a.mp4"},
        {"C:", "C:", "C:"},
        {"C:./x", "C:./x", "C:x"},
        {"./o:x/./y", "o:x/y", ".\\o:x\\y"},
        {".\\.\\o:", ".\\.\\o:", ".\\o:"},
        {"c://", "c:", "c:\\"},
        {"My Videos/b.mov", "My Videos/b.mov", "My Videos\\b.mov"},
        {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\.\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_path_text(c.given, PathStyle::Posix), c.posix) << c.given;
        EXPECT_EQ(normalize_path_text(c.given, PathStyle::Windows), c.windows) << c.given;
    }
}

TEST(PathText, OrderIsComponentByComponent) {
    const std::vector<std::string> folder_file = {"sub", "c.mkv"};
    const std::vector<std::string> dashed = {"sub-x.mp4"};
    const std::vector<std::string> upper = {"B.mp4"};
    const std::vector<std::string> lower = {"a.mp4"};
    for (PathStyle style : {PathStyle::Posix, PathStyle::Windows}) {
        // As whole texts "sub-x.mp4" would sort before "sub/c.mkv".
        EXPECT_TRUE(path_components_less(folder_file, dashed, style));
        EXPECT_FALSE(path_components_less(dashed, folder_file, style));
        // A path that is the beginning of another sorts before it, so a folder comes before its
        // contents.
        EXPECT_TRUE(path_components_less({"sub"}, folder_file, style));
    }
    // By character code 'B' (66) comes before 'a' (97). The Windows order ignores case, so there a
    // comes before B.
    EXPECT_TRUE(path_components_less(upper, lower, PathStyle::Posix));
    EXPECT_FALSE(path_components_less(upper, lower, PathStyle::Windows));
    EXPECT_TRUE(path_components_less(lower, upper, PathStyle::Windows));
    // False in both directions means equal rank, though the texts differ. Sorting needs this: if
    // both were less than the other, std::sort would have undefined behaviour.
    EXPECT_FALSE(path_components_less({"A.mp4"}, {"a.mp4"}, PathStyle::Windows));
    EXPECT_FALSE(path_components_less({"a.mp4"}, {"A.mp4"}, PathStyle::Windows));
}

// GoogleTest builds a new fixture object for each test, so files made in one test don't show up in
// another.
class CollectVideos : public ::testing::Test {
protected:
    // The text expected for a file below the temporary folder, in the system's own form.
    std::string at(std::string relative) const {
        // Tests write paths with '/', and the expected text has to match the collected one
        // character by character, so the separator is exchanged here.
        const char separator = NATIVE_PATH_STYLE == PathStyle::Windows ? '\\' : '/';
        std::replace(relative.begin(), relative.end(), '/', separator);
        return utf8_from_path(dir.path()) + separator + relative;
    }
    void make(const std::string& relative) const {
        // Opening a file for writing doesn't create its folders, so the parents are made first.
        // The content is a mere "x": collecting goes by name and kind of file, not by what is
        // inside.
        fs::create_directories((dir.path() / relative).parent_path());
        write_file(dir.path() / relative, "x");
    }
    TempDir dir;
};

TEST_F(CollectVideos, FolderIsWalkedInPathOrder) {
    make("clips/b.MP4");
    make("clips/a.mov");
    make("clips/sub/c.mkv");
    make("clips/notes.txt");
    // The files were made in another order than expected here, and directory iteration has no
    // fixed order, so the result has to be sorted.
    EXPECT_EQ(collect_video_paths({at("clips")}),
              (Paths{at("clips/a.mov"), at("clips/b.MP4"), at("clips/sub/c.mkv")}));
}

// Compared by component, "sub" is a prefix of both "sub-x.mp4" and "sub.mp4", so the folder's
// contents come first and in one block. Then '-' (45) sorts before '.' (46). Plain text order
// would put "sub-x.mp4" and "sub.mp4" ahead of "sub/c.mkv". A.mp4 and b.mp4 keep their order with
// or without regard to case.
TEST_F(CollectVideos, SubfolderContentsStayTogetherWhereItsNameSorts) {
    make("clips/sub.mp4");
    make("clips/sub-x.mp4");
    make("clips/sub/c.mkv");
    make("clips/sub/deeper/d.mp4");
    make("clips/sub/z.avi");
    make("clips/A.mp4");
    make("clips/b.mp4");
    EXPECT_EQ(
        collect_video_paths({at("clips")}),
        (Paths{at("clips/A.mp4"), at("clips/b.mp4"), at("clips/sub/c.mkv"), at("clips/sub/deeper/d.mp4"),
               at("clips/sub/z.avi"), at("clips/sub-x.mp4"), at("clips/sub.mp4")}));
}

TEST_F(CollectVideos, LetterCaseCountsOnlyWhereTheSystemSaysSo) {
    make("clips/B.mp4");
    make("clips/a.mp4");
    const Paths upper_first = {at("clips/B.mp4"), at("clips/a.mp4")};
    const Paths lower_first = {at("clips/a.mp4"), at("clips/B.mp4")};
    EXPECT_EQ(collect_video_paths({at("clips")}),
              NATIVE_PATH_STYLE == PathStyle::Windows ? lower_first : upper_first);
}

TEST_F(CollectVideos, OnlyRegularVideoFilesAndGivenTextKept) {
    make("clips/real.mp4");
    make("clips/folder.mp4/inner.mov");
    make("single.webm");
    make("readme.md");

    const std::string messy_folder = utf8_from_path(dir.path()) + "//./clips/";
    // The empty text, the missing file and the readme add nothing. "folder.mp4" is a folder, so it
    // is walked instead of listed. The extra "//./" and the trailing slash disappear from the
    // results, and single.webm, given twice, comes out twice.
    EXPECT_EQ(collect_video_paths({"", at("missing.mp4"), at("readme.md"), messy_folder, at("single.webm"),
                                   at("single.webm")}),
              (Paths{at("clips/folder.mp4/inner.mov"), at("clips/real.mp4"), at("single.webm"),
                     at("single.webm")}));
}

// Without this rule a second batch over the same folder would take earlier review videos as its
// input. The four near misses each differ from a skipped name in one part: size, frame rate, codec
// or container.
TEST_F(CollectVideos, FolderScansPassOverOurReviewVideos) {
    make("clips/a.mp4");
    make("clips/a_review_h265_1280px_8fps.mp4");
    make("clips/sub/b.mov");
    make("clips/sub/b_review_h265_vertical_facecrop_12fps.mp4");
    // Near misses are somebody else's videos.
    make("clips/c_review_h265_720px_8fps.mp4");
    make("clips/d_review_h265_1280px_30fps.mp4");
    make("clips/e_review_h264_1280px_8fps.mp4");
    make("clips/f_review_h265_1280px_8fps.mkv");
    EXPECT_EQ(collect_video_paths({at("clips")}),
              (Paths{at("clips/a.mp4"), at("clips/c_review_h265_720px_8fps.mp4"),
                     at("clips/d_review_h265_1280px_30fps.mp4"), at("clips/e_review_h264_1280px_8fps.mp4"),
                     at("clips/f_review_h265_1280px_8fps.mkv"), at("clips/sub/b.mov")}));
    // Given by itself, a review video is taken.
    EXPECT_EQ(collect_video_paths({at("clips/a_review_h265_1280px_8fps.mp4")}),
              Paths{at("clips/a_review_h265_1280px_8fps.mp4")});
}

#ifndef _WIN32
TEST_F(CollectVideos, LinksToFilesCountLinksToFoldersAreNotWalked) {
    make("clips/real.mp4");
    // The target doesn't exist, so following the link finds no regular file and the name is left
    // out despite its extension.
    fs::create_symlink(dir.path() / "nowhere.mp4", dir.path() / "clips/ghost.mp4");
    // The link is listed under its own name beside its target, so one file can give two entries.
    fs::create_symlink(dir.path() / "clips/real.mp4", dir.path() / "clips/link.mkv");
    // This link points to its own parent. Walking into it would find the same files again under
    // clips/loop, clips/loop/loop and so on.
    fs::create_directory_symlink(dir.path() / "clips", dir.path() / "clips/loop");
    EXPECT_EQ(collect_video_paths({at("clips")}), (Paths{at("clips/link.mkv"), at("clips/real.mp4")}));
}
#endif

// The one rule that the batch's collection and the command line's passed-over list both follow.
TEST_F(CollectVideos, EachGivenPathIsAFolderAVideoOrNothing) {
    make("clips/real.mp4");
    make("clips/folder.mp4/inner.mov");
    make("readme.md");
    struct Case {
        std::string path;
        GivenPath::Kind kind;
    };
    // "folder.mp4" has a video's extension and is still a Folder: what is on disk decides before
    // the name does. "missing.mp4" is likewise Missing, not Video.
    const std::vector<Case> cases = {
        {at("clips"), GivenPath::Kind::Folder},         {at("clips/folder.mp4"), GivenPath::Kind::Folder},
        {at("clips/real.mp4"), GivenPath::Kind::Video}, {at("readme.md"), GivenPath::Kind::NotVideo},
        {at("missing.mp4"), GivenPath::Kind::Missing},  {"", GivenPath::Kind::Missing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_given_path(c.path).kind, c.kind) << c.path;
        // Both folders in the table hold a video. An empty folder is classified as a folder too
        // but yields no path, so it would not fit this check.
        const bool taken = c.kind == GivenPath::Kind::Folder || c.kind == GivenPath::Kind::Video;
        EXPECT_EQ(!collect_video_paths({c.path}).empty(), taken) << c.path;
    }
}

TEST_F(CollectVideos, EmptyAndUnusableGivesNothing) {
    fs::create_directory(dir.path() / "empty");
    EXPECT_TRUE(collect_video_paths({}).empty());
    EXPECT_TRUE(collect_video_paths({at("empty"), at("missing")}).empty());
}

TEST(DroppedFiles, SplitAtSpacesWithBracesAroundBlanks) {
    struct Case {
        const char* payload;
        Paths expected;
    };
    // Braces keep blanks together and also end a piece: "a{b c}d" gives a, "b c" and d. An
    // unclosed brace runs to the end of the text, and a stray or nested one merely separates. A
    // tab is part of the text. A line break stays in "p\n q{r}", where a space ends the piece, but
    // separates in "p\nq{r}".
    const std::vector<Case> cases = {
        {"C:/clips/a.mp4 {C:/My Videos/b.mov} C:/c.mkv",
         {"C:/clips/a.mp4", "C:/My Videos/b.mov", "C:/c.mkv"}},
        {"{C:/My Videos/b.mov}", {"C:/My Videos/b.mov"}},
        {"", {}},
        {"   ", {}},
        {"{}", {}},
        {"a.mp4  b.mp4 ", {"a.mp4", "b.mp4"}},
        {" leading.mp4", {"leading.mp4"}},
        {"a{b c}d", {"a", "b c", "d"}},
        {"x y{z}", {"x", "y", "z"}},
        {"{ spaced }", {" spaced "}},
        {"a\tb.mp4", {"a\tb.mp4"}},
        {"\ta b", {"\ta", "b"}},
        {"p\n q{r}", {"p\n", "q", "r"}},
        {"p\nq{r}", {"p", "q", "r"}},
        {"{unclosed path", {"unclosed path"}},
        {"a}b", {"a", "b"}},
        {"{a {b} c}", {"a", "b", "c"}},
    };
    // The quotes in the failure message make leading and trailing blanks of the payload visible.
    for (const auto& c : cases)
        EXPECT_EQ(split_dropped_files(c.payload), c.expected) << '"' << c.payload << '"';
}

TEST(VideoList, AddsOnlyNewTextsInOrder) {
    VideoList list;
    // The return value counts the texts really added. The second "a.mp4" repeats one from the same
    // call, so three given texts count as two.
    EXPECT_EQ(list.add_paths({"a.mp4", "b.mp4", "a.mp4"}), 2u);
    EXPECT_EQ(list.add_paths({"b.mp4", "./a.mp4", "c.mp4"}), 2u);  // same file, other text: added
    EXPECT_EQ(list.add_paths({"a.mp4"}), 0u);
    EXPECT_EQ(list.paths(), (Paths{"a.mp4", "b.mp4", "./a.mp4", "c.mp4"}));
    EXPECT_EQ(list.size(), 4u);

    // Many at once, with long texts that must not be confused after the list grows.
    Paths many;
    // The number makes each text unique. Lengths run from 13 to 54 characters, on both sides of
    // the size up to which std::string usually stores text inside itself. Such short texts move
    // when a vector grows, which would break an index that merely pointed into them.
    for (int i = 0; i < 500; ++i)
        many.push_back("/videos/" + std::string(i % 40, 'x') + std::to_string(i) + ".mp4");
    EXPECT_EQ(list.add_paths(many), 500u);
    EXPECT_EQ(list.add_paths(many), 0u);
    EXPECT_EQ(list.size(), 504u);
}

TEST(VideoList, RemovesRowsHighestFirst) {
    struct Case {
        std::vector<std::size_t> rows;
        Paths remaining;
    };
    // Removing in the order given would go wrong: taking row 1 leaves 1, 3, 4, 5, where row 3 is
    // now "5" instead of "4". A repeated row handled twice would also remove the neighbour that
    // moved up.
    const std::vector<Case> cases = {
        {{1, 3}, {"1", "3", "5"}},     // rows 2 and 4 of five
        {{3, 1}, {"1", "3", "5"}},     // any order
        {{1, 1, 3}, {"1", "3", "5"}},  // repeats
        {{0, 4, 9}, {"2", "3", "4"}},  // out of range ignored
        {{}, {"1", "2", "3", "4", "5"}}, {{0, 1, 2, 3, 4}, {}},
    };
    for (const auto& c : cases) {
        VideoList list;
        list.add_paths({"1", "2", "3", "4", "5"});
        list.remove_rows(c.rows);
        EXPECT_EQ(list.paths(), c.remaining);
    }
}

TEST(VideoList, ATextRemovedOrClearedCanBeAddedAgain) {
    VideoList list;
    list.add_paths({"a", "b", "c"});
    list.remove_rows({1});
    // Removal has to forget the text as well as the row, or "b" would still count as known. "c"
    // was never removed, so one text is added, and it goes to the end instead of its old place.
    EXPECT_EQ(list.add_paths({"b", "c"}), 1u);
    EXPECT_EQ(list.paths(), (std::vector<std::string>{"a", "c", "b"}));
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.add_paths({"c", "a"}), 2u);
    EXPECT_EQ(list.paths(), (std::vector<std::string>{"c", "a"}));
}

}  // namespace
}  // namespace vidrane
