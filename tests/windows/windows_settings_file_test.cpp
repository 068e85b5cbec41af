// The settings file as Windows writes it: CRLF line breaks, a folder whose name the ANSI code
// page cannot spell, and a file that another program holds open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/path_text.h"
#include "common/settings.h"
#include "common/settings_file.h"
#include "support/temp_dir.h"
#include "windows_test_support.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;

// Checks that settings survive being saved and loaded on Windows, and what becomes of a file that
// cannot be replaced. The settings changed here are taken as a snapshot, saved in a temporary
// folder, examined as raw bytes and loaded into a fresh Settings. The tests create the folder
// themselves, because settings_file_in only builds the path. Files written by hand stand in for
// the output of other editors.
void edit(Settings& settings) {
    settings.set_text("output_format", "png");
    settings.set_flag("use_gpu", false);
    settings.set_flag("global_output", true);
    settings.set_text("global_output_path", "D:\\Vid\xC3\xA9os\\\xE6\x97\xA5\xE6\x9C\xAC\\out");
    settings.set_text("in_time", "00:01:02.5");
}

SettingList edited_settings() {
    Settings settings;
    edit(settings);
    return settings.snapshot();
}

fs::path settings_file_in(const test::TempDir& dir) {
    return dir.path() / path_from_utf8(test::NON_ASCII_FOLDER) / SETTINGS_FILE;
}

TEST(WindowsSettingsFile, WrittenWithCrlfAndReadBackIdentical) {
    const test::TempDir dir;
    const fs::path file = settings_file_in(dir);
    fs::create_directories(file.parent_path());
    const SettingList original = edited_settings();

    EXPECT_EQ(settings_line_break(), "\r\n");
    save_settings_to(file, original);
    ASSERT_TRUE(fs::exists(file)) << "the wide file name was not written";
    const std::string bytes = test::read_file(file);

    // 25 lines: the braces and the 23 settings; no line break after the closing brace.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 24);
    // With 24 of each, and the loop below finding a carriage return before every line feed, no
    // carriage return can stand alone.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 24);
    for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && bytes[at - 1] == '\r') << "bare line feed at byte " << at;
    EXPECT_TRUE(bytes.starts_with("{\r\n  \"extract_mode\": \"interval\",\r\n  \"scene_threshold\""))
        << bytes;
    EXPECT_TRUE(bytes.ends_with(",\r\n  \"out_time\": \"\"\r\n}")) << bytes;
    EXPECT_NE(
        bytes.find("\r\n  \"global_output_path\": \"D:\\\\Vid\\u00e9os\\\\\\u65e5\\u672c\\\\out\",\r\n"),
        std::string::npos)
        << bytes;
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the comparison.
    EXPECT_TRUE(
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

    Settings reloaded;
    reloaded.fill_from_saved(load_settings_from(file));
    EXPECT_EQ(reloaded.snapshot(), original);
}

TEST(WindowsSettingsFile, CrlfFileFromAnotherEditorLoads) {
    const test::TempDir dir;
    const fs::path file = settings_file_in(dir);
    fs::create_directories(file.parent_path());
    test::write_file(
        file, "{\r\n\t\"output_format\": \"exr\",\r\n\t\"interval\": 2.5,\r\n\t\"use_gpu\": 0\r\n}\r\n");

    Settings settings;
    settings.fill_from_saved(load_settings_from(file));
    EXPECT_EQ(settings.text("output_format"), "exr");
    // A JSON number is read back as text, 2.5 giving "2.5"; in the next check the number 0 serves
    // as a false flag.
    EXPECT_EQ(settings.text("interval"), "2.5");
    EXPECT_FALSE(settings.flag("use_gpu"));
    EXPECT_EQ(settings.text("extract_mode"), "interval") << "the keys not in the file keep their defaults";
}

TEST(WindowsSettingsFile, NotepadFileLoadsAndIsReplacedWholeWithoutATemporaryFileLeft) {
    const test::TempDir dir;
    const fs::path file = settings_file_in(dir);
    fs::create_directories(file.parent_path());
    // Notepad's UTF-8 starts with a byte-order mark.
    test::write_file(file, "\xEF\xBB\xBF{\r\n  \"output_format\": \"exr\"\r\n}");
    Settings settings;
    settings.fill_from_saved(load_settings_from(file));
    EXPECT_EQ(settings.text("output_format"), "exr") << "the user's settings, not the defaults";

    save_settings_to(file, settings.snapshot());
    // Comparing the whole contents also shows that neither the byte-order mark nor old text
    // remains.
    EXPECT_EQ(test::read_file(file), serialize_settings(settings.snapshot(), "\r\n"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left";

    // A file marked read-only keeps what it holds.
    const std::string kept = test::read_file(file);
    // Windows marks the file read-only once no write bit is left, so all three are removed.
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // These settings say "png" where the file says "exr", so a write that got through would change
    // the bytes.
    save_settings_to(file, edited_settings());
    EXPECT_EQ(test::read_file(file), kept);
    // Write permission comes back before dir is destroyed, as a read-only file can block deletion
    // on Windows.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

TEST(WindowsSettingsFile, FileHeldOpenByAnotherProgramIsReadButNotReplaced) {
    const test::TempDir dir;
    const fs::path file = settings_file_in(dir);
    fs::create_directories(file.parent_path());
    const std::string earlier = "{\r\n  \"output_format\": \"dpx\"\r\n}";
    test::write_file(file, earlier);

    // Declared after dir, so the handle is closed before the temporary folder is destroyed.
    const test::HeldFile held(file);  // shares reading only
    // If the open had failed, nothing would block the replacement and the checks below would prove
    // nothing.
    ASSERT_TRUE(held.held());
    EXPECT_NO_THROW(save_settings_to(file, edited_settings()));
    EXPECT_EQ(test::read_file(file), earlier) << "the writer had no right to the file";

    Settings settings;
    settings.fill_from_saved(load_settings_from(file));
    EXPECT_EQ(settings.text("output_format"), "dpx");
}

}  // namespace
}  // namespace vidrane
