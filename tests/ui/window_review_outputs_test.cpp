// A whole batch from the window with the real FFmpeg: the stills and the contact sheet that a
// user finds next to the video, and the summary box.

#include <QColor>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>

#include <nlohmann/json.hpp>

#include "review/contact_sheet_layout.h"
#include "support/media.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace vidrane;
using namespace vidrane::test;

namespace {

// Bounds one whole batch. The waits below end as soon as the batch does, so the full two minutes
// pass only when it hangs.
constexpr int BATCH_TIMEOUT_MS = 120000;

// Looks at the folder's direct entries only. The extension includes its dot and is matched by
// case: ".jpg" counts "a.jpg" but not "a.JPG". A missing folder makes the iterator throw instead
// of giving 0.
int count_files_with_extension(const std::filesystem::path& folder, const std::string& extension) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == extension) ++count;
    }
    return count;
}

}  // namespace

class WindowReviewOutputsTest : public QObject {
    Q_OBJECT

private slots:
    void batch_makes_the_contact_sheet() {
        const auto ffmpeg = system_ffmpeg();
        const auto ffprobe = system_ffprobe();
        // QSKIP returns from the test and reports it as skipped, so a machine without the tools
        // doesn't count as a failure.
        if (!ffmpeg || !ffprobe) QSKIP("ffmpeg and ffprobe are needed");

        WindowOptions options;
        options.ffmpeg_path = ffmpeg;
        options.ffprobe_path = ffprobe;
        // "small" is not the default width, so the sheet's width shows the setting reached it.
        nlohmann::json settings;
        settings["use_gpu"] = false;
        // The interval is stored as text, not as a JSON number.
        settings["interval"] = "1";
        settings["generate_contact_sheet"] = true;
        settings["contact_sheet_size"] = "small";
        options.settings_json = settings.dump();
        TestWindow window(options);
        VidraneApp& app = *window.app;
        const std::filesystem::path clip = window.dir / "clip.mp4";
        make_test_clip(clip, 3.0);
        app.add_paths({QString::fromStdString(clip.string())});

        window.button("Start batch extraction")->click();
        // The click has to start the batch before it returns. Without this check, a start that was
        // refused would satisfy the wait below at once.
        QVERIFY(app.is_processing());
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);

        const std::filesystem::path stills_dir = window.dir / "clip - extracted images";
        QVERIFY(std::filesystem::is_directory(stills_dir));
        // The count on disk is the expected value for both the summary and the sheet layout, so
        // the test doesn't fix how many frames FFmpeg yields.
        const int stills = count_files_with_extension(stills_dir, ".jpg");
        QVERIFY(stills > 0);

        // A failed QCOMPARE leaves the test, so boxes[0] is read only when a box exists.
        const auto boxes = window.dialogs.boxes();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].kind, QString("information"));
        QCOMPARE(boxes[0].title, QString("Finished"));
        QCOMPARE(boxes[0].text, QString("Done. Saved %1 JPG file(s) from 1 video(s).").arg(stills));
        QCOMPARE(boxes[0].output_folder, QString::fromStdString(stills_dir.string()));

        const std::filesystem::path sheet_file = window.dir / "clip_contactsheet.jpg";
        QVERIFY(std::filesystem::exists(sheet_file));
        const QString log = app.progress_view->log_text->toPlainText();
        // The newlines on both sides make this match a complete log line, not part of a longer
        // one.
        QVERIFY2(log.contains("\nContact sheet: " + QString::fromStdString(sheet_file.string()) + "\n"),
                 qPrintable(log));
        const QImage sheet(QString::fromStdString(sheet_file.string()));
        QVERIFY(!sheet.isNull());
        // Timecodes under the thumbnails are on by default.
        const ContactSheetLayout layout = compute_contact_sheet_layout(stills, 1600, true);
        // 1600 is the page width expected for "small". The height follows from the number of
        // stills, and the cast gives QCOMPARE two operands of one type.
        QCOMPARE(sheet.width(), 1600);
        QCOMPARE(static_cast<long long>(sheet.height()), layout.page_h);
        // The first thumbnail shows the colourful test picture, not the black page.
        const PixelPoint cell = contact_sheet_cell_position(layout, 0);
        // Half the thumbnail's size added to the cell's position gives its middle: a cell at x 20
        // with a width of 300 is sampled at x 170.
        const QColor centre = sheet.pixelColor(static_cast<int>(cell.x) + layout.thumb_w / 2,
                                               static_cast<int>(cell.y) + layout.thumb_h / 2);
        // Black sums to 0 and white to 765. The margin of 60 keeps slight JPEG noise on black from
        // passing: (20, 20, 20) still fails.
        QVERIFY2(centre.red() + centre.green() + centre.blue() > 60, qPrintable(centre.name()));
    }

    // A failed PDF doesn't undo the batch: the stills and the JPG sheet remain, the box is still
    // titled "Finished", and the failure is added to its text.
    void a_pdf_that_is_not_written_is_listed_under_failures() {
        const auto ffmpeg = system_ffmpeg();
        const auto ffprobe = system_ffprobe();
        if (!ffmpeg || !ffprobe) QSKIP("ffmpeg and ffprobe are needed");

        WindowOptions options;
        options.ffmpeg_path = ffmpeg;
        options.ffprobe_path = ffprobe;
        nlohmann::json settings;
        settings["use_gpu"] = false;
        settings["interval"] = "1";
        settings["generate_contact_sheet"] = true;
        // The PDF depends on the contact sheet, so both settings are on.
        settings["contact_sheet_pdf"] = true;
        options.settings_json = settings.dump();
        TestWindow window(options);
        VidraneApp& app = *window.app;
        const std::filesystem::path clip = window.dir / "clip.mp4";
        make_test_clip(clip, 2.0);
        // A folder holds the PDF's name.
        std::filesystem::create_directory(window.dir / "clip_contactsheet.pdf");
        app.add_paths({QString::fromStdString(clip.string())});

        window.button("Start batch extraction")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);

        const int stills = count_files_with_extension(window.dir / "clip - extracted images", ".jpg");
        QVERIFY(stills > 0);
        QVERIFY(std::filesystem::exists(window.dir / "clip_contactsheet.jpg"));
        const auto boxes = window.dialogs.boxes();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].title, QString("Finished"));
        // The expected text stops after "Cannot write " because what follows varies with the test
        // folder.
        const QString head = QString(
                                 "Done. Saved %1 JPG file(s) from 1 video(s).\n\nFailures:\n"
                                 "clip.mp4: contact sheet PDF failed (Cannot write ")
                                 .arg(stills);
        QVERIFY2(boxes[0].text.startsWith(head), qPrintable(boxes[0].text));
        // Two line breaks precede "Failures:" and one follows it, so three in all means exactly
        // one failure, with its reason on a single line.
        QCOMPARE(boxes[0].text.count('\n'), 3);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
VIDRANE_QTEST_MAIN(WindowReviewOutputsTest)
#include "window_review_outputs_test.moc"
