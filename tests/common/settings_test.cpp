/*
 * Checks the settings model: its table of 23 keys, typed reads and writes, filling from JSON,
 * change callbacks, and reading while another thread writes. SETTING_SPECS fixes the order and
 * kind that snapshots and named keys follow, so a new setting has to be added to the tables here
 * as well. A write must name a known key, match its kind and differ from the current value before
 * callbacks hear of it. The extraction mode has tests of its own, since its text is mapped to an
 * enum with a fallback for unknown words.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/extract_mode.h"

namespace vidrane {
namespace {

using nlohmann::ordered_json;

TEST(SettingSpecs, AllTwentyThreeInFileOrderWithTheirDefaults) {
    struct Expected {
        const char* key;
        SettingValue value;
    };
    // Texts are spelled as std::string so that the variant surely holds a text: a bare literal is
    // a pointer, and pointers also convert to bool.
    const std::vector<Expected> expected = {
        {"extract_mode", std::string("interval")},
        {"scene_threshold", std::string("high")},
        {"interval", std::string("5")},
        {"quality_percent", std::string("92")},
        {"output_format", std::string("jpg")},
        {"use_gpu", true},
        {"timecode_names", true},
        {"frame_number_names", false},
        {"global_output", false},
        {"global_output_path", std::string("")},
        {"bypass_existing", false},
        {"generate_contact_sheet", false},
        {"contact_sheet_pdf", false},
        {"contact_sheet_timecode", true},
        {"contact_sheet_caption", false},
        {"contact_sheet_size", std::string("medium")},
        {"contact_sheet_custom_width", std::string("2400")},
        {"generate_review_video", false},
        {"review_video_width", std::string("1280")},
        {"review_video_fps", std::string("8")},
        {"review_video_crop_mode", std::string("center")},
        {"in_time", std::string("")},
        {"out_time", std::string("")},
    };
    const Settings settings;
    const SettingList snapshot = settings.snapshot();
    // Stops the test on a different count, as the loop indexes both lists with the same i.
    ASSERT_EQ(snapshot.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(SETTING_SPECS[i].key, expected[i].key);
        EXPECT_EQ(snapshot[i].first, expected[i].key);
        EXPECT_EQ(snapshot[i].second, expected[i].value);
        // The expected kind is read off the type of the default, so the table needs no column for
        // it.
        const bool is_flag = std::holds_alternative<bool>(expected[i].value);
        EXPECT_EQ(SETTING_SPECS[i].kind, is_flag ? SettingKind::Boolean : SettingKind::Text);
        // Compares addresses: the lookup must return the table's own row, not an equal copy.
        EXPECT_EQ(find_setting_spec(expected[i].key), &SETTING_SPECS[i]);
    }
    EXPECT_EQ(find_setting_spec("no_such_setting"), nullptr);
}

TEST(SettingsFill, StoredValuesBecomeTextsAndTruths) {
    struct Case {
        const char* stored;  // JSON of the member's value
        const char* key;
        SettingValue expected;
    };
    // Truth depends on zero and emptiness, not on meaning: the texts "false" and "0" are not
    // empty, so they give true, as does [0]. For texts, -0 is an integer and loses its sign, 5e0
    // is a floating value and becomes "5.0", and 1E16 is written with an exponent. Null gives an
    // empty text and not the default, whereas an array or object leaves the default, such as "8"
    // for review_video_fps.
    const std::vector<Case> cases = {
        // Booleans by truthiness.
        {"0", "use_gpu", false},
        {"0.0", "use_gpu", false},
        {"-0.0", "use_gpu", false},
        {"2", "use_gpu", true},
        {"0.5", "use_gpu", true},
        {"\"false\"", "use_gpu", true},
        {"\"0\"", "use_gpu", true},
        {"\"\"", "use_gpu", false},
        {"null", "use_gpu", false},
        {"[]", "use_gpu", false},
        {"{}", "use_gpu", false},
        {"[0]", "use_gpu", true},
        {"{\"a\":false}", "use_gpu", true},
        {"false", "timecode_names", false},
        {"true", "frame_number_names", true},
        // Texts: strings unchanged, numbers as their decimal text.
        {"\"  2,5 s \"", "interval", std::string("  2,5 s ")},
        {"2.5", "interval", std::string("2.5")},
        {"1920", "review_video_width", std::string("1920")},
        {"-3", "interval", std::string("-3")},
        {"-0", "interval", std::string("0")},
        {"5.0", "interval", std::string("5.0")},
        {"5e0", "interval", std::string("5.0")},
        {"0.1", "interval", std::string("0.1")},
        {"1e-5", "interval", std::string("1e-05")},
        {"1E16", "interval", std::string("1e+16")},
        {"18446744073709551615", "contact_sheet_custom_width", std::string("18446744073709551615")},
        {"-9223372036854775808", "contact_sheet_custom_width", std::string("-9223372036854775808")},
        // Nulls for the five named keys, and the choices made for the other kinds.
        {"null", "extract_mode", std::string("")},
        {"null", "output_format", std::string("")},
        {"null", "global_output_path", std::string("")},
        {"null", "in_time", std::string("")},
        {"null", "out_time", std::string("")},
        {"null", "scene_threshold", std::string("")},
        {"true", "interval", std::string("true")},
        {"false", "quality_percent", std::string("false")},
        {"[1, 2]", "review_video_fps", std::string("8")},
        {"{\"x\": 1}", "contact_sheet_size", std::string("medium")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.stored);
        ordered_json saved = ordered_json::object();
        // Just this member is stored, so the value read back can come only from it or from the
        // default.
        saved[c.key] = ordered_json::parse(c.stored);
        Settings settings;
        settings.fill_from_saved(saved);
        // get() returns the variant, so the comparison covers the kind as well as the value: the
        // text "true" would not equal the flag true.
        EXPECT_EQ(settings.get(c.key), c.expected);
    }
}

TEST(SettingsFill, MissingKeysTakeDefaultsAndUnknownKeysAreIgnored) {
    Settings settings;
    // Changed beforehand to show that filling is no merge: interval is absent from the saved
    // object, so it goes back to "5" and does not stay "7".
    settings.set_text("interval", "7");
    settings.set_flag("global_output", true);
    const auto saved = ordered_json::parse(R"({"output_format": "png", "mystery": "x", "use_gpu": false})");
    settings.fill_from_saved(saved);

    const SettingList filled = settings.snapshot();
    // A new Settings supplies the defaults, so this test need not change when one of them does.
    const SettingList defaults = Settings().snapshot();
    ASSERT_EQ(filled.size(), 23u);
    for (std::size_t i = 0; i < filled.size(); ++i) {
        const std::string& key = filled[i].first;
        if (key == "output_format") {
            EXPECT_EQ(filled[i].second, SettingValue(std::string("png")));
        } else if (key == "use_gpu") {
            EXPECT_EQ(filled[i].second, SettingValue(false));
        } else {
            EXPECT_EQ(filled[i].second, defaults[i].second) << key;
        }
    }
    // The unknown member was not stored, and asking for it gives an empty text, the same answer as
    // for a key that never existed.
    EXPECT_EQ(settings.get("mystery"), SettingValue(std::string()));
}

TEST(SettingsFill, SomethingOtherThanAnObjectGivesDefaults) {
    // The second row holds a usable object inside an array. It is not searched for: its "9" must
    // not reach interval.
    for (const char* stored : {"[]", "[{\"interval\": \"9\"}]", "\"interval\"", "3", "null"}) {
        SCOPED_TRACE(stored);
        Settings settings;
        settings.fill_from_saved(ordered_json::parse(stored));
        EXPECT_EQ(settings.snapshot(), Settings().snapshot());
    }
}

TEST(SettingsModel, ReadsAndWritesKeepEachSettingsKind) {
    Settings settings;
    // Stored as typed, decimal comma included; set_text() does not interpret the number.
    settings.set_text("interval", "2,5");
    settings.set_flag("use_gpu", false);
    // By a key known only at run time: a value of the other kind, or an unknown key, changes
    // nothing. (With a typed key neither compiles.)
    settings.set("interval", SettingValue(true));
    settings.set("use_gpu", SettingValue(std::string("yes")));
    settings.set("no_such_setting", SettingValue(std::string("x")));

    // set() refuses the other kind and does not convert it, unlike fill_from_saved(), which turns
    // a stored true into the text "true" for interval.
    EXPECT_EQ(settings.text("interval"), "2,5");
    EXPECT_EQ(settings.text(keys::INTERVAL), "2,5");
    EXPECT_EQ(settings.get("interval"), SettingValue(std::string("2,5")));
    EXPECT_FALSE(settings.flag("use_gpu"));
    EXPECT_EQ(settings.get("use_gpu"), SettingValue(false));
    // An unknown key reads like a text setting that is empty, so a caller cannot tell the two
    // apart by the value.
    EXPECT_EQ(settings.get("no_such_setting"), SettingValue(std::string()));
    EXPECT_EQ(settings.snapshot().size(), 23u);
}

TEST(SettingKeys, EveryNamedKeyIsTheSettingOfItsKindInFileOrder) {
    struct Named {
        std::string_view name;
        SettingKind kind;
    };
    // Listed in the order of SETTING_SPECS, because the loop below pairs the two by index.
    const std::vector<Named> named = {
        {keys::EXTRACT_MODE.name(), SettingKind::Text},
        {keys::SCENE_THRESHOLD.name(), SettingKind::Text},
        {keys::INTERVAL.name(), SettingKind::Text},
        {keys::QUALITY_PERCENT.name(), SettingKind::Text},
        {keys::OUTPUT_FORMAT.name(), SettingKind::Text},
        {keys::USE_GPU.name(), SettingKind::Boolean},
        {keys::TIMECODE_NAMES.name(), SettingKind::Boolean},
        {keys::FRAME_NUMBER_NAMES.name(), SettingKind::Boolean},
        {keys::GLOBAL_OUTPUT.name(), SettingKind::Boolean},
        {keys::GLOBAL_OUTPUT_PATH.name(), SettingKind::Text},
        {keys::BYPASS_EXISTING.name(), SettingKind::Boolean},
        {keys::GENERATE_CONTACT_SHEET.name(), SettingKind::Boolean},
        {keys::CONTACT_SHEET_PDF.name(), SettingKind::Boolean},
        {keys::CONTACT_SHEET_TIMECODE.name(), SettingKind::Boolean},
        {keys::CONTACT_SHEET_CAPTION.name(), SettingKind::Boolean},
        {keys::CONTACT_SHEET_SIZE.name(), SettingKind::Text},
        {keys::CONTACT_SHEET_CUSTOM_WIDTH.name(), SettingKind::Text},
        {keys::GENERATE_REVIEW_VIDEO.name(), SettingKind::Boolean},
        {keys::REVIEW_VIDEO_WIDTH.name(), SettingKind::Text},
        {keys::REVIEW_VIDEO_FPS.name(), SettingKind::Text},
        {keys::REVIEW_VIDEO_CROP_MODE.name(), SettingKind::Text},
        {keys::IN_TIME.name(), SettingKind::Text},
        {keys::OUT_TIME.name(), SettingKind::Text},
    };
    // Catches a setting that was added to the table without a row here, and keeps the index in
    // range.
    ASSERT_EQ(named.size(), SETTING_SPECS.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
        EXPECT_EQ(named[i].name, SETTING_SPECS[i].key) << i;
        EXPECT_EQ(named[i].kind, SETTING_SPECS[i].kind) << named[i].name;
    }
    // The settings file keeps its key names.
    EXPECT_EQ(keys::EXTRACT_MODE.name(), "extract_mode");
    // Literal names add what the loop cannot show: a key renamed in both the constant and the
    // table would still match there, but values in files already saved under the old name would be
    // ignored.
    EXPECT_EQ(keys::CONTACT_SHEET_CUSTOM_WIDTH.name(), "contact_sheet_custom_width");
    EXPECT_EQ(keys::OUT_TIME.name(), "out_time");
}

TEST(ExtractModes, TheWordsAreTheDefaultAndTheTwoOthersInTheWindowsOrder) {
    EXPECT_EQ(read_extract_mode(Settings()), ExtractMode::interval);
    const std::span<const std::string_view> choices = setting_choices(keys::EXTRACT_MODE.name());
    // The expected list has its own pair of parentheses because the macro would otherwise split
    // its arguments at the commas inside the braces.
    EXPECT_EQ(std::vector<std::string_view>(choices.begin(), choices.end()),
              (std::vector<std::string_view>{"interval", "every frame no duplicates", "scene cut detector"}));
    // Looks each row up by its mode and expects the same word back, which would fail if two rows
    // shared a mode.
    for (const ExtractModeRow& row : EXTRACT_MODE_TABLE) EXPECT_EQ(extract_mode_row(row.mode).word, row.word);
}

// Each word runs its own mode; any other word, which only an edited settings file can hold,
// runs every-frame mode, as the window shows it.
TEST(ExtractModes, AWordOutsideTheTableReadsAsEveryFrame) {
    struct Case {
        const char* word;
        ExtractMode mode;
        // Tells a chosen every-frame mode from the fallback: read_extract_mode() gives every_frame
        // for both, but find_extract_mode() is empty for a word outside the table.
        bool known;
    };
    // Words match exactly, so a capital or a leading blank already leads to the fallback. The
    // empty word matters too: a null stored for extract_mode becomes "", which runs every_frame
    // and not the default, interval.
    const std::vector<Case> cases = {
        {"interval", ExtractMode::interval, true},
        {"every frame no duplicates", ExtractMode::every_frame, true},
        {"scene cut detector", ExtractMode::scene_cut, true},
        {"Interval", ExtractMode::every_frame, false},
        {"scene cut detecter", ExtractMode::every_frame, false},
        {" interval", ExtractMode::every_frame, false},
        {"", ExtractMode::every_frame, false},
    };
    for (const Case& c : cases) {
        Settings settings;
        // set_text() takes any word, listed or not, so the fallback has to happen on reading.
        settings.set_text(keys::EXTRACT_MODE, c.word);
        EXPECT_EQ(read_extract_mode(settings), c.mode) << c.word;
        EXPECT_EQ(find_extract_mode(c.word).has_value(), c.known) << c.word;
    }
}

TEST(SettingsModel, CallbacksRunOnlyOnRealChanges) {
    Settings settings;
    std::vector<std::string> seen;
    // The returned id is the handle for removing the callback later.
    const int id = settings.add_change_callback([&seen](const std::string& key) { seen.push_back(key); });

    settings.set_text("interval", "5");                       // already 5
    settings.set_text("interval", "10");                      // change
    settings.set_flag("use_gpu", true);                       // already true
    settings.set_flag("use_gpu", false);                      // change
    settings.set("interval", SettingValue(true));             // wrong kind
    settings.set("unknown", SettingValue(std::string("x")));  // unknown key
    // Six writes, two announcements. The list is read with no waiting, so callbacks must have run
    // before the setters returned.
    EXPECT_EQ(seen, (std::vector<std::string>{"interval", "use_gpu"}));

    settings.remove_change_callback(id);
    settings.set_text("interval", "11");
    // The value did change to "11", but the removed callback no longer hears of it.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(SettingsModel, CopiesTakeValuesButNotCallbacks) {
    Settings original;
    int original_calls = 0;
    original.add_change_callback([&original_calls](const std::string&) { ++original_calls; });
    original.set_text("interval", "3");
    ASSERT_EQ(original_calls, 1);

    // The copy takes the value "3" but not the callback: the write to the copy below leaves
    // original_calls at 1.
    Settings copy(original);
    EXPECT_EQ(copy.snapshot(), original.snapshot());
    copy.set_text("interval", "4");
    EXPECT_EQ(original.text("interval"), "3");
    EXPECT_EQ(original_calls, 1);

    Settings target;
    std::vector<std::string> seen;
    target.add_change_callback([&seen](const std::string& key) { seen.push_back(key); });
    // Assignment keeps the target's own callbacks and announces just the settings that differ. The
    // target has interval "5" and the copy "4", and all else is equal, so one key is reported.
    target = copy;
    EXPECT_EQ(target.snapshot(), copy.snapshot());
    EXPECT_EQ(seen, std::vector<std::string>{"interval"});
    // A further change is still heard, so the callback outlived the assignment.
    target.set_flag("use_gpu", false);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(SettingsModel, CallbackMaySetAnotherSettingAndAddCallbacks) {
    Settings settings;
    int added_calls = 0;
    // The callback calls back into the same Settings. That can finish only if the setter does not
    // hold a non-recursive lock while it announces.
    settings.add_change_callback([&](const std::string& key) {
        // Setting quality_percent below runs this callback again with that key; the test on the
        // key ends the recursion there.
        if (key == "output_format") {
            // Comes before the new callback is added. In the other order, the nested change of
            // quality_percent would be announced to it and added_calls would not stay 0.
            settings.set_text("quality_percent", "50");
            settings.add_change_callback([&added_calls](const std::string&) { ++added_calls; });
        }
    });
    settings.set_text("output_format", "png");
    EXPECT_EQ(settings.text("quality_percent"), "50");
    // Added while a change was being announced: it hears the changes after that one.
    EXPECT_EQ(added_calls, 0);
    // The first callback hears this change as well but skips it because of its key, so no second
    // counter is added.
    settings.set_text("interval", "3");
    EXPECT_EQ(added_calls, 1);
}

TEST(SettingsModel, ReaderAlwaysSeesAWholeOldOrNewValue) {
    Settings settings;
    // One value that needs the heap, one that fits in a small-string buffer.
    const std::string long_path = "C:/Very/Long/Folder/Name/" + std::string(400, 'x') + "/end";
    const std::string short_path = "D:/s";
    // Set before the reader starts, because the default is an empty text, which the reader would
    // count as a bad value.
    settings.set_text("global_output_path", short_path);

    std::atomic<bool> stop{false};
    std::atomic<long> bad_reads{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string value = settings.text("global_output_path");
            // The writer may come between the two reads, so value and whole can rightly differ.
            // Each is compared with the two allowed texts and not with the other.
            const SettingValue whole = settings.get("global_output_path");
            if (value != long_path && value != short_path) ++bad_reads;
            // Null would mean that the variant held a flag for a moment, which counts as a bad
            // read too.
            const auto* text = std::get_if<std::string>(&whole);
            if (text == nullptr || (*text != long_path && *text != short_path)) ++bad_reads;
            ++reads;
        }
    });
    // Starts with the long text and alternates, so each write is a real change: the value before i
    // = 0 is the short one, and i = 19999 ends on it again.
    for (int i = 0; i < 20000; ++i)
        settings.set_text("global_output_path", i % 2 == 0 ? long_path : short_path);
    while (reads.load() < 1000) std::this_thread::yield();
    // Comes only after 1000 rounds of the reader. Without that wait, a thread that starts late
    // might read hardly at all, and zero bad reads would mean little.
    stop = true;
    // The reader uses the locals by reference and may be in the middle of a round, so the count is
    // final only after the join.
    reader.join();
    EXPECT_EQ(bad_reads.load(), 0);
}

}  // namespace
}  // namespace vidrane
