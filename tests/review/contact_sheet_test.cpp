/*
 * Checks the making of contact sheets from the text of a label to the saved image and PDF, using
 * solid-colour stills in a temporary folder so that positions can be read back from pixels. One
 * group tests helpers alone: labels, item times, paths, previews and fonts. Another draws a page
 * and examines it before it is saved; a third runs the whole job and reads the files, the leftover
 * cache and the posted messages. The fixture supplies settings, queue and worker context, so a
 * test sets its options first and then runs, and reading the messages empties the queue.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QColor>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include "common/app_paths.h"
#include "common/path_text.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/event_messages.h"
#include "extract/video_record.h"
#include "extract/worker_context.h"
#include "review/contact_sheet.h"
#include "review/contact_sheet_fonts.h"
#include "review/contact_sheet_image.h"
#include "review/contact_sheet_layout.h"
#include "review/contact_sheet_page.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Text drawing on a QImage needs a QGuiApplication; one for the whole executable.
class GuiApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform plugin is chosen when the application object is built, so the variable has
        // to be set first. A value given from outside is kept; otherwise offscreen drawing lets
        // the tests run without a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // QGuiApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // are statics and not locals of SetUp. The name is a writable array because argv holds char*,
    // not const char*.
    static inline char name_[] = "contact_sheet_test";
    static inline char* argv_[] = {name_, nullptr};
    static inline int argc_ = 1;
    std::unique_ptr<QGuiApplication> app_;
};

// Registered while static objects are initialised, before the tests run, so no main of its own is
// needed for this. GoogleTest takes ownership of the raw pointer; deleting it here would free it
// twice.
[[maybe_unused]] ::testing::Environment* const gui_environment =
    ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

QString q(const fs::path& path) { return QString::fromStdString(utf8_from_path(path)); }

// The extension of the file name picks the format. A failed ASSERT returns from this helper alone;
// the calling test goes on with the failure recorded.
void write_still(const fs::path& file, QSize size, QColor color) {
    fs::create_directories(file.parent_path());
    QImage image(size, QImage::Format_RGB888);
    image.fill(color);
    ASSERT_TRUE(image.save(q(file))) << file;
}

// An absent or unreadable image gives an invalid size, which differs from the sizes expected here,
// so callers need no separate check that the file exists.
QSize image_size(const fs::path& file) { return QImageReader(q(file)).size(); }

QImage load(const fs::path& file) {
    QImage image(q(file));
    return image.convertToFormat(QImage::Format_RGB888);
}

// The largest colour channel inside `area`: shows whether something bright was drawn there.
int brightest_in(const QImage& image, QRect area) {
    int best = 0;
    // Clipping also means that an area wholly off the page gives 0, the same as black. A test for
    // blackness therefore relies on the page size having been checked before.
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            best = std::max({best, c.red(), c.green(), c.blue()});
        }
    }
    return best;
}

// JPEG is lossy: colours are compared with a tolerance.
::testing::AssertionResult near_colour(const QImage& image, int x, int y, QColor expected,
                                       int tolerance = 14) {
    const QColor got = image.pixelColor(x, y);
    const bool near = std::abs(got.red() - expected.red()) <= tolerance &&
                      std::abs(got.green() - expected.green()) <= tolerance &&
                      std::abs(got.blue() - expected.blue()) <= tolerance;
    if (near) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is (" << got.red() << ", " << got.green() << ", "
           << got.blue() << "), expected about (" << expected.red() << ", " << expected.green() << ", "
           << expected.blue() << ")";
}

// Width and height in points of the first page's MediaBox.
std::optional<std::pair<double, double>> pdf_media_box(const fs::path& file) {
    // The PDF is searched as raw bytes without parsing, which works while the page dictionary is
    // stored as plain text. The four numbers are two opposite corners, left, bottom, right and
    // top, so the size is a difference and not simply the last two.
    const std::string bytes = test::read_file(file);
    static const std::regex media_box(
        R"(/MediaBox\s*\[\s*([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s*\])");
    std::smatch match;
    if (!std::regex_search(bytes, match, media_box)) return std::nullopt;
    return std::make_pair(std::stod(match[3]) - std::stod(match[1]),
                          std::stod(match[4]) - std::stod(match[2]));
}

void put_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    test::write_file(file, bytes);
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Comparable form of a queued message. The defaulted equality lets whole lists be compared with
// EXPECT_EQ, which checks order and number at once, and the stream operator below makes a mismatch
// readable in the output.
struct Posted {
    std::string action;
    std::string text;
    friend bool operator==(const Posted&, const Posted&) = default;
};

std::ostream& operator<<(std::ostream& out, const Posted& posted) {
    return out << posted.action << ": " << posted.text;
}

class ContactSheetTest : public ::testing::Test {
protected:
    ContactSheetTest() { settings.set_flag("generate_contact_sheet", true); }

    // Taking the messages removes them from the queue, so a second call returns those posted
    // since. Loops depend on this to see one run at a time; a test that needs both count and text
    // keeps the result in a variable.
    std::vector<Posted> posted() {
        std::vector<Posted> out;
        for (const ProgressMessage& message : progress_messages(queue.take_all()))
            out.push_back({std::string(action_text(message.action)), message.text()});
        return out;
    }

    // `count` solid stills of `size` in the output folder, named like final frame files.
    std::vector<fs::path> make_stills(int count, QSize size = {320, 180}, const std::string& ext = "jpg") {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) {
            // Adding 100000 and dropping the first digit pads the number to five digits: 7 becomes
            // 100007 and then 00007, giving clip_f00007.jpg. This holds for up to 100,000 stills.
            const fs::path file = output_dir / ("clip_f" + std::to_string(100000 + i).substr(1) + "." + ext);
            write_still(file, size, STILL_COLOR);
            files.push_back(file);
        }
        return files;
    }

    // The list is taken by value, so the caller's own copy stays usable for later checks. The
    // record isn't set here; a test that wants failures noted fills it in.
    ContactSheetRequest request_for(std::vector<fs::path> files) {
        ContactSheetRequest request;
        request.video_path = utf8_from_path(video);
        request.output_dir = output_dir;
        request.base_name = "clip";
        request.output_format = "jpg";
        request.final_files = std::move(files);
        request.interval = 1.0;
        request.start_time = 0.0;
        request.fps = 25.0;
        request.filename = "clip.mp4";
        return request;
    }

    fs::path sheet_jpg() const { return dir / "clip_contactsheet.jpg"; }
    fs::path sheet_png() const { return dir / "clip_contactsheet.png"; }
    fs::path sheet_pdf() const { return dir / "clip_contactsheet.pdf"; }
    fs::path cache() const { return dir / ".clip_vidrane_contactsheet_cache"; }

    static inline const QColor STILL_COLOR{200, 40, 40};

    // Order matters: members are initialised as declared, so the temporary folder comes before the
    // paths built from it, and the context comes last because it is built from the members above
    // it.
    TempDir temp{"vidrane-sheet"};
    fs::path dir = temp.path() / "videos";
    fs::path video = dir / "clip.mp4";
    // Kept apart from the video's folder, so a sheet written beside the stills can be told from
    // one written beside the video.
    fs::path output_dir = temp.path() / "global out" / "clip - extracted images";
    Settings settings;
    ProgressQueue queue;
    std::atomic<bool> cancel{false};
    CurrentProcess current_process;
    // The context refers to the fixture's settings and doesn't copy them: tests change options
    // after this point and the job follows them.
    WorkerContext context{
        settings, queue, cancel, current_process, test::system_ffmpeg(), test::system_ffprobe()};
};

// ---- Labels and items ----

TEST_F(ContactSheetTest, LabelTextFollowsTheTwoLabelSettings) {
    struct Case {
        bool caption;
        bool timecode;
        std::optional<double> time;
        std::string label;
    };
    // The separator appears when both parts are present. A missing time drops the timecode even
    // where it is asked for, and both parts off give an empty label. In the last row 3725.5
    // seconds are 1 hour, 2 minutes and 5.5 seconds.
    const std::vector<Case> cases = {
        {true, true, 5.0, "clip_00-00-05-000_f000120 | 00:00:05.000"},
        {true, false, 5.0, "clip_00-00-05-000_f000120"},
        {false, true, 5.0, "00:00:05.000"},
        {false, false, 5.0, ""},
        {true, true, std::nullopt, "clip_00-00-05-000_f000120"},
        {false, true, std::nullopt, ""},
        {false, true, 3725.5, "01:02:05.500"},
    };
    const fs::path still = "/some/folder/clip_00-00-05-000_f000120.jpg";
    for (const Case& c : cases) {
        settings.set_flag("contact_sheet_caption", c.caption);
        settings.set_flag("contact_sheet_timecode", c.timecode);
        EXPECT_EQ(contact_sheet_text_for_file(settings, still, c.time), c.label)
            << "caption " << c.caption << ", timecode " << c.timecode;
    }
}

TEST_F(ContactSheetTest, LabelCaptionDropsOnlyTheLastExtension) {
    settings.set_flag("contact_sheet_caption", true);
    settings.set_flag("contact_sheet_timecode", false);
    EXPECT_EQ(contact_sheet_text_for_file(settings, "/x/take.final_f000001.png", 1.0), "take.final_f000001");
    EXPECT_EQ(contact_sheet_text_for_file(settings, path_from_utf8("/x/Ünïcode_f000001.jpg"), 1.0),
              "Ünïcode_f000001");
}

TEST_F(ContactSheetTest, ItemTimesComeFromTheListPositionByTheFrameTimeRule) {
    struct Case {
        std::string name;
        std::string extract_mode;
        double start;
        std::optional<double> interval;
        std::optional<double> fps;
        std::optional<std::vector<double>> selected;
        std::vector<double> times;
    };
    // Interval mode gives start + position x interval, so 10, 15 and 20. Otherwise a chosen scene
    // time is used while the list lasts, and then start + position / fps: the third still has no
    // scene time and gets 0 + 2 / 25 = 0.08. The mode name must match exactly, so "Interval" falls
    // into the frame-rate branch. Without a frame rate the stills count one second apart.
    const std::vector<Case> cases = {
        {"interval mode", "interval", 10.0, 5.0, 25.0, std::nullopt, {10.0, 15.0, 20.0}},
        {"scene times run out",
         "scene cut detector",
         0.0,
         std::nullopt,
         25.0,
         std::vector<double>{0.0, 4.2},
         {0.0, 4.2, 0.08}},
        {"reused scene stills", "scene cut detector", 2.0, std::nullopt, 10.0, std::nullopt, {2.0, 2.1, 2.2}},
        {"mode compared exactly", "Interval", 0.0, 5.0, 25.0, std::nullopt, {0.0, 0.04, 0.08}},
        {"no frame rate", "all frames", 1.0, std::nullopt, std::nullopt, std::nullopt, {1.0, 2.0, 3.0}},
    };
    // The names carry other times on purpose: only the position counts.
    const std::vector<fs::path> files = {"/o/clip_00-09-59-000.jpg", "/o/clip_00-00-00-000.jpg",
                                         "/o/clip_01-00-00-000.jpg"};
    settings.set_flag("contact_sheet_caption", false);
    settings.set_flag("contact_sheet_timecode", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.set_text("extract_mode", c.extract_mode);
        const auto items = build_contact_sheet_items(settings, files, c.interval, c.start, c.fps, c.selected);
        ASSERT_EQ(items.size(), c.times.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].path, files[i]);
            EXPECT_NEAR(items[i].time_seconds, c.times[i], 1e-9) << "item " << i;
            EXPECT_EQ(items[i].label, contact_sheet_text_for_file(settings, files[i], c.times[i]));
        }
    }
}

TEST(ContactSheetPaths, SheetPdfCacheAndPreviewNames) {
    const ReviewOutputPaths paths = get_review_output_paths("/videos/My clip.mp4", "My clip");
    EXPECT_EQ(paths.jpg, fs::path("/videos/My clip_contactsheet.jpg"));
    EXPECT_EQ(paths.pdf, fs::path("/videos/My clip_contactsheet.pdf"));
    EXPECT_EQ(contact_sheet_cache_dir("/videos/My clip.mp4", "My clip"),
              fs::path("/videos/.My clip_vidrane_contactsheet_cache"));
    // The folder comes from the video path and the file name from the base name passed in. The
    // video's own name isn't cleaned up here: the : and ? are absent because the base name was
    // passed without them.
    const ReviewOutputPaths odd = get_review_output_paths("/v/Ünï: take?.mov", "Ünï_ take_");
    EXPECT_EQ(odd.jpg, fs::path("/v") / path_from_utf8("Ünï_ take__contactsheet.jpg"));

    const std::vector<std::pair<int, std::string>> names = {{1, "preview_00001.jpg"},
                                                            {137, "preview_00137.jpg"},
                                                            {99999, "preview_99999.jpg"},
                                                            {123456, "preview_123456.jpg"}};
    for (const auto& [number, name] : names) EXPECT_EQ(contact_sheet_preview_name(number), name);
}

// ---- Previews ----

TEST_F(ContactSheetTest, ImageLibraryPreviewsFitTheBoxEnlargingSmallStills) {
    struct Case {
        std::string still;
        QSize size;
        int target_width;
        QSize preview;
    };
    // The box is the target width by its 16:9 height, but at least 120 px high. At 180 that makes
    // 180 x 120: a wide still is limited by the width and ends at 101 high, while a 64 px square
    // can grow to 120 x 120.
    const std::vector<Case> cases = {
        {"full_hd.jpg", {1920, 1080}, 555, {555, 312}},
        {"full_hd.JPEG", {1920, 1080}, 242, {242, 136}},
        {"floor.jpg", {1920, 1080}, 180, {180, 101}},  // box 180 x 120
        {"tiny.png", {160, 90}, 555, {555, 312}},      // enlarged
        {"portrait.png", {1080, 1920}, 555, {176, 312}},
        {"square.jpg", {64, 64}, 180, {120, 120}},  // the 120 floor lets a square grow taller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.still);
        const fs::path still = output_dir / c.still;
        write_still(still, c.size, STILL_COLOR);
        const fs::path preview = temp.path() / "new" / "cache" / "preview_00001.jpg";
        EXPECT_EQ(create_preview_for_contact_sheet(std::nullopt, still, preview, c.target_width), preview);
        QImageReader reader(q(preview));
        EXPECT_EQ(reader.format(), "jpeg");
        EXPECT_EQ(reader.size(), c.preview);
        EXPECT_TRUE(near_colour(load(preview), c.preview.width() / 2, c.preview.height() / 2, STILL_COLOR));
    }
}

TEST_F(ContactSheetTest, ExrAndDpxPreviewsComeFromFfmpegNeverEnlarged) {
    if (!context.ffmpeg_path) GTEST_SKIP() << "no ffmpeg";
    struct Case {
        std::string still;
        int target_width;
        QSize preview;
    };
    // The source is 320 x 180. At 242 it shrinks to 242 x 136; at 555 the box is larger than the
    // still, which then keeps its size. JPEG and PNG stills behave differently, since those are
    // enlarged.
    const std::vector<Case> cases = {
        {"still.exr", 242, {242, 136}},
        {"still.dpx", 242, {242, 136}},
        {"still.exr", 555, {320, 180}},
        {"still.DPX", 555, {320, 180}},
    };
    fs::create_directories(output_dir);
    for (const char* ext : {"exr", "dpx"}) {
        test::run_fixture_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1", "-frames:v", "1",
                                  utf8_from_path(output_dir / (std::string("plain.") + ext))});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.still + " at " + std::to_string(c.target_width));
        const fs::path still = output_dir / c.still;
        // copy_file fails when its target exists, and still.exr comes up twice. On a file system
        // that ignores case, still.DPX is also found to be there already.
        if (!path_exists(still)) {
            fs::copy_file(output_dir / ("plain." + std::string(c.still.ends_with("exr") ? "exr" : "dpx")),
                          still);
        }
        // Width and still name are part of the preview's name, so a preview left by an earlier
        // case can't satisfy a later one.
        const fs::path preview =
            temp.path() / "cache" / ("p" + std::to_string(c.target_width) + c.still + ".jpg");
        EXPECT_EQ(create_preview_for_contact_sheet(context.ffmpeg_path, still, preview, c.target_width),
                  preview);
        EXPECT_EQ(image_size(preview), c.preview);
    }
}

TEST_F(ContactSheetTest, FfmpegPreviewFailureCarriesItsTrimmedErrorText) {
    if (!context.ffmpeg_path) GTEST_SKIP() << "no ffmpeg";
    const fs::path broken = output_dir / "broken.exr";
    put_file(broken, "not an image at all");
    try {
        create_preview_for_contact_sheet(context.ffmpeg_path, broken, temp.path() / "p.jpg", 242);
        FAIL() << "a broken EXR made a preview";
    } catch (const ContactSheetError& error) {
        const std::string message = error.what();
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message, "Preview generation failed");
        EXPECT_NE(message.find("Invalid data found when processing input"), std::string::npos) << message;
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(message.front())));
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(message.back())));
    }
}

#ifndef _WIN32
// A shell script plays the part of ffmpeg, so this isn't built on Windows. Exit code 0 isn't
// enough for success: the preview file must exist too. Text on stderr becomes the message after
// trimming, whichever way the run failed, and the general text is used when there is none.
TEST_F(ContactSheetTest, FfmpegPreviewFailureMessages) {
    struct Case {
        std::string name;
        std::string script;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"silent failure", "exit 1", "Preview generation failed"},
        {"success without a file", "exit 0", "Preview generation failed"},
        {"error text", "printf '  \\n bad input data \\n\\n' >&2; exit 1", "bad input data"},
        {"error text but exit 0 and no file", "echo 'odd' >&2; exit 0", "odd"},
    };
    const fs::path still = output_dir / "still.dpx";
    put_file(still, "dpx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path fake = temp.path() / "fake-ffmpeg";
        put_file(fake, "#!/bin/sh\n" + c.script + "\n");
        fs::permissions(fake, fs::perms::owner_all);
        try {
            create_preview_for_contact_sheet(fake, still, temp.path() / "cache" / "preview_00001.jpg", 242);
            FAIL() << "no failure";
        } catch (const ContactSheetError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}
#endif

TEST_F(ContactSheetTest, UnreadableImageStillFailsWithTheLibraryMessage) {
    const fs::path still = output_dir / "broken.jpg";
    put_file(still, "not a jpeg");
    EXPECT_THROW(create_preview_for_contact_sheet(std::nullopt, still, temp.path() / "p.jpg", 242),
                 ContactSheetError);
    EXPECT_FALSE(path_exists(temp.path() / "p.jpg"));
}

// ---- Whole sheets ----

TEST_F(ContactSheetTest, SevenStillsAtMediumWithPdfFillFourColumnsOfTwoRows) {
    settings.set_flag("contact_sheet_pdf", true);
    const auto stills = make_stills(7);
    maybe_generate_contact_sheet(context, request_for(stills));

    const std::vector<Posted> expected = {
        {"status", "clip.mp4: contact sheet saved next to source video with PDF"},
        {"log", "Contact sheet: " + utf8_from_path(sheet_jpg())},
        {"log", "PDF: " + utf8_from_path(sheet_pdf())},
    };
    EXPECT_EQ(posted(), expected);
    EXPECT_EQ(image_size(sheet_jpg()), QSize(2400, 1028));
    EXPECT_EQ(QImageReader(q(sheet_jpg())).format(), "jpeg");
    // 2400 x 1028 px at 200 dpi is 864 x 370.08 pt; the PDF writer keeps whole points.
    const auto box = pdf_media_box(sheet_pdf());
    ASSERT_TRUE(box.has_value());
    // At 72 points to the inch, 2400 / 200 x 72 is 864 and 1028 / 200 x 72 is 370.08. The
    // tolerance of half a point admits a height of 370.
    EXPECT_NEAR(box->first, 864.0, 0.5);
    EXPECT_NEAR(box->second, 370.08, 0.5);
    // Written next to the video only; the cache is gone.
    EXPECT_FALSE(path_exists(cache()));
    EXPECT_FALSE(path_exists(output_dir / "clip_contactsheet.jpg"));
    EXPECT_FALSE(path_exists(sheet_png()));

    const QImage page = load(sheet_jpg());
    EXPECT_TRUE(near_colour(page, 5, 5, QColor(0, 0, 0)));
    // Cells at (60, 116) with steps of 575 across and 386 down; the last is the 7th at (1210, 502).
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{60, 116}, {635, 116}, {1785, 116}, {1210, 502}}) {
        // 277 and 156 lead to the middle of a 555 x 312 cell; 8 px to the left of a cell is still
        // gap or margin, since the gap is 20 and the margin 60.
        EXPECT_TRUE(near_colour(page, x + 277, y + 156, STILL_COLOR)) << "cell " << x << "," << y;
        EXPECT_TRUE(near_colour(page, x - 8, y + 156, QColor(0, 0, 0))) << "left of " << x << "," << y;
    }
    // The area stays 8 px inside the empty place, and values below 30 are let through, because
    // JPEG blocks can carry faint traces of neighbouring cells. The 366 px cover both cell and
    // label.
    EXPECT_LT(brightest_in(page, QRect(1785 + 8, 502 + 8, 555 - 16, 366 - 16)), 30);  // the empty 8th place
}

TEST_F(ContactSheetTest, FiftyStillsAtSmallWithAndWithoutLabels) {
    settings.set_text("contact_sheet_size", " SMALL ");
    const auto stills = make_stills(50, {64, 36});
    struct Case {
        bool timecode;
        QSize page;
        int step_down;
        int credit_y;
    };
    // Turning labels off takes 40 px from each row, since the label band shrinks from 54 to 14:
    // the step down falls from 203 to 163, and nine rows make the page 360 px shorter.
    for (const Case& c :
         std::vector<Case>{{true, {1600, 2040}, 203, 1974}, {false, {1600, 1680}, 163, 1614}}) {
        SCOPED_TRACE(c.timecode ? "labels on" : "labels off");
        settings.set_flag("contact_sheet_timecode", c.timecode);
        maybe_generate_contact_sheet(context, request_for(stills));
        ASSERT_EQ(posted().front(), (Posted{"status", "clip.mp4: contact sheet saved next to source video"}));
        EXPECT_FALSE(path_exists(sheet_pdf()));
        const QImage page = load(sheet_jpg());
        ASSERT_EQ(page.size(), c.page);
        // Last still: 9th row, 2nd column.
        const int last_y = 96 + 8 * c.step_down;
        // Index 49 in six columns is row 8, column 1, counted from 0. With labels that is y = 96 +
        // 8 x 203 = 1720, and x = 40 + 255 = 295; 121 and 68 lead to the middle of a 242 x 136
        // cell. One step of 255 further right the page must be empty.
        EXPECT_TRUE(near_colour(page, 295 + 121, last_y + 68, STILL_COLOR));
        EXPECT_TRUE(near_colour(page, 295 + 255 + 121, last_y + 68, QColor(0, 0, 0)));
        const int label_band = brightest_in(page, QRect(295, last_y + 136 + 10, 200, 16));
        if (c.timecode) {
            EXPECT_GT(label_band, 200);
        } else {
            EXPECT_LT(label_band, 30);
        }
        EXPECT_GT(brightest_in(page, QRect(40, c.credit_y, 600, 16)), 110);
    }
}

// ---- The drawn page, before it is saved: exact to the pixel ----

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The leftmost column and the top row holding a pixel brighter than black inside `area`.
std::optional<QPoint> first_ink(const QImage& image, QRect area) {
    // The two values may come from different pixels, so the returned point is a corner and needn't
    // hold ink itself. The area isn't clipped here, unlike in brightest_in, and has to lie within
    // the image.
    std::optional<int> left;
    std::optional<int> top;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Exact comparison with black works on a page that has just been drawn; in a decoded
            // JPEG, noise could count as ink.
            if (image.pixelColor(x, y) == QColor(0, 0, 0)) continue;
            left = std::min(left.value_or(x), x);
            if (!top) top = y;
        }
    }
    if (!left) return std::nullopt;
    return QPoint(*left, *top);
}

TEST_F(ContactSheetTest, DrawnPageHasItsCellsOutlinesAndTextsInPlace) {
    const auto stills = make_stills(7);
    const ContactSheetPage page =
        draw_contact_sheet_page(context, utf8_from_path(video), "clip",
                                build_contact_sheet_items(settings, stills, 1.0, 0.0, 25.0, std::nullopt));
    const QImage& image = page.image;
    ASSERT_EQ(image.size(), QSize(2400, 1028));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(page.cache_dir, cache());

    for (int index = 0; index < 7; ++index) {
        SCOPED_TRACE("cell " + std::to_string(index));
        // Four columns, with steps of 555 + 20 across and 312 + 54 + 20 down: index 6 is column 2,
        // row 1, so (60 + 1150, 116 + 386) = (1210, 502).
        const int x = 60 + (index % 4) * 575;
        const int y = 116 + (index / 4) * 386;
        // 1 px outline on the cell's border, corners inclusive, the still inside it.
        for (const auto& [px, py] : std::vector<std::pair<int, int>>{
                 {x, y}, {x + 554, y}, {x, y + 311}, {x + 554, y + 311}, {x + 277, y}, {x, y + 156}}) {
            // The previews fill these cells completely, so an outline that shows at the border has
            // to be drawn after the still.
            EXPECT_EQ(at(image, px, py), QColor(55, 55, 55)) << px << "," << py;
        }
        EXPECT_EQ(at(image, x - 1, y), QColor(0, 0, 0));
        EXPECT_EQ(at(image, x + 555, y + 156), QColor(0, 0, 0));
        EXPECT_EQ(at(image, x + 277, y + 312), QColor(0, 0, 0));
        // A small tolerance is needed even on the unsaved page, because the still comes through a
        // preview that is itself a JPEG.
        EXPECT_TRUE(near_colour(image, x + 1, y + 1, STILL_COLOR, 4));
        EXPECT_TRUE(near_colour(image, x + 553, y + 310, STILL_COLOR, 4));
        // The label starts at (x, y + 322): nothing between the cell and it, its text in the
        // label colour at most.
        EXPECT_EQ(brightest_in(image, QRect(x, y + 312, 555, 10)), 0);
        const auto ink = first_ink(image, QRect(x, y + 322, 555, 54 - 10));
        ASSERT_TRUE(ink.has_value());
        EXPECT_GE(ink->x(), x);
        EXPECT_LE(ink->x(), x + 6);
        // 225 is reached but not passed: smoothed glyph edges on black are darker than the text
        // colour, and fully covered pixels show it unchanged.
        EXPECT_EQ(brightest_in(image, QRect(x, y + 322, 555, 54 - 10)), 225);
    }
    EXPECT_EQ(brightest_in(image, QRect(1785, 502, 555, 386)), 0);  // the empty 8th place

    // Title at (60, 30) in its colour; nothing above it or left of it.
    EXPECT_EQ(brightest_in(image, QRect(0, 0, 2400, 30)), 0);
    EXPECT_EQ(brightest_in(image, QRect(0, 0, 60, 116)), 0);
    EXPECT_EQ(brightest_in(image, QRect(60, 30, 1000, 86)), 230);
    // Credit at (60, 958) in grey; black between the last labels and it.
    EXPECT_EQ(brightest_in(image, QRect(0, 502 + 312 + 54, 2400, 958 - 868)), 0);
    EXPECT_EQ(brightest_in(image, QRect(60, 958, 2340, 70)), 150);
    const auto credit = first_ink(image, QRect(0, 958, 2400, 70));
    ASSERT_TRUE(credit.has_value());
    EXPECT_GE(credit->x(), 60);
    EXPECT_LE(credit->x(), 66);
    // The credit is long: at 30 px it spans several hundred pixels.
    EXPECT_GT(brightest_in(image, QRect(560, 958, 200, 70)), 100);

    // Previews were made one per cell and stay until the sheet is saved.
    for (int number = 1; number <= 7; ++number) {
        EXPECT_EQ(image_size(cache() / contact_sheet_preview_name(number)), QSize(555, 312));
    }
}

TEST_F(ContactSheetTest, PortraitStillIsCentredInItsFrameAndEnlarged) {
    settings.set_text("contact_sheet_size", "small");
    settings.set_flag("contact_sheet_timecode", false);
    const auto stills = make_stills(1, {90, 160}, "png");
    const ContactSheetPage page =
        draw_contact_sheet_page(context, utf8_from_path(video), "clip",
                                build_contact_sheet_items(settings, stills, 1.0, 0.0, 25.0, {}));
    const QImage& image = page.image;
    // One cell of 1520 x 855 at (40, 96); the still grows to 481 x 855 and sits 519 px in.
    ASSERT_EQ(image.size(), QSize(1600, 96 + 855 + 14 + 90 + 40));
    const int x = 40;
    const int y = 96 + 400;
    // Of the 1520 px, 1039 stay free; half is 519.5, cut to 519. The still therefore covers
    // columns 519 to 999, and the frame's fill shows at 518 and 1000.
    EXPECT_EQ(at(image, x + 1, y), QColor(10, 10, 10));
    EXPECT_EQ(at(image, x + 518, y), QColor(10, 10, 10));
    EXPECT_TRUE(near_colour(image, x + 519, y, STILL_COLOR, 4));
    EXPECT_TRUE(near_colour(image, x + 759, 96 + 1, STILL_COLOR, 4));
    EXPECT_TRUE(near_colour(image, x + 999, y, STILL_COLOR, 4));
    EXPECT_EQ(at(image, x + 1000, y), QColor(10, 10, 10));
    EXPECT_EQ(at(image, x + 1518, y), QColor(10, 10, 10));
    EXPECT_EQ(at(image, x, y), QColor(55, 55, 55));
    EXPECT_EQ(at(image, x + 1519, y), QColor(55, 55, 55));
    EXPECT_EQ(at(image, x + 760, 96), QColor(55, 55, 55));
    EXPECT_EQ(at(image, x + 760, 96 + 854), QColor(55, 55, 55));
    // No label is drawn with both label settings off.
    EXPECT_EQ(brightest_in(image, QRect(0, 96 + 855, 1600, 14 + 24)), 0);

    // The saved JPEG shows the same, within its losses.
    maybe_generate_contact_sheet(context, request_for(stills));
    const QImage saved = load(sheet_jpg());
    ASSERT_EQ(saved.size(), image.size());
    EXPECT_TRUE(near_colour(saved, x + 300, y, QColor(10, 10, 10)));
    EXPECT_TRUE(near_colour(saved, x + 760, y, STILL_COLOR));
}

TEST_F(ContactSheetTest, StalePreviewsAreCleanedUpWithTheCache) {
    struct Case {
        std::string extra_file;
        bool cache_stays;
    };
    const auto stills = make_stills(2);
    // The cache folder may exist from an earlier run. Files named like previews are removed even
    // beyond the current count, here number 99 with two stills; a file of another name is left,
    // and its folder with it. The broken preview_00001.jpg must be replaced, not reused.
    for (const Case& c : std::vector<Case>{{"preview_00099.jpg", false}, {"notes.txt", true}}) {
        SCOPED_TRACE(c.extra_file);
        put_file(cache() / c.extra_file, "old");
        put_file(cache() / "preview_00001.jpg", "stale preview of an earlier sheet");
        maybe_generate_contact_sheet(context, request_for(stills));
        EXPECT_EQ(posted().front().text, "clip.mp4: contact sheet saved next to source video");
        EXPECT_EQ(path_exists(cache()), c.cache_stays);
        EXPECT_FALSE(path_exists(cache() / "preview_00001.jpg"));
        EXPECT_FALSE(path_exists(cache() / "preview_00099.jpg"));
        EXPECT_EQ(image_size(sheet_jpg()), QSize(2400, 965));
    }
}

TEST_F(ContactSheetTest, OneStillCoversTheLowerPartOfItsLargeTitle) {
    const auto stills = make_stills(1);
    const ContactSheetPage page =
        draw_contact_sheet_page(context, utf8_from_path(video), "clip",
                                build_contact_sheet_items(settings, stills, 1.0, 0.0, 25.0, {}));
    ASSERT_EQ(page.image.size(), QSize(2400, 1612));
    EXPECT_EQ(page.layout.title_font_px, 175);
    // The title's glyphs reach below y = 116, where the cell drawn after them begins.
    EXPECT_EQ(brightest_in(page.image, QRect(60, 30, 1200, 86)), 230);
    // Both points lie below y = 116, within the title's reach. They show the still's colour, so
    // the cells are drawn after the title; the reverse order would leave letters across the
    // picture.
    EXPECT_TRUE(near_colour(page.image, 100, 140, STILL_COLOR, 4));
    EXPECT_TRUE(near_colour(page.image, 200, 170, STILL_COLOR, 4));
}

TEST_F(ContactSheetTest, ALongLabelRunsOnOverItsNeighbour) {
    settings.set_flag("contact_sheet_caption", true);
    const std::vector<fs::path> stills = {
        output_dir / "a_very_long_caption_that_is_much_wider_than_one_cell.jpg", output_dir / "b.jpg",
        output_dir / "c.jpg"};
    for (const fs::path& still : stills) write_still(still, {160, 90}, STILL_COLOR);
    settings.set_text("contact_sheet_size", "small");
    const ContactSheetPage page =
        draw_contact_sheet_page(context, utf8_from_path(video), "clip",
                                build_contact_sheet_items(settings, stills, 1.0, 0.0, 25.0, {}));
    // Three columns of 498 px at 1600 px: the first label crosses the 13 px gap after its cell,
    // where nothing else is drawn.
    ASSERT_EQ(page.layout.thumb_w, 498);
    // The gap covers x = 538 to 550, and the label row begins at 96 + 280 + 10 = 386. Bright
    // pixels there mean the text was neither cut nor shortened at the edge of its cell.
    EXPECT_GT(brightest_in(page.image, QRect(40 + 498, 96 + 280 + 10, 13, 27 + 10)), 150);
}

TEST_F(ContactSheetTest, DrawsOnAWorkerThread) {
    settings.set_flag("contact_sheet_pdf", true);
    const auto stills = make_stills(3);
    // The application object belongs to the main thread, while page, fonts and PDF are made on
    // this one. The join comes before the checks, so files and messages are complete by then.
    std::thread worker([&] { maybe_generate_contact_sheet(context, request_for(stills)); });
    worker.join();
    EXPECT_EQ(posted().front().text, "clip.mp4: contact sheet saved next to source video with PDF");
    EXPECT_EQ(image_size(sheet_jpg()), QSize(2400, 749));
    EXPECT_TRUE(pdf_media_box(sheet_pdf()).has_value());
}

// ---- Fonts ----

TEST(ContactSheetFonts, ArialIsFoundIgnoringCaseBelowRecursiveFoldersOnly) {
    TempDir temp;
    put_file(temp / "flat" / "deep" / "arial.ttf", "x");
    put_file(temp / "tree" / "truetype" / "msttcorefonts" / "Arial.TTF", "x");
    // The whole name is compared, so arialbd.ttf doesn't match, and the entry must be a file, not
    // a folder of the same name. The returned path keeps the letter case found on disk.
    put_file(temp / "tree" / "aaa" / "arialbd.ttf", "x");
    put_file(temp / "own" / "ARIAL.ttf", "x");
    fs::create_directories(temp / "folder" / "arial.ttf");
    struct Case {
        std::string name;
        std::vector<FontFolder> folders;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases = {
        {"nested file in a flat folder is not seen", {{temp / "flat", false}}, std::nullopt},
        {"nested file in a recursive folder", {{temp / "flat", true}}, temp / "flat" / "deep" / "arial.ttf"},
        {"letter case ignored",
         {{temp / "tree", true}},
         temp / "tree" / "truetype" / "msttcorefonts" / "Arial.TTF"},
        {"first folder wins", {{temp / "own", false}, {temp / "tree", true}}, temp / "own" / "ARIAL.ttf"},
        {"missing folders are skipped",
         {{temp / "none", true}, {temp / "flat", true}},
         temp / "flat" / "deep" / "arial.ttf"},
        {"a folder of that name is no font", {{temp / "folder", true}}, std::nullopt},
        {"nothing", {{temp / "none", false}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_font_file(c.folders, "arial.ttf"), c.found) << c.name;
    }
}

TEST(ContactSheetFonts, FontsAreArialOrItsSubstituteAtExactPixelSizes) {
    const std::vector<FontFolder> folders = contact_sheet_font_folders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front().path, app_dir());
    const QString family = contact_sheet_font_family();
    EXPECT_FALSE(family.isEmpty());
    EXPECT_EQ(family, contact_sheet_font_family());  // looked up once
    for (int size : {16, 30, 126, 175}) {
        const QFont font = contact_sheet_font(size);
        EXPECT_EQ(font.pixelSize(), size);
        // QFontInfo tells which font is really used, so a family that Qt had to replace would be
        // noticed here.
        EXPECT_EQ(QFontInfo(font).family(), family);
    }
}

// ---- What the wrapper reports ----

TEST_F(ContactSheetTest, NothingHappensWhenTheSheetIsOff) {
    settings.set_flag("generate_contact_sheet", false);
    maybe_generate_contact_sheet(context, request_for(make_stills(2)));
    // The switch is checked before the list of files, so an empty list isn't logged either.
    maybe_generate_contact_sheet(context, request_for({}));
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(path_exists(sheet_jpg()));
    EXPECT_FALSE(path_exists(cache()));
}

TEST_F(ContactSheetTest, NoFinalFilesIsLogged) {
    maybe_generate_contact_sheet(context, request_for({}));
    EXPECT_EQ(posted(),
              (std::vector<Posted>{{"log", "clip.mp4: no final files available for contact sheet"}}));
    EXPECT_FALSE(path_exists(cache()));
}

TEST_F(ContactSheetTest, ABadStillFailsTheSheetKeepingTheCache) {
    struct Case {
        std::string name;
        bool delete_it;
    };
    for (const Case& c : std::vector<Case>{{"unreadable", false}, {"deleted", true}}) {
        SCOPED_TRACE(c.name);
        // A failed sheet keeps its cache, so the one from the round before has to go first. The
        // stills are written again as well, which restores the ones spoiled there.
        fs::remove_all(cache());
        // Later stills are made ahead on other threads: the failure still names the first bad
        // one, and only the previews before it stay.
        auto stills = make_stills(8);
        for (const size_t bad : {size_t{1}, size_t{4}}) {
            if (c.delete_it) {
                fs::remove(stills[bad]);
            } else {
                put_file(stills[bad], "garbage");
            }
        }
        settings.set_flag("contact_sheet_pdf", true);
        maybe_generate_contact_sheet(context, request_for(stills));
        const std::vector<Posted> messages = posted();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], (Posted{"status", "clip.mp4: contact sheet failed"}));
        EXPECT_EQ(messages[1].action, "log");
        EXPECT_EQ(messages[1].text.rfind("clip.mp4: contact sheet failed (", 0), 0u) << messages[1].text;
        // Indexes 1 and 4 are both bad. Whichever thread finishes first, the message names the
        // earlier of them, so the result doesn't depend on timing.
        EXPECT_NE(messages[1].text.find(utf8_from_path(stills[1].filename())), std::string::npos)
            << messages[1].text;
        EXPECT_EQ(messages[1].text.find(utf8_from_path(stills[4].filename())), std::string::npos)
            << messages[1].text;
        EXPECT_EQ(messages[1].text.back(), ')');
        EXPECT_FALSE(path_exists(sheet_jpg()));
        EXPECT_FALSE(path_exists(sheet_png()));
        EXPECT_FALSE(path_exists(sheet_pdf()));
        // The still at index 0 is the one before the failure, and its preview has number 1.
        // Numbers 2 to 8 must be absent, including those of good stills made ahead, such as 3 and
        // 4.
        EXPECT_TRUE(path_exists(cache() / "preview_00001.jpg"));
        for (int number = 2; number <= 8; ++number) {
            EXPECT_FALSE(path_exists(cache() / contact_sheet_preview_name(number))) << number;
        }
    }
}

#ifndef _WIN32
TEST_F(ContactSheetTest, PreviewsMadeAheadOfASlowFailingOneAreRemoved) {
    // The second still is a DPX whose preview comes late and fails, while the JPEG stills
    // after it are quick: whatever was made ahead of the failure must not be left behind.
    auto stills = make_stills(8);
    fs::remove(stills[1]);
    // The list now holds a DPX among JPEGs: this one goes to ffmpeg, the others to the image
    // library, so they take very different times.
    stills[1].replace_extension(".dpx");
    put_file(stills[1], "dpx");
    const fs::path fake = temp.path() / "slow-ffmpeg";
    put_file(fake, "#!/bin/sh\nsleep 0.3\necho 'bad dpx' >&2\nexit 1\n");
    fs::permissions(fake, fs::perms::owner_all);
    // A second context shares the fixture's queue, settings and cancel flag and replaces the
    // ffmpeg path, so posted() still sees its messages.
    WorkerContext slow_context{settings, queue, cancel, current_process, fake, test::system_ffprobe()};
    maybe_generate_contact_sheet(slow_context, request_for(stills));
    const std::vector<Posted> messages = posted();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], (Posted{"log", "clip.mp4: contact sheet failed (bad dpx)"}));
    EXPECT_TRUE(path_exists(cache() / "preview_00001.jpg"));
    for (int number = 2; number <= 8; ++number) {
        EXPECT_FALSE(path_exists(cache() / contact_sheet_preview_name(number))) << number;
    }
}
#endif

TEST_F(ContactSheetTest, AFolderThatCannotBeWrittenIsReported) {
    // The video's "folder" is a file, so nothing can be made in it (also when running as root).
    put_file(temp.path() / "not a folder", "x");
    ContactSheetRequest request = request_for(make_stills(2));
    request.video_path = utf8_from_path(temp.path() / "not a folder" / "clip.mp4");
    maybe_generate_contact_sheet(context, request);
    const std::vector<Posted> messages = posted();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Posted{"status", "clip.mp4: contact sheet failed"}));
    EXPECT_EQ(messages[1].text.rfind("clip.mp4: contact sheet failed (", 0), 0u);
}

TEST_F(ContactSheetTest, SaveFailuresFallBackToPngOrAreReported) {
    struct Case {
        std::string name;
        std::vector<std::string> blocked;  // names taken by folders, so those files cannot be written
        std::vector<Posted> messages;      // then the failure's log line, when there is one
        std::string failure;               // its start
        std::vector<ReviewOutputKind> noted;
        bool png, jpg, pdf;
    };
    const std::string jpg = utf8_from_path(sheet_jpg());
    const std::string png = utf8_from_path(sheet_png());
    const std::string pdf = utf8_from_path(sheet_pdf());
    // A PNG in place of a JPEG counts as success and nothing is noted. A failed PDF leaves the
    // sheet in place and is noted by itself. When neither image can be written, the sheet is the
    // one failure: no PDF is left and none is reported, though it was asked for.
    const std::vector<Case> cases = {
        {"JPEG blocked",
         {"clip_contactsheet.jpg"},
         {{"status", "clip.mp4: contact sheet saved next to source video with PDF"},
          {"log", "Contact sheet: " + png},
          {"log", "PDF: " + pdf}},
         "",
         {},
         true,
         false,
         true},
        // The PDF asked for and not written is said, beside the sheet that was.
        {"PDF blocked",
         {"clip_contactsheet.pdf"},
         {{"status", "clip.mp4: contact sheet saved next to source video"},
          {"log", "Contact sheet: " + jpg},
          {"status", "clip.mp4: contact sheet PDF failed"}},
         "clip.mp4: contact sheet PDF failed (Cannot write " + pdf + ": ",
         {ReviewOutputKind::ContactSheetPdf},
         false,
         true,
         false},
        {"JPEG and PNG blocked",
         {"clip_contactsheet.jpg", "clip_contactsheet.png"},
         {{"status", "clip.mp4: contact sheet failed"}},
         "clip.mp4: contact sheet failed (Cannot write " + png + ": ",
         {ReviewOutputKind::ContactSheet},
         false,
         false,
         false},
    };
    settings.set_flag("contact_sheet_pdf", true);
    const auto stills = make_stills(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"clip_contactsheet.jpg", "clip_contactsheet.png", "clip_contactsheet.pdf"}) {
            // remove_all clears what the last round left under these names, whether a sheet or a
            // blocking folder, and accepts a name that doesn't exist.
            fs::remove_all(dir / name);
        }
        for (const std::string& name : c.blocked) fs::create_directories(dir / name);
        VideoRecord record;
        ContactSheetRequest request = request_for(stills);
        request.record = &record;
        maybe_generate_contact_sheet(context, request);
        std::vector<Posted> messages = posted();
        std::string failure_line;
        // The reason at the end of the failure line may differ between systems, so its start alone
        // is compared; the line is then taken off, and the rest must match exactly.
        if (!c.failure.empty()) {
            ASSERT_EQ(messages.size(), c.messages.size() + 1);
            failure_line = messages.back().text;
            EXPECT_EQ(messages.back().action, "log");
            EXPECT_EQ(failure_line.rfind(c.failure, 0), 0u) << failure_line;
            messages.pop_back();
        }
        EXPECT_EQ(messages, c.messages);
        std::vector<ReviewOutputKind> noted;
        for (const OutputFailure& failure : record.failed_outputs()) {
            noted.push_back(failure.kind);
            EXPECT_EQ(failure.line, failure_line) << "the batch lists the line that was logged";
        }
        EXPECT_EQ(noted, c.noted);
        // A blocking folder exists under the same name, so mere existence would prove nothing; the
        // check asks for a regular file.
        EXPECT_EQ(fs::is_regular_file(sheet_png()), c.png);
        EXPECT_EQ(fs::is_regular_file(sheet_jpg()), c.jpg);
        EXPECT_EQ(fs::is_regular_file(sheet_pdf()), c.pdf);
        if (c.png) {
            EXPECT_EQ(QImageReader(q(sheet_png())).format(), "png");
        }
    }
}

TEST(ContactSheetSave, PageTooTallForJpegIsSavedAsPng) {
    TempDir temp;
    // JPEG stores each side in 16 bits, so 65,535 is its limit and 65,600 rows can't be encoded.
    // At 8 px wide the image takes about 1.6 MB.
    QImage tall(8, 65600, QImage::Format_RGB888);
    tall.fill(QColor(20, 30, 40));
    const fs::path jpg = temp / "tall_contactsheet.jpg";
    const fs::path saved = save_contact_sheet_page(tall, jpg);
    EXPECT_EQ(saved, temp / "tall_contactsheet.png");
    EXPECT_FALSE(path_exists(jpg));  // no partial JPEG left behind
    EXPECT_EQ(image_size(saved), QSize(8, 65600));
}

TEST_F(ContactSheetTest, APageThatCannotBeHeldInMemoryFailsBeforeWritingAnything) {
    // Relies on the kernel refusing an allocation of over a terabyte; with unconditional
    // overcommit it would be granted lazily and then exhaust memory.
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int overcommit_mode = 0;
    // Where the file can't be read, as on systems other than Linux, the extraction fails and the
    // test goes on without skipping.
    if (overcommit >> overcommit_mode && overcommit_mode == 1) GTEST_SKIP() << "overcommit always on";
    // At this width six columns need 66,667 rows of 801 px; with 24,000 bytes to a pixel row that
    // comes to nearly 1.3 TB.
    settings.set_text("contact_sheet_size", "custom");
    settings.set_text("contact_sheet_custom_width", "8000");
    // 400,000 cells of 1211 x 681: about 53 million rows of 8000 RGB pixels.
    std::vector<ContactSheetItem> items(400'000, ContactSheetItem{fs::path(), 0.0, ""});  // never opened
    try {
        generate_contact_sheet(context, utf8_from_path(video), "clip", items);
        FAIL() << "the page was allocated";
    } catch (const ContactSheetError& error) {
        // The page size in the message shows that the allocation failed, not an item: the empty
        // paths would fail too if they were opened.
        EXPECT_NE(std::string(error.what()).find("8000 x "), std::string::npos) << error.what();
    }
    // The page's memory is claimed before the cache folder is made, so a page that is too large
    // leaves nothing on disk.
    EXPECT_FALSE(path_exists(cache()));
    EXPECT_FALSE(path_exists(sheet_jpg()));
}

TEST_F(ContactSheetTest, NoItemsGiveNoSheet) {
    // Called directly, without the job around it, an empty list is no error: both paths in the
    // result stay unset.
    const ContactSheetResult result = generate_contact_sheet(context, utf8_from_path(video), "clip", {});
    EXPECT_FALSE(result.sheet.has_value());
    EXPECT_FALSE(result.pdf.has_value());
    EXPECT_FALSE(path_exists(cache()));
}

}  // namespace
}  // namespace vidrane
