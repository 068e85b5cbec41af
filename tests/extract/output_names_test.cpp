/*
 * Tests the text that names output files and the reading of typed times. A video's file name turns
 * into a base name by losing its extension, having forbidden characters replaced and blanks
 * trimmed, and being cut with a hash if it is too long. build_output_stem joins a base name with a
 * timecode, a frame number or both. parse_time_value goes the other way, from an entry to seconds
 * or an error text.
 */
#include "extract/output_names.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vidrane {
namespace {

struct BaseNameCase {
    std::string file_name;
    std::string expected;
};

// The order of the steps shows in " * .mp4": the stem " * " becomes " _ " and is then trimmed to
// "_". The stem of ".mp4" is empty here, so it ends as "untitled"; std::filesystem's stem() would
// return ".mp4" instead.
TEST(BaseName, StemThenForbiddenCharactersThenTrim) {
    const std::vector<BaseNameCase> cases = {
        {"Interview: take 2?.mov", "Interview_ take 2_"},
        {"???.mp4", "___"},
        {"   .mp4", "untitled"},
        {".mp4", "untitled"},
        {"take.final.mp4", "take.final"},
        {"  a.mp4", "a"},
        {"a<b>c:d\"e|f?g*h.mp4", "a_b_c_d_e_f_g_h"},
        {" * .mp4", "_"},
        {"50% off [v2].mkv", "50% off [v2]"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.mp4", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
        {"tab\x01ctrl.mp4", "tab\x01ctrl"},
        {"noextension", "noextension"},
    };
    for (const BaseNameCase& c : cases) {
        SCOPED_TRACE(c.file_name);
        EXPECT_EQ(sanitize_folder_name(file_stem_text(c.file_name)), c.expected);
    }
}

TEST(BaseName, SlashesInsideTheNameAreReplaced) {
    EXPECT_EQ(sanitize_folder_name("a/b\\c"), "a_b_c");
    EXPECT_EQ(sanitize_folder_name(""), "untitled");
    EXPECT_EQ(sanitize_folder_name("\t\n "), "untitled");
}

struct TimecodeCase {
    double seconds;
    std::string display;
    std::string filename;
};

TEST(BaseName, TooLongNamesAreShortenedDistinctly) {
    const std::string long_name(230, 'a');
    const std::string long_other = std::string(229, 'a') + "b";
    // "é" is two bytes; placed across the cut at byte 191 it must not be split.
    const std::string accented = std::string(190, 'x') + "\xC3\xA9" + std::string(40, 'y');
    // Two blanks and a dot fill offsets 188 to 190, right before the cut, and are dropped too.
    const std::string blanks_at_cut = std::string(188, 'k') + "  ." + std::string(40, 'z');
    struct Case {
        std::string name;
        std::string expected_start;  // the part kept before "~{hash}"; the whole name when unchanged
        bool shortened;
    };
    const std::vector<Case> cases = {
        {"clip", "clip", false},
        {std::string(MAX_BASE_NAME_BYTES, 'c'), std::string(MAX_BASE_NAME_BYTES, 'c'), false},
        {std::string(MAX_BASE_NAME_BYTES + 1, 'c'), std::string(191, 'c'), true},
        {long_name, std::string(191, 'a'), true},
        {accented, std::string(190, 'x'), true},
        {blanks_at_cut, std::string(188, 'k'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name.size() << " bytes");
        const std::string fitted = fit_base_name(c.name);
        EXPECT_LE(fitted.size(), MAX_BASE_NAME_BYTES);
        if (!c.shortened) {
            EXPECT_EQ(fitted, c.name);
            continue;
        }
        // The nine added bytes are '~' and eight hex digits, so the longest kept part, 191, gives
        // 200. This is an assert because the substr and index below rely on the length.
        ASSERT_EQ(fitted.size(), c.expected_start.size() + 9);
        EXPECT_EQ(fitted.substr(0, c.expected_start.size()), c.expected_start);
        EXPECT_EQ(fitted[c.expected_start.size()], '~');
        for (const char digit : fitted.substr(c.expected_start.size() + 1))
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(digit))) << fitted;
        EXPECT_EQ(fit_base_name(c.name), fitted) << "the same in every run";
    }
    // Names that differ only past the cut stay apart.
    EXPECT_NE(fit_base_name(long_name), fit_base_name(long_other));
    // The hash covers the whole name, including what was cut off, so a suffix added to a long name
    // still makes a different result.
    EXPECT_NE(fit_base_name(long_name), fit_base_name(long_name + " (2)"));
}

// Rounding to milliseconds carries into the higher fields, so 59.9996 gives 00:01:00.000 and not
// 60 seconds. Exact halves go to the even digit: 62.5 ms gives 062, 187.5 ms gives 188. Hours grow
// past two digits instead of wrapping, and negative input reads as zero.
TEST(Timecodes, DisplayAndFilenameForms) {
    const std::vector<TimecodeCase> cases = {
        {3725.5, "01:02:05.500", "01-02-05-500"},
        {0.0, "00:00:00.000", "00-00-00-000"},
        {-0.0, "00:00:00.000", "00-00-00-000"},
        {-1.0, "00:00:00.000", "00-00-00-000"},
        {-3725.5, "00:00:00.000", "00-00-00-000"},
        {90.125, "00:01:30.125", "00-01-30-125"},
        {59.9994, "00:00:59.999", "00-00-59-999"},
        {59.9996, "00:01:00.000", "00-01-00-000"},
        {3599.9996, "01:00:00.000", "01-00-00-000"},
        {0.0625, "00:00:00.062", "00-00-00-062"},
        {0.1875, "00:00:00.188", "00-00-00-188"},
        {360000.0, "100:00:00.000", "100-00-00-000"},
        {5.5, "00:00:05.500", "00-00-05-500"},
        {65.0, "00:01:05.000", "00-01-05-000"},
        {0.001, "00:00:00.001", "00-00-00-001"},
        {86399.9999, "24:00:00.000", "24-00-00-000"},
        {3600.0 * 99 + 59 * 60 + 59.9996, "100:00:00.000", "100-00-00-000"},
    };
    for (const TimecodeCase& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(seconds_to_hhmmss(c.seconds), c.display);
        EXPECT_EQ(seconds_to_filename_tc(c.seconds), c.filename);
    }
}

TEST(Timecodes, DisplayRoundsTheStoredValueNotItsDecimalText) {
    // 1.0005 is stored a little below the half, 1.0015 a little above; 2.0625 is exact and
    // goes to the even digit.
    EXPECT_EQ(seconds_to_hhmmss(1.0005), "00:00:01.000");
    EXPECT_EQ(seconds_to_hhmmss(1.0015), "00:00:01.002");
    EXPECT_EQ(seconds_to_hhmmss(2.0625), "00:00:02.062");
}

TEST(Timecodes, NonFiniteValuesReadAsZero) {
    // NaN fails every ordered comparison, so a check such as value < 0 would let it through, and
    // positive infinity as well.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double value : values) {
        EXPECT_EQ(seconds_to_hhmmss(value), "00:00:00.000");
        EXPECT_EQ(seconds_to_filename_tc(value), "00-00-00-000");
    }
}

TEST(Timecodes, ValuesJustBelowAWholeHourCarryInsteadOfGoingNegative) {
    // The largest doubles below whole hours and minutes, where x / 3600 may round up.
    for (double boundary : {3600.0, 7200.0, 36000.0, 360000.0, 60.0, 120.0}) {
        // The closest double below 3600 is about 4.5e-13 s less and rounds to the same
        // millisecond, so both texts must agree. An hour count rounded up too early would leave a
        // negative remainder.
        const double below = std::nextafter(boundary, 0.0);
        SCOPED_TRACE(below);
        EXPECT_EQ(seconds_to_hhmmss(below), seconds_to_hhmmss(boundary));
        EXPECT_EQ(seconds_to_filename_tc(below), seconds_to_filename_tc(boundary));
    }
}

TEST(Timecodes, HugeValuesStillHaveTwoDigitSecondsWithMilliseconds) {
    // An Out point of 1e31 passes the entry checks; its display text must keep its shape.
    for (const double value : {1e16, 1e20, 1e31, 1.7e308}) {
        SCOPED_TRACE(value);
        const std::string text = seconds_to_hhmmss(value);
        // Only the shape is checked: two digits, a dot and three more characters make six. A first
        // digit of at most 5 keeps the seconds below 60.
        const std::string seconds = text.substr(text.rfind(':') + 1);
        ASSERT_EQ(seconds.size(), 6u) << text;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(seconds[0])) && seconds[0] <= '5') << text;
        EXPECT_EQ(seconds[2], '.') << text;
    }
}

// The minus sign takes one of the six places, so -5 is padded to "-00005". Longer numbers are
// written in full.
TEST(FrameNumberString, AtLeastSixDigitsSignCountsTowardWidth) {
    const std::vector<std::pair<long long, std::string>> cases = {
        {1625, "f001625"}, {0, "f000000"},  {999999, "f999999"},   {1234567, "f1234567"},
        {1, "f000001"},    {-5, "f-00005"}, {-123456, "f-123456"}, {-1234567, "f-1234567"},
    };
    for (const auto& [number, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(frame_number_string(number), expected);
    }
    EXPECT_EQ(frame_number_string(42, 3), "f042");
    EXPECT_EQ(frame_number_string(42, 0), "f42");
    // The magnitude of the smallest long long does not fit in a long long, so negating the number
    // before printing it would overflow.
    EXPECT_EQ(frame_number_string(std::numeric_limits<long long>::min()), "f-9223372036854775808");
}

struct TimeEntryCase {
    std::string entry;
    std::optional<double> seconds;
};

// Fields are weighted by 60 and summed with no limit of 59: 1:75:00 is 3600 + 4500 = 8100. A sign
// belongs to its own field, so -1:30 is -60 + 30 = -30. A blank entry is accepted without a value,
// which is not the same as 0.
TEST(ParseTimeValue, AcceptedEntries) {
    const std::vector<TimeEntryCase> cases = {
        {"90", 90.0},         {"1,5", 1.5},          {"01:02:05.5", 3725.5}, {"1:30", 90.0},
        {"1:75:00", 8100.0},  {"0:90", 90.0},        {"1e3", 1000.0},        {"-1:30", -30.0},
        {"  12.25  ", 12.25}, {"1: 30", 90.0},       {"+1:-30", 30.0},       {".5:.5", 30.5},
        {"", std::nullopt},   {"   ", std::nullopt}, {"\t\n", std::nullopt},
    };
    for (const TimeEntryCase& c : cases) {
        SCOPED_TRACE("entry: [" + c.entry + "]");
        const TimeValue value = parse_time_value(c.entry);
        EXPECT_TRUE(value.ok);
        EXPECT_EQ(value.error, "");
        EXPECT_EQ(value.seconds, c.seconds);
    }
}

// A decimal comma is refused once the entry has a colon, though 1,5 alone is accepted. Overflow
// counts after weighting too: 1e307 is a finite double, but 1e307:0 means 1e307 * 60, which is
// not.
TEST(ParseTimeValue, RefusedEntriesNameTheTrimmedText) {
    const std::vector<std::string> entries = {
        "01:02:05,5",
        "1,000.5",
        "1:2:3:4",
        "1:",
        ":30",
        "abc",
        "  abc  ",
        "1::2",
        "inf",
        "nan",
        "1_000",
        "1,5,5",
        "1:2,5",
        ":",
        "1:2:",
        "0x10",
        // Overflowing values, alone or as the sum of the fields.
        "1e309",
        "1,8e308",
        "1e308:0:0",
        "1e307:0",
        "0:1e309",
        std::string(400, '9'),
    };
    for (const std::string& entry : entries) {
        SCOPED_TRACE("entry: [" + entry + "]");
        const TimeValue value = parse_time_value(entry);
        EXPECT_FALSE(value.ok);
        EXPECT_FALSE(value.seconds.has_value());
        // One entry has outer blanks, so its trimmed form is written by hand; another such entry
        // would need the same.
        const std::string trimmed = entry == "  abc  " ? "abc" : entry;
        EXPECT_EQ(value.error, "Invalid time value: " + trimmed);
    }
}

struct StemCase {
    std::string base_name;
    std::optional<double> time;
    std::optional<long long> frame;
    bool timecode_names;
    bool frame_number_names;
    std::string expected;
};

// With both switches off the name still gets a frame number, or 1 if that is unknown, even when
// the time is known. A wanted timecode without a time falls back to the frame number. Frame 0 is a
// real number and gives f000000, not the fallback.
TEST(BuildOutputStem, NameSwitchesAndFallbacks) {
    const std::vector<StemCase> cases = {
        {"clip", 65.0, 1625, true, true, "clip_00-01-05-000_f001625"},
        {"clip", 65.0, 1625, true, false, "clip_00-01-05-000"},
        {"clip", 65.0, 1625, false, true, "clip_f001625"},
        {"clip", 65.0, 1625, false, false, "clip_f001625"},
        {"clip", 65.0, std::nullopt, false, false, "clip_f000001"},
        {"clip", 65.0, 0, false, false, "clip_f000000"},
        {"clip", std::nullopt, 1625, true, false, "clip_f001625"},
        {"clip", std::nullopt, std::nullopt, true, true, "clip_f000001"},
        {"clip", 65.0, std::nullopt, true, true, "clip_00-01-05-000"},
        // Only numbers asked for, but this frame's is unknown: its time, never a made-up number.
        {"clip", 65.0, std::nullopt, false, true, "clip_00-01-05-000"},
        {"Interview_ take 2_", 65.0, 1625, true, false, "Interview_ take 2__00-01-05-000"},
    };
    for (const StemCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(build_output_stem(c.base_name, c.time, c.frame, c.timecode_names, c.frame_number_names),
                  c.expected);
    }
}

}  // namespace
}  // namespace vidrane
