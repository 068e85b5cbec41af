/*
 * Checks how settings travel between a Settings object and its JSON file, byte for byte on the way
 * out and case by case on the way in. snapshot() gives an ordered list, serialize_settings() turns
 * it into text and save_settings_to() puts that text on disk; load_settings_from() returns a JSON
 * object that fill_from_saved() applies to a Settings. Loading answers an unusable file with an
 * empty object and saving swallows its failures, while read_settings_file() also puts the reason
 * into words. Tests that write files do so in a TempDir of their own.
 */
#include "common/settings_file.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "support/temp_dir.h"

namespace vidrane {
namespace {

using nlohmann::ordered_json;
using test::read_file;
using test::TempDir;
using test::write_file;

// Replaces each occurrence of from, which must not be empty: an empty text is found at every
// position, so the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text. Turning "\n" into "\r\n" at position 5 goes on
    // at 7; resuming at 5 would find the same "\n" again without end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Belongs together with AWKWARD_FILE_TEXT: these four settings leave their defaults, the others
// appear there with their default values, so a new default changes that text too.
void set_awkward_texts(Settings& settings) {
    settings.set_flag("use_gpu", false);
    settings.set_text("interval", "2.5");
    // Accented letters, an emoji beyond U+FFFF, and a slash that stays as it is.
    settings.set_text("global_output_path", "C:/Users/Zo\u00eb/Vid\u00e9os/\U0001F600 clips");
    // Covers the quote, the backslash, the controls with a short JSON escape and some without one.
    // A hex escape takes in every hex digit that follows; "~" is none, so \x7f ends where it
    // should.
    settings.set_text("in_time", "a\"b\\c\b\f\n\r\t\x01\x1f\x7f~");
}

// A raw string, so each backslash is a character of the file. What lies outside printable ASCII is
// written as an escape, and a character beyond U+FFFF as a surrogate pair: U+1F600 minus 0x10000
// is 0xF600, whose upper and lower ten bits give d83d and de00. The slash is not escaped, and no
// line break follows the closing brace.
const char* const AWKWARD_FILE_TEXT = R"({
  "extract_mode": "interval",
  "scene_threshold": "high",
  "interval": "2.5",
  "quality_percent": "92",
  "output_format": "jpg",
  "use_gpu": false,
  "timecode_names": true,
  "frame_number_names": false,
  "global_output": false,
  "global_output_path": "C:/Users/Zo\u00eb/Vid\u00e9os/\ud83d\ude00 clips",
  "bypass_existing": false,
  "generate_contact_sheet": false,
  "contact_sheet_pdf": false,
  "contact_sheet_timecode": true,
  "contact_sheet_caption": false,
  "contact_sheet_size": "medium",
  "contact_sheet_custom_width": "2400",
  "generate_review_video": false,
  "review_video_width": "1280",
  "review_video_fps": "8",
  "review_video_crop_mode": "center",
  "in_time": "a\"b\\c\b\f\n\r\t\u0001\u001f\u007f~",
  "out_time": ""
})";

TEST(SettingsFileText, ExactBytesForEitherLineBreak) {
    Settings settings;
    set_awkward_texts(settings);
    const SettingList values = settings.snapshot();
    EXPECT_EQ(serialize_settings(values, "\n"), AWKWARD_FILE_TEXT);
    // Replacing in the whole text is exact, because real line breaks occur only between members;
    // the one inside in_time is spelled as a backslash and an n.
    EXPECT_EQ(serialize_settings(values, "\r\n"), replace_all(AWKWARD_FILE_TEXT, "\n", "\r\n"));
}

TEST(SettingsFileText, BrokenUtf8AndEmptyList) {
    // 0xFF cannot occur in UTF-8 and 0xC3 lacks its second byte. Each becomes one U+FFFD, and the
    // characters beside it survive.
    const SettingList broken = {{"a", std::string("x\xFFy")}, {"b", std::string("\xC3")}, {"c", true}};
    EXPECT_EQ(serialize_settings(broken, "\n"),
              "{\n  \"a\": \"x\\ufffdy\",\n  \"b\": \"\\ufffd\",\n  \"c\": true\n}");
    EXPECT_EQ(serialize_settings({}, "\n"), "{}");
}

TEST(SettingsFile, SavedFileIsTheTextAndReadsBackIdentical) {
    TempDir dir;
    const auto file = dir / "vidrane_settings.json";
    Settings original;
    set_awkward_texts(original);
    save_settings_to(file, original.snapshot());
    // The expected text asks settings_line_break() for the break, so it follows the one used for
    // saving.
    EXPECT_EQ(read_file(file), serialize_settings(original.snapshot(), settings_line_break()));

    Settings reloaded;
    reloaded.fill_from_saved(load_settings_from(file));
    EXPECT_EQ(reloaded.snapshot(), original.snapshot());

    // Rewritten in place: a shorter content leaves nothing of the longer one behind.
    save_settings_to(file, {{"interval", std::string("1")}});
    // Saving writes just the list it is given, here a single key. The full set of keys comes from
    // snapshot(), not from the save.
    EXPECT_EQ(read_file(file), serialize_settings({{"interval", std::string("1")}}, settings_line_break()));
}

TEST(SettingsFile, LoadGivesTheObjectOrNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // no value: no file at all
        const char* expected;              // JSON of the result
    };
    // One bad spot discards the whole file, sound members included: the row with 1e400 also loses
    // its use_gpu. In the UTF-8 rows, C0 AF and E0 80 AF spell a slash in too many bytes, ED A0 80
    // would be the surrogate U+D800, F4 90 80 80 would be U+110000, and E2 82 lacks its third
    // byte.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "{}"},
        {"empty file", std::string(""), "{}"},
        {"array", std::string(R"([{"interval": "7"}])"), "{}"},
        {"string", std::string(R"("interval")"), "{}"},
        {"number", std::string("7"), "{}"},
        {"invalid json", std::string(R"({"interval": "7",})"), "{}"},
        {"trailing garbage", std::string(R"({"interval": "7"} x)"), "{}"},
        {"comment", std::string("{\"interval\": \"7\"} // note"), "{}"},
        {"NaN word", std::string(R"({"interval": NaN})"), "{}"},
        {"number beyond the double range", std::string(R"({"interval": 1e400, "use_gpu": false})"), "{}"},
        // Notepad writes one; the settings are still the user's.
        {"byte-order mark", std::string("\xEF\xBB\xBF{\"interval\": \"7\"}"), R"({"interval": "7"})"},
        {"byte-order mark alone", std::string("\xEF\xBB\xBF"), "{}"},
        {"invalid utf-8 byte", std::string("{\"interval\": \"7\xFF\"}"), "{}"},
        {"overlong slash", std::string("{\"interval\": \"\xC0\xAF\"}"), "{}"},
        {"overlong three bytes", std::string("{\"interval\": \"\xE0\x80\xAF\"}"), "{}"},
        {"surrogate", std::string("{\"interval\": \"\xED\xA0\x80\"}"), "{}"},
        {"above U+10FFFF", std::string("{\"interval\": \"\xF4\x90\x80\x80\"}"), "{}"},
        {"cut sequence", std::string("{\"interval\": \"\xE2\x82\"}"), "{}"},
        {"invalid byte outside strings", std::string("{\"interval\": \"7\"}\xFF"), "{}"},
        {"only output_format", std::string(R"({"output_format": "png"})"), R"({"output_format": "png"})"},
        {"raw utf-8 and escapes",
         std::string("{\"global_output_path\": \"D:/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \\u00e9\"}"),
         "{\"global_output_path\": \"D:/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xC3\xA9\"}"},
        {"repeated key keeps the last", std::string(R"({"interval": "1", "interval": "2"})"),
         R"({"interval": "2"})"},
        {"nested values", std::string(R"({"a": {"b": [1, {"c": null}]}, "d": []})"),
         R"({"a": {"b": [1, {"c": null}]}, "d": []})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that "missing" cannot find the file of another row.
        TempDir dir;
        const auto file = dir / "vidrane_settings.json";
        if (c.bytes) write_file(file, *c.bytes);
        // Both sides are parsed JSON, so spacing and the choice between an escape and raw UTF-8 do
        // not count.
        EXPECT_EQ(load_settings_from(file), ordered_json::parse(c.expected));
    }
}

TEST(SettingsFile, ReadingNamesWhyAFileCannotBeUsed) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // no value: no file at all
        std::string error;
    };
    // The byte in the message counts from 1: in {"interval": "7",} the brace after the comma is
    // the 18th byte, and an empty file already fails at byte 1. The encoding is reported ahead of
    // the syntax, as the garbage row shows; its length is passed because the text would otherwise
    // end at the first zero byte.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "no such file"},
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\x00\x00\xff\xfe", 12), "it is not UTF-8 text"},
        {"invalid json", std::string(R"({"interval": "7",})"), "it is not valid JSON (at byte 18)"},
        {"empty", std::string(""), "it is not valid JSON (at byte 1)"},
        {"array", std::string(R"(["interval"])"), "it does not hold a JSON object"},
        {"object", std::string(R"({"interval": "7"})"), ""},
        {"object after a byte-order mark", std::string("\xEF\xBB\xBF{}"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "my settings.json";
        if (c.bytes) write_file(file, *c.bytes);
        const SettingsFileRead read = read_settings_file(file);
        EXPECT_EQ(read.error, c.error);
        // An empty error means success. substr() then drops a byte-order mark by starting at the
        // brace, which both such rows have; with an error, members is an empty object, not null.
        EXPECT_EQ(read.members, c.error.empty() ? ordered_json::parse(c.bytes->substr(c.bytes->find('{')))
                                                : ordered_json::object());
    }
    TempDir dir;
    EXPECT_EQ(read_settings_file(dir.path()).error, "it is a folder");
}

TEST(SettingsFile, SavingReplacesTheFileWholeOrNotAtAll) {
    TempDir dir;
    const auto file = dir / "vidrane_settings.json";
    const std::string earlier = "{\n  \"output_format\": \"dpx\"\n}";
    write_file(file, earlier);
    Settings settings;
    settings.set_text("output_format", "png");

    // The temporary file cannot be made (a folder holds its name): the earlier file stays whole.
    const auto part = dir / ("vidrane_settings.json." + std::to_string(::getpid()) + ".tmp");
    // The folder takes the very name the save uses: target name, process id, ".tmp". If the save
    // named its temporary file differently, it would succeed here and the comparison with the
    // earlier text would fail.
    std::filesystem::create_directory(part);
    save_settings_to(file, settings.snapshot());
    EXPECT_EQ(read_file(file), earlier);
    // Must go before the next save, which needs the same name.
    std::filesystem::remove(part);

    save_settings_to(file, settings.snapshot());
    EXPECT_EQ(read_file(file), serialize_settings(settings.snapshot(), settings_line_break()));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Compares the full folder listing, so a leftover under any name would show.
    EXPECT_EQ(names, std::vector<std::string>{"vidrane_settings.json"}) << "no temporary file is left";

    // A byte-order mark from an editor is read past, and the next save writes none.
    write_file(file, "\xEF\xBB\xBF{\"output_format\": \"exr\"}");
    Settings loaded;
    loaded.fill_from_saved(load_settings_from(file));
    EXPECT_EQ(loaded.text("output_format"), "exr");
    save_settings_to(file, loaded.snapshot());
    // rfind() with position 0 can match only at the start, which makes this a prefix test: the
    // first byte is the brace, not a mark.
    EXPECT_EQ(read_file(file).rfind("{\n  \"extract_mode\"", 0), 0u);
}

TEST(SettingsFile, AFolderInPlaceOfTheFileLoadsNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "vidrane_settings.json");
    EXPECT_EQ(load_settings_from(dir / "vidrane_settings.json"), ordered_json::object());
}

TEST(SettingsFile, NumbersKeepTheirDigitsFromTheFile) {
    TempDir dir;
    const auto file = dir / "vidrane_settings.json";
    write_file(file, R"({
  "interval": 123456789012345678901234567890,
  "quality_percent": -99999999999999999999,
  "use_gpu": 18446744073709551616,
  "contact_sheet_custom_width": -1.0e-7,
  "review_video_width": 1.5e300,
  "review_video_fps": 2.5
})");
    Settings settings;
    settings.fill_from_saved(load_settings_from(file));
    // Integers too large for 64 bits keep their digits; passing through a double would give
    // 1.2345678901234568e+29.
    EXPECT_EQ(settings.text("interval"), "123456789012345678901234567890");
    EXPECT_EQ(settings.text("quality_percent"), "-99999999999999999999");
    // The number is 2^64, one more than an unsigned 64-bit integer holds. For a flag it only
    // matters that it is not zero.
    EXPECT_TRUE(settings.flag("use_gpu"));
    // Fractions and exponents do not keep their spelling: -1.0e-7 becomes the shortest text for
    // the double, with a signed exponent of at least two digits.
    EXPECT_EQ(settings.text("contact_sheet_custom_width"), "-1e-07");
    EXPECT_EQ(settings.text("review_video_width"), "1.5e+300");
    EXPECT_EQ(settings.text("review_video_fps"), "2.5");
}

TEST(SettingsFile, NextSaveWritesAllKeysAndDropsUnknownOnes) {
    TempDir dir;
    const auto file = dir / "vidrane_settings.json";
    write_file(file, R"({"mystery": 1, "interval": 2.5, "use_gpu": 0, "output_format": "png"})");
    Settings settings;
    settings.fill_from_saved(load_settings_from(file));
    save_settings_to(file, settings.snapshot());

    const ordered_json saved = ordered_json::parse(read_file(file));
    ASSERT_EQ(saved.size(), 23u);
    EXPECT_FALSE(saved.contains("mystery"));
    EXPECT_EQ(saved.at("interval"), "2.5");  // a string now
    EXPECT_EQ(saved.at("use_gpu"), false);
    EXPECT_EQ(saved.at("output_format"), "png");
    EXPECT_EQ(saved.at("extract_mode"), "interval");
    std::size_t i = 0;
    // ordered_json keeps the order of the file, so the members can be walked in step with the
    // table. The size check above must come first, as it bounds the index.
    for (const auto& [key, value] : saved.items()) EXPECT_EQ(key, SETTING_SPECS[i++].key);
}

TEST(SettingsFile, WriteFailuresAreSwallowed) {
    TempDir dir;
    const SettingList values = Settings().snapshot();
    // Saving does not create missing parent folders.
    const auto in_missing_folder = dir / "no-such-folder" / "vidrane_settings.json";
    EXPECT_NO_THROW(save_settings_to(in_missing_folder, values));
    EXPECT_FALSE(std::filesystem::exists(in_missing_folder));

    const auto folder_in_the_way = dir / "taken";
    // Here the target's own name is taken, not that of the temporary file, and the folder must
    // survive the attempt.
    std::filesystem::create_directory(folder_in_the_way);
    EXPECT_NO_THROW(save_settings_to(folder_in_the_way, values));
    EXPECT_TRUE(std::filesystem::is_directory(folder_in_the_way));
}

TEST(SettingsFile, LivesNextToTheExecutableWhateverTheWorkingFolder) {
    // The check below looks for this test's own binary in the folder, so renaming the test target
    // means changing the name here.
    const auto folder = app_dir();
    EXPECT_TRUE(folder.is_absolute());
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::exists(folder / "settings_file_test.exe"));
#else
    EXPECT_TRUE(std::filesystem::exists(folder / "settings_file_test"));
#endif
    EXPECT_EQ(settings_path(), folder / "vidrane_settings.json");

    TempDir elsewhere;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());
    // Stored now and compared after the working folder is restored. That folder belongs to the
    // whole process, and elsewhere should not be the current one when it is removed.
    const auto moved = app_dir();
    std::filesystem::current_path(previous);
    EXPECT_EQ(moved, folder);
}

}  // namespace
}  // namespace vidrane
