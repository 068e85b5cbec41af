#include "app/start_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace vidrane {
namespace {

using Overrides = std::vector<std::pair<std::string, SettingValue>>;

// The defaults describe a start that may go ahead, so a row writing {} tests settings alone. Rows
// fill the fields by position: {true, false, 0} means ffmpeg present, ffprobe absent and an empty
// list.
struct Tools {
    bool ffmpeg = true;
    bool ffprobe = true;
    std::size_t videos = 1;
};

// Expected counterpart of Refusal. The text fields point at string literals, which live for the
// whole program, so copying rows around is harmless.
struct Refused {
    Refusal::Box box;
    const char* title;
    const char* message;
};

constexpr auto ERROR = Refusal::Box::Error;

struct Case {
    // Reaches the failure output through SCOPED_TRACE, which is how a failing row is told from its
    // neighbours.
    const char* name;
    Overrides settings;
    Tools tools;
    // The alternative held here decides which branch of the loop does the comparing, so a row
    // states either a refusal or arguments, never both.
    std::variant<BatchArguments, Refused> expected;
};

// Keys that are not listed stay as a new Settings object has them. The row "defaults pass" pins
// what that means for the result: interval 5.0 and quality 92.
void apply(Settings& settings, const Overrides& overrides) {
    for (const auto& [key, value] : overrides) settings.set(key, value);
}

// Turns a literal into a std::string before it becomes a SettingValue. A bare const char* can
// convert to bool under the language rules, so the explicit type keeps text values apart from the
// true and false ones.
std::string text(const char* value) { return value; }

// Times left out mean no limit on that side: arguments(5.0, 92, 10.0) has a start but no end. An
// empty interval is expected when the mode does not use one, and an empty quality when the format
// is png.
BatchArguments arguments(std::optional<double> interval, std::optional<int> quality,
                         std::optional<double> in_sec = std::nullopt,
                         std::optional<double> out_sec = std::nullopt) {
    return BatchArguments{interval, quality, in_sec, out_sec};
}

const Refused BAD_INTERVAL{ERROR, "Invalid interval", "Please enter a valid number greater than 0."};
const Refused BAD_QUALITY{ERROR, "Invalid JPG quality",
                          "Please enter a JPG quality value between 1 and 100."};

TEST(StartChecks, EachRefusalInItsTurnAndTheArgumentsOtherwise) {
    // A row that breaks two rules expects the message of the earlier check. The order this pins is
    // ffmpeg, ffprobe, empty list, name parts, interval, quality, times, then folder. For example,
    // interval "0" with quality "0" must report the interval. Accepted times arrive in seconds:
    // "1:30" gives 90.0, "00:01:00" gives 60.0 and "90,5" gives 90.5. Rejected time text is quoted
    // back without its surrounding blanks, so " abc " appears as abc. A new row that breaks
    // several rules has to expect the first of them.
    const std::vector<Case> cases = {
        {"defaults pass", {}, {}, arguments(5.0, 92)},
        {"ffmpeg missing and empty list",
         {},
         {false, false, 0},
         Refused{ERROR, "FFmpeg not found",
                 "Place ffmpeg.exe next to this script or next to the final EXE, then launch again."}},
        {"ffprobe missing",
         {},
         {true, false, 0},
         Refused{ERROR, "FFprobe not found",
                 "Place ffprobe.exe next to this script or next to the final EXE, then launch again."}},
        {"empty list before everything else",
         {{"timecode_names", false}, {"frame_number_names", false}, {"interval", text("x")}},
         {true, true, 0},
         Refused{Refusal::Box::Warning, "No files", "Please add at least one video file."}},
        {"no name part",
         {{"timecode_names", false}, {"frame_number_names", false}, {"interval", text("x")}},
         {},
         Refused{ERROR, "Filename options",
                 "Please enable timecode, frame number, or both for output filenames."}},
        {"frame numbers alone pass",
         {{"timecode_names", false}, {"frame_number_names", true}},
         {},
         arguments(5.0, 92)},

        {"interval with a comma", {{"interval", text("2,5")}}, {}, arguments(2.5, 92)},
        {"interval with blanks and exponent", {{"interval", text(" 1e1 ")}}, {}, arguments(10.0, 92)},
        {"interval zero", {{"interval", text("0")}}, {}, BAD_INTERVAL},
        {"interval negative", {{"interval", text("-1")}}, {}, BAD_INTERVAL},
        {"interval with a unit", {{"interval", text("5 s")}}, {}, BAD_INTERVAL},
        {"interval empty", {{"interval", text("")}}, {}, BAD_INTERVAL},
        {"interval two commas", {{"interval", text("1,2,3")}}, {}, BAD_INTERVAL},
        {"interval not a number", {{"interval", text("nan")}}, {}, BAD_INTERVAL},
        {"interval too large for a number", {{"interval", text("1e309")}}, {}, BAD_INTERVAL},
        {"interval of 100000 digits", {{"interval", std::string(100000, '9')}}, {}, BAD_INTERVAL},
        {"interval that underflows to zero", {{"interval", text("1e-400")}}, {}, BAD_INTERVAL},
        {"other mode ignores the interval",
         {{"extract_mode", text("every frame no duplicates")}, {"interval", text("abc")}},
         {},
         arguments(std::nullopt, 92)},
        {"mode must match exactly",
         {{"extract_mode", text("Interval")}, {"interval", text("abc")}},
         {},
         arguments(std::nullopt, 92)},

        {"quality with blanks", {{"quality_percent", text(" 92 ")}}, {}, arguments(5.0, 92)},
        {"quality bounds", {{"quality_percent", text("100")}}, {}, arguments(5.0, 100)},
        {"quality one with sign", {{"quality_percent", text("+1")}}, {}, arguments(5.0, 1)},
        {"quality fraction", {{"quality_percent", text("92.5")}}, {}, BAD_QUALITY},
        {"quality too high", {{"quality_percent", text("101")}}, {}, BAD_QUALITY},
        {"quality zero", {{"quality_percent", text("0")}}, {}, BAD_QUALITY},
        {"quality empty", {{"quality_percent", text("")}}, {}, BAD_QUALITY},
        {"quality huge", {{"quality_percent", text("99999999999999999999999")}}, {}, BAD_QUALITY},
        {"upper-case JPG is checked",
         {{"output_format", text("JPG")}, {"quality_percent", text("0")}},
         {},
         BAD_QUALITY},
        {"png ignores the quality",
         {{"output_format", text("png")}, {"quality_percent", text("0")}},
         {},
         arguments(5.0, std::nullopt)},
        {"interval refused before quality",
         {{"interval", text("0")}, {"quality_percent", text("0")}},
         {},
         BAD_INTERVAL},

        {"in and out equal",
         {{"in_time", text("10")}, {"out_time", text("10")}},
         {},
         Refused{ERROR, "Invalid In/Out", "Out time must be greater than In time."}},
        {"out before in",
         {{"in_time", text("20")}, {"out_time", text("00:00:10")}},
         {},
         Refused{ERROR, "Invalid In/Out", "Out time must be greater than In time."}},
        {"in without out", {{"in_time", text("10")}, {"out_time", text("")}}, {}, arguments(5.0, 92, 10.0)},
        {"out without in",
         {{"in_time", text("  ")}, {"out_time", text("1:30")}},
         {},
         arguments(5.0, 92, std::nullopt, 90.0)},
        {"in and out",
         {{"in_time", text("00:01:00")}, {"out_time", text("90,5")}},
         {},
         arguments(5.0, 92, 60.0, 90.5)},
        {"in refused first",
         {{"in_time", text(" abc ")}, {"out_time", text("xyz")}},
         {},
         Refused{ERROR, "Invalid In/Out", "Invalid time value: abc"}},
        {"in overflowing",
         {{"in_time", text("1e309")}},
         {},
         Refused{ERROR, "Invalid In/Out", "Invalid time value: 1e309"}},
        {"out refused",
         {{"out_time", text("\txyz ")}},
         {},
         Refused{ERROR, "Invalid In/Out", "Invalid time value: xyz"}},
        {"quality refused before times",
         {{"quality_percent", text("0")}, {"in_time", text("abc")}},
         {},
         BAD_QUALITY},
        {"in negative",
         {{"in_time", text("-1")}, {"out_time", text("-2")}},
         {},
         Refused{ERROR, "Invalid In/Out", "In time cannot be negative."}},
        {"out negative",
         {{"out_time", text("-2")}},
         {},
         Refused{ERROR, "Invalid In/Out", "Out time cannot be negative."}},
        {"times read in every mode",
         {{"extract_mode", text("scene cut detector")}, {"in_time", text("abc")}},
         {},
         Refused{ERROR, "Invalid In/Out", "Invalid time value: abc"}},

        {"global folder of blanks",
         {{"global_output", true}, {"global_output_path", text("  \t ")}},
         {},
         Refused{ERROR, "Missing folder", "Choose a global output folder or uncheck the option."}},
        {"global folder missing",
         {{"global_output", true}, {"global_output_path", text("/no/such/folder")}},
         {},
         Refused{ERROR, "Missing folder", "The selected global output folder does not exist."}},
        {"times refused before the folder",
         {{"in_time", text("abc")}, {"global_output", true}, {"global_output_path", text("")}},
         {},
         Refused{ERROR, "Invalid In/Out", "Invalid time value: abc"}},
        {"folder ignored when off",
         {{"global_output", false}, {"global_output_path", text("/no/such/folder")}},
         {},
         arguments(5.0, 92)},
    };

    // Shared by all rows and never cleared, so the check after the loop sees every lookup made by
    // the whole table, including one from a row that should have stopped earlier.
    std::vector<std::string> asked;
    StartCheckInput input;
    // Answers that no folder exists, so the outcome does not depend on the machine's disk. The
    // lambda holds a reference to the list, which therefore has to outlive the input.
    input.path_exists = [&asked](const std::string& path) {
        asked.push_back(path);
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row so that one row's overrides cannot leak into the next. The
        // input object is reused instead, which works because its three varying fields are
        // overwritten each time.
        Settings settings;
        apply(settings, c.settings);
        input.have_ffmpeg = c.tools.ffmpeg;
        input.have_ffprobe = c.tools.ffprobe;
        input.video_count = c.tools.videos;
        const StartCheckResult result = run_start_checks(settings, input);
        if (const auto* expected = std::get_if<Refused>(&c.expected)) {
            const auto* refusal = std::get_if<Refusal>(&result);
            // ASSERT leaves the test function at once, which protects the dereferences below from
            // a null pointer but also skips the remaining rows. The EXPECT lines let the loop
            // carry on.
            ASSERT_NE(refusal, nullptr);
            EXPECT_EQ(refusal->box, expected->box);
            EXPECT_EQ(refusal->title, expected->title);
            EXPECT_EQ(refusal->message, expected->message);
        } else {
            const auto& wanted = std::get<BatchArguments>(c.expected);
            const auto* got = std::get_if<BatchArguments>(&result);
            // The streamed text is evaluated only when the assertion fails, that is, when the
            // result holds a Refusal, so the std::get does not throw on a passing row.
            ASSERT_NE(got, nullptr) << std::get<Refusal>(result).message;
            // Comparing optionals also checks presence: an empty one equals only another empty
            // one. The doubles are compared exactly, which suits expected values such as 2.5 and
            // 90.5 that binary floating point holds without rounding.
            EXPECT_EQ(got->interval, wanted.interval);
            EXPECT_EQ(got->jpg_quality, wanted.jpg_quality);
            EXPECT_EQ(got->in_sec, wanted.in_sec);
            EXPECT_EQ(got->out_sec, wanted.out_sec);
        }
    }
    // Only the missing-folder case got as far as asking the disk.
    EXPECT_EQ(asked, std::vector<std::string>{"/no/such/folder"});
}

// Uses a directory that really exists, padded with two blanks in front and a tab behind, so the
// checks can pass only if the padding is removed before the lookup.
TEST(StartChecks, FolderIsLookedUpTrimmed) {
    test::TempDir dir;
    Settings settings;
    apply(settings, {{"global_output", true}, {"global_output_path", "  " + dir.path().string() + "\t"}});
    StartCheckInput input;
    input.have_ffmpeg = input.have_ffprobe = true;
    input.video_count = 2;

    // Without a lookup of its own, the disk is asked.
    EXPECT_TRUE(std::holds_alternative<BatchArguments>(run_start_checks(settings, input)));
    Settings gone;
    // Names a child of the temporary directory that the test never creates, so the same input must
    // now be refused. This shows that the acceptance above came from a real lookup.
    apply(gone, {{"global_output", true}, {"global_output_path", (dir / "gone").string()}});
    EXPECT_TRUE(std::holds_alternative<Refusal>(run_start_checks(gone, input)));

    std::string asked;
    // Says yes to any path, so acceptance alone would prove nothing here. The recorded string does
    // the proving: it must equal the directory path with no padding left.
    input.path_exists = [&asked](const std::string& path) {
        asked = path;
        return true;
    };
    EXPECT_TRUE(std::holds_alternative<BatchArguments>(run_start_checks(settings, input)));
    EXPECT_EQ(asked, dir.path().string());
}

}  // namespace
}  // namespace vidrane
