/*
 * Checks which folders are searched for external tools, which file in them is picked, and that
 * UTF-8 text survives conversion to a path and back. The search is tested in layers: first the
 * folder list as pure data, then the lookup over an explicit list, then the finders that read the
 * real working folder and PATH. The lookup tests build small file trees in temporary folders, and
 * those that depend on process-wide state change it through a scoped guard. Expectations differ by
 * platform, because PATH counts only outside Windows and the working folder only on Windows.
 */
#include "process/tool_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "common/path_text.h"
#include "support/temp_dir.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, so callers can name any depth. With executable false the
// owner keeps read and write but no run bit, which gives a file of the right name that must not be
// picked.
void make_tool(const fs::path& file, bool executable = true) {
    fs::create_directories(file.parent_path());
    test::write_file(file, "#!/bin/sh\nexit 0\n");
    fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Sets the working folder and PATH for one test and puts both back afterwards.
class ProcessEnvironment {
public:
    // The old folder is saved in the initializer, before the body changes it. The old PATH is
    // copied into a string because the pointer from getenv may no longer be valid once the
    // variable is set again.
    ProcessEnvironment(const fs::path& working_folder, const std::string& path_env)
        : old_folder_(fs::current_path()) {
        if (const char* old = std::getenv("PATH")) old_path_ = old;
        fs::current_path(working_folder);
        set_path(path_env);
    }
    // The tests declare this object after their TempDir, so it is destroyed first and the process
    // has left the temporary folder before that folder's own destructor runs.
    ~ProcessEnvironment() {
        fs::current_path(old_folder_);
        set_path(old_path_);
    }

private:
    static void set_path(const std::string& value) {
#ifdef _WIN32
        ::_putenv_s("PATH", value.c_str());
#else
        ::setenv("PATH", value.c_str(), 1);
#endif
    }

    fs::path old_folder_;
    std::string old_path_;
};

TEST(ToolSearchDirs, ProgramFolderThenWorkingFolderOnWindowsThenPathElsewhere) {
#ifdef _WIN32
    // The PATH is not searched where the tools carry ".exe" names.
    const std::vector<fs::path> expected{"/app", "/work"};
    const std::vector<fs::path> no_path = expected;
#else
    // Never the working folder, nor the PATH entries that stand for it (empty, ".", relative).
    const std::vector<fs::path> expected{"/app", "/usr/local/bin", "/opt/ff mpeg/bin", "/usr/bin"};
    const std::vector<fs::path> no_path{"/app"};
#endif
    // Split at the colons, this PATH gives seven entries: three absolute ones, two empty ones
    // (from "::" and the trailing colon), "." and "bin". Only the absolute three survive, in order
    // and after "/app"; the space inside one of them does not split it.
    EXPECT_EQ(tool_search_dirs("/app", "/work", "/usr/local/bin::/opt/ff mpeg/bin:.:bin:/usr/bin:"),
              expected);
    EXPECT_EQ(tool_search_dirs("/app", "/work", ""), no_path);
}

TEST(FindToolIn, TakesTheFirstFolderThatHoldsARunnableTool) {
    struct Case {
        const char* name;
        // Folders left out of the layout are never created but are still searched, so most cases
        // also cover missing folders.
        std::map<std::string, std::string> layout;  // folder -> what sits there as "ffmpeg"
        std::string found_in;                       // empty: nothing found
        bool needs_exec_bits = false;
    };
    const std::vector<Case> cases{
        {"every folder has it", {{"app", "tool"}, {"work", "tool"}, {"p1", "tool"}}, "app"},
        {"working folder before PATH", {{"work", "tool"}, {"p1", "tool"}, {"p2", "tool"}}, "work"},
        {"PATH in its order", {{"p1", "tool"}, {"p2", "tool"}}, "p1"},
        {"only the last PATH folder", {{"p2", "tool"}}, "p2"},
        {"a file that cannot run is passed over", {{"app", "plain"}, {"p2", "tool"}}, "p2", true},
        {"a folder of that name is passed over", {{"app", "folder"}, {"work", "tool"}}, "work"},
        {"nowhere", {{"app", "plain"}, {"work", "folder"}}, "", true},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        if (c.needs_exec_bits) continue;
#endif
        // A fresh root for each case keeps one layout's files from satisfying the next.
        test::TempDir root;
        for (const auto& [folder, kind] : c.layout) {
            const fs::path target = root / folder / "ffmpeg";
            if (kind == "folder")
                fs::create_directories(target);
            else
                make_tool(target, kind == "tool");
        }
        std::vector<fs::path> dirs;
        // The search order is spelled out here because the map sorts its keys and would put "p1"
        // before "work".
        for (const char* folder : {"app", "work", "p1", "p2"}) dirs.push_back(root / folder);

        const auto found = find_tool_in("ffmpeg", dirs);
        if (c.found_in.empty()) {
            EXPECT_FALSE(found.has_value()) << c.name;
        } else {
            // Stops the test before an empty optional is dereferenced below.
            ASSERT_TRUE(found.has_value()) << c.name;
            EXPECT_EQ(*found, root / c.found_in / "ffmpeg") << c.name;
        }
    }
}

TEST(FindToolIn, SkipsEmptyFoldersAndGivesAbsolutePaths) {
    test::TempDir root;
    make_tool(root / "bin" / "ffprobe");
    ProcessEnvironment environment(root.path(), "");
    const auto found = find_tool_in("ffprobe", {fs::path(), fs::path("bin")});
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->is_absolute());
    // Compares the files rather than their spelling, since the working folder may be reported with
    // symbolic links resolved.
    EXPECT_TRUE(fs::equivalent(*found, root / "bin" / "ffprobe"));
    // An empty name joined to a folder would denote the folder itself, so it must find nothing.
    EXPECT_FALSE(find_tool_in("", {root.path()}).has_value());
}

TEST(FindFfmpeg, WorkingFolderOnWindowsOnlyThenThePathElsewhere) {
    ASSERT_FALSE(fs::exists(app_dir() / FFMPEG_NAME)) << "the test expects no tool beside itself";
    ASSERT_FALSE(fs::exists(app_dir() / FFPROBE_NAME));

    test::TempDir root;
    // The ffmpeg name lies in both "work" and "p1", so the path returned shows which was searched
    // first. The ffprobe name lies only in "p2", so finding it proves the search goes on to the
    // second PATH entry.
    make_tool(root / "work" / FFMPEG_NAME);
    make_tool(root / "p1" / FFMPEG_NAME);
    make_tool(root / "p2" / FFPROBE_NAME);
    fs::create_directories(root / "empty");
#ifdef _WIN32
    const std::string path_env = (root / "p1").string() + ";" + (root / "p2").string();
#else
    const std::string path_env = (root / "p1").string() + ":" + (root / "p2").string();
#endif
    {
        ProcessEnvironment environment(root / "work", path_env);
#ifdef _WIN32
        EXPECT_EQ(find_ffmpeg(), root / "work" / FFMPEG_NAME);
        EXPECT_FALSE(find_ffprobe().has_value()) << "only the program and working folders count";
#else
        // A program lying in the working folder (a download folder, say) is not run.
        EXPECT_EQ(find_ffmpeg(), root / "p1" / FFMPEG_NAME);
        EXPECT_EQ(find_ffprobe(), root / "p2" / FFPROBE_NAME);
#endif
    }
    {
        // Nor through a PATH entry that means the working folder.
        ProcessEnvironment environment(root / "work", ".:" + (root / "p2").string() + "::work");
#ifndef _WIN32
        // This PATH omits "p1", and "p2" holds only the ffprobe name, so a hit could come only
        // from the working folder.
        EXPECT_FALSE(find_ffmpeg().has_value());
#endif
    }
    {
        ProcessEnvironment environment(root / "empty", (root / "empty").string());
        EXPECT_FALSE(find_ffmpeg().has_value());
        EXPECT_FALSE(find_ffprobe().has_value());
    }
}

TEST(PathText, Utf8TextAndPathsConvertBothWays) {
    // The samples mix plain ASCII with two-, three- and four-byte sequences, a folder separator
    // and empty text.
    const std::vector<std::string> texts{
        "clip.mp4",
        "Vid\xC3\xA9o \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC.mp4",
        "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE/\xF0\x9F\x8E\xAC take 1.mov",
        "",
    };
    for (const std::string& text : texts) {
        const fs::path path = path_from_utf8(text);
        EXPECT_EQ(utf8_from_path(path), text);
    }
    EXPECT_EQ(path_from_utf8("a/b\xC3\xA9.txt").filename(), path_from_utf8("b\xC3\xA9.txt"));

    // A file made through the converted path is listed under the same UTF-8 name.
    test::TempDir dir;
    const std::string name = "\xE6\x9D\xB1\xE4\xBA\xAC \xC3\xA9t\xC3\xA9.txt";
    test::write_file(dir.path() / path_from_utf8(name), "x");
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        listed.push_back(utf8_from_path(entry.path().filename()));
    // Comparing the whole list also shows that exactly one entry was made.
    EXPECT_EQ(listed, std::vector<std::string>{name});
}

}  // namespace
}  // namespace vidrane
