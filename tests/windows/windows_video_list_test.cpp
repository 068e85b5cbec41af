// The video list on Windows: paths stored with backslashes, folder contents ordered without
// regard to letter case, and non-ASCII folder names read through the wide file APIs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/video_list.h"
#include "common/path_text.h"
#include "support/temp_dir.h"
#include "windows_test_support.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

std::string with_slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

class WindowsVideoList : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.path() / path_from_utf8(test::NON_ASCII_FOLDER);
        fs::create_directories(folder_);
        folder_text_ = utf8_from_path(fs::path(folder_).make_preferred());
    }

    void make(const std::string& relative) const {
        const fs::path file = folder_ / path_from_utf8(relative);
        fs::create_directories(file.parent_path());
        test::write_file(file, "x");
    }

    // What the list holds for a file below the folder: backslashes throughout.
    std::string stored(const std::string& relative) const { return folder_text_ + "\\" + relative; }

    test::TempDir dir_;
    fs::path folder_;
    std::string folder_text_;
};

TEST(WindowsPathText, NormalFormUsesBackslashes) {
    struct Case {
        std::string given;
        std::string normal;
    };
    const std::vector<Case> cases{
        {"C:/clips//a.mp4", R"(C:\clips\a.mp4)"},
        {"C:/clips/./sub/", R"(C:\clips\sub)"},
        {R"(C:\clips\..\b.mov)", R"(C:\clips\..\b.mov)"},
        {"//server/share/./v.mkv", R"(\\server\share\v.mkv)"},
        {"D:rel/./x.mts", R"(D:rel\x.mts)"},
        {"clips/Vid\xC3\xA9os/\xE6\x97\xA5.mp4", "clips\\Vid\xC3\xA9os\\\xE6\x97\xA5.mp4"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_path_text(c.given), c.normal) << c.given;
}

TEST(WindowsVideoFileName, BackslashEndsTheFolderPart) {
    EXPECT_TRUE(is_video_file_name(R"(C:\clips\take.MTS)"));
    EXPECT_FALSE(is_video_file_name(R"(C:\clips.mp4\readme)"));
    EXPECT_FALSE(is_video_file_name(R"(C:\clips\.mp4)"));
}

TEST_F(WindowsVideoList, FolderContentsInPathOrderIgnoringLetterCase) {
    for (const char* name :
         {"b.MP4", "a.mov", "Sub/c.mkv", "Sub/deeper/d.mp4", "C.mp4", "sub-x.mp4", "notes.txt"})
        make(name);
    // Given with forward slashes and a trailing one, as a picker may hand it over.
    const Paths expected{stored("a.mov"),
                         stored("b.MP4"),
                         stored("C.mp4"),
                         stored("Sub\\c.mkv"),
                         stored("Sub\\deeper\\d.mp4"),
                         stored("sub-x.mp4")};
    EXPECT_EQ(collect_video_paths({with_slashes(folder_text_) + "/"}), expected);
    EXPECT_EQ(collect_video_paths({folder_text_}), expected);
}

TEST_F(WindowsVideoList, DroppedFileWrittenTwoWaysIsAddedOnce) {
    make("My clip.mp4");
    make("other.webm");
    // Every path holds blanks (the folder name has some), so each comes in braces.
    const std::string slashed = with_slashes(folder_text_);
    std::string payload;
    for (const std::string& path :
         {slashed + "/My clip.mp4", slashed + "//./other.webm", folder_text_ + "\\My clip.mp4"})
        payload += (payload.empty() ? "{" : " {") + path + "}";
    const Paths collected = collect_video_paths(split_dropped_files(payload));
    EXPECT_EQ(collected, (Paths{stored("My clip.mp4"), stored("other.webm"), stored("My clip.mp4")}));

    VideoList list;
    EXPECT_EQ(list.add_paths(collected), 2u);
    EXPECT_EQ(list.paths(), (Paths{stored("My clip.mp4"), stored("other.webm")}));
}

}  // namespace
}  // namespace vidrane
