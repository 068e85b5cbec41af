// The window as a whole: start-up state, the settings file on the two ways out, the footer
// and the three small dialogs.

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include <nlohmann/json.hpp>

#include "common/app_info.h"
#include "ui/setting_combo.h"
#include "ui/theme.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace vidrane;
using namespace vidrane::test;

// Drives the whole window through its controls, with a TestWindow built afresh in each test. Qt
// Test runs every private slot as a test, except that a slot ending in _data supplies the rows for
// the slot named without that ending, which reads them with QFETCH. A failing QCOMPARE or QVERIFY
// returns from its slot at once, so later lines can rely on the earlier checks.
class AppWindowTest : public QObject {
    Q_OBJECT

private slots:
    void start_up_state() {
        TestWindow window;
        VidraneApp& app = *window.app;
        // The version is CMake's project version.
        QCOMPARE(app.root->windowTitle(),
                 QString("Vidrane v%1.%2").arg(VIDRANE_VERSION_MAJOR).arg(VIDRANE_VERSION_MINOR));
        // 1720x1080 and at least 1560x1020 where the screen holds them (window_fit_test).
        const WindowSizes sizes = fitted_window_sizes(app.root->screen()->availableGeometry().size());
        QCOMPARE(app.root->size(), sizes.initial);
        QCOMPARE(app.root->minimumSize(), sizes.minimum);
        QCOMPARE(app.progress_view->status_label->text(), QString("Ready"));
        QCOMPARE(app.progress_view->current_file_label->text(), QString("No file in progress"));
        QCOMPARE(app.progress_view->progress_bar->value(), 0);
        QVERIFY(!app.cancel_button->isEnabled());
        QVERIFY(app.progress_view->log_text->isReadOnly());
        QCOMPARE(app.progress_view->log_text->toPlainText(), QString());
        // Opening the window alone must not create the settings file.
        QVERIFY(!std::filesystem::exists(window.settings_file()));

        QStringList titles;
        for (auto* frame : app.root->findChildren<QGroupBox*>()) titles << frame->title();
        // The list fixes the order of the groups as well as their titles. The extra parentheses
        // keep the macro from splitting the braces at their commas.
        QCOMPARE(titles, (QStringList{"Extraction settings", "Video files", "Progress and log"}));

        // Defaults reach the controls.
        QCOMPARE(app.settings_panel->mode_combo->shown_text(), QString("interval"));
        QCOMPARE(app.settings_panel->interval_entry->text(), QString("5"));
        QCOMPARE(app.settings_panel->quality_percent_entry->text(), QString("92"));
        QVERIFY(app.settings_panel->gpu_check->isChecked());
        QVERIFY(window.check("Timecode in filenames")->isChecked());
        QVERIFY(!window.check("Frame number in filenames")->isChecked());
        // This control is found by its object name, so renaming the object breaks the lookup and
        // the test with it.
        QCOMPARE(app.root->findChild<SettingCombo*>("review_video_width")->shown_text(), QString("1280"));
        QCOMPARE(app.settings_panel->contact_sheet_custom_width_entry->text(), QString("2400"));
    }

    void saved_settings_reach_the_controls() {
        WindowOptions options;
        options.settings_json =
            R"({"output_format": "png", "interval": 2.5, "use_gpu": 0, "global_output_path": "D:/Stills \u00e9t\u00e9",)"
            R"( "unknown": 1})";
        TestWindow window(options);
        VidraneApp& app = *window.app;
        QCOMPARE(app.settings_panel->output_format_combo->shown_text(), QString("png"));
        QCOMPARE(app.settings_panel->interval_entry->text(), QString("2.5"));
        QVERIFY(!app.settings_panel->gpu_check->isChecked());
        QCOMPARE(app.settings_panel->global_output_entry->text(),
                 QString::fromUtf8("D:/Stills \u00e9t\u00e9"));
        // Choosing png hides the quality entry. isHidden() asks about the entry itself, while
        // isVisible() would also be false because of a parent that is not shown.
        QVERIFY(app.settings_panel->quality_percent_entry->isHidden());
    }

    void settings_file_on_the_way_out_data() {
        // The column names and types have to match the QFETCH lines of the test. The four rows
        // pair both ways out with and without an earlier file.
        QTest::addColumn<bool>("by_quit");
        QTest::addColumn<bool>("file_before");
        QTest::newRow("close request, no file yet") << false << false;
        QTest::newRow("close request over an old file") << false << true;
        QTest::newRow("Quit, no file yet") << true << false;
        QTest::newRow("Quit over an old file") << true << true;
    }

    // Closing the window writes every setting as it stands, valid or not; "Quit" writes nothing.
    void settings_file_on_the_way_out() {
        QFETCH(bool, by_quit);
        QFETCH(bool, file_before);
        // The value 9 differs from the default 5, so a file rewritten from defaults would not pass
        // for the old one.
        const std::string old_file = R"({"interval": "9"})";
        WindowOptions options;
        if (file_before) options.settings_json = old_file;
        TestWindow window(options);
        VidraneApp& app = *window.app;

        // Typing adds to the text already there, so without the clearing the entry would hold "9"
        // or "5" together with "abc".
        app.settings_panel->interval_entry->clear();
        QTest::keyClicks(app.settings_panel->interval_entry, "abc");
        window.check("Frame number in filenames")->click();
        QVERIFY(choose(app.settings_panel->output_format_combo, "exr"));

        if (by_quit) {
            window.button("Quit")->click();
        } else {
            QVERIFY(app.root->close());
        }
        QVERIFY(!app.root->isVisible());

        if (by_quit) {
            // Quit leaves things as they were: no file appears where there was none, and an old
            // one keeps its exact bytes despite the three changes above.
            QCOMPARE(std::filesystem::exists(window.settings_file()), file_before);
            if (file_before) QCOMPARE(read_file(window.settings_file()), old_file);
            return;
        }
        const auto saved = nlohmann::ordered_json::parse(read_file(window.settings_file()));
        // The count covers every setting, so adding or dropping one means changing it here. The
        // ordered parser keeps the keys as the file has them, so begin() is the first one written;
        // the plain json type would sort them by name.
        QCOMPARE(saved.size(), std::size_t{23});
        QCOMPARE(saved.begin().key(), std::string("extract_mode"));
        // The text that is no number is saved as typed, neither corrected nor replaced by the
        // default.
        QCOMPARE(saved.at("interval").get<std::string>(), std::string("abc"));
        QCOMPARE(saved.at("frame_number_names").get<bool>(), true);
        QCOMPARE(saved.at("output_format").get<std::string>(), std::string("exr"));
    }

    // Closing the window during an extraction cancels the batch (FFmpeg ends) and waits for the
    // worker, so nothing of the batch runs on while the program ends.
    void close_during_a_batch_ends_it() {
#ifdef _WIN32
        QSKIP("the stand-in FFmpeg is a POSIX shell script");
#endif
        TempDir tools{"vidrane-ui-tools"};
        // The script adds one line to "starts" beside itself for each run, so the file counts the
        // starts. With exec the sleep takes over the shell's process, so ending the child ends the
        // sleep too. Its 60 seconds outlast each of the 20-second waits below.
        write_file(tools / "ffmpeg",
                   "#!/bin/sh\necho started >> \"$(dirname \"$0\")/starts\"\nexec sleep 60\n");
        // A file written by write_file is not executable by itself.
        std::filesystem::permissions(tools / "ffmpeg", std::filesystem::perms::owner_all);
        WindowOptions options;
        options.settings_json = R"({"use_gpu": false})";
        options.ffmpeg_path = tools / "ffmpeg";
        // Held by pointer so that the test can destroy the window and still look at the extraction
        // afterwards.
        auto window = std::make_unique<TestWindow>(options);
        VidraneApp& app = *window->app;
        app.add_paths({window->make_video("a.mp4"), window->make_video("b.mp4")});
        app.start_button->click();
        // The script writes the file and the worker sets the current process, in no fixed order as
        // seen from here, so the test waits for both.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(tools / "starts"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(app.engine().current_process.get() != nullptr, 20000);
        // Fetched before the close, so that the same process can be asked again once the window is
        // gone.
        const auto extraction = app.engine().current_process.get();
        QVERIFY(extraction->running());

        QVERIFY(app.root->close());
        window.reset();
        QVERIFY(!extraction->running());
        QCOMPARE(read_file(tools / "starts"), std::string("started\n"));  // b.mp4 never started
    }

    void about_box() {
        TestWindow window;
        window.button("About")->click();
        const auto boxes = window.dialogs.boxes();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].kind, QString("information"));
        QCOMPARE(boxes[0].title, QString("About"));
        const QStringList lines = boxes[0].text.split('\n');
        // Blank lines count too, as at indexes 2 and 13. A line added to or taken from the text
        // shifts the indexes after it and changes this total.
        QCOMPARE(lines.size(), 18);
        QCOMPARE(lines[0], QString::fromUtf8(APP_TITLE));
        QCOMPARE(lines[1], QString("by Jorvan Teleck - Zembrel Artworks - ") + QString::fromUtf8(MAKER_URL));
        // The comparison above has the same constant on both sides and would pass with an empty
        // one, hence this separate check.
        QVERIFY(QString::fromUtf8(MAKER_URL).size() > 0);
        QCOMPARE(lines[2], QString());
        QCOMPARE(lines[3], QString("Extract still images from video with FFmpeg."));
        QCOMPARE(lines[13], QString());
        QCOMPARE(lines[14], QString("Disclaimer:"));
        QCOMPARE(lines[17], QString("The user is solely responsible for how extracted images are used."));
    }

    void donation_page_data() {
        QTest::addColumn<bool>("browser_opens");
        QTest::newRow("browser opens") << true;
        QTest::newRow("no browser") << false;
    }

    void donation_page() {
        QFETCH(bool, browser_opens);
        TestWindow window;
        window.dialogs.url_opens = browser_opens;
        window.button("Fuel the machine")->click();
        QCOMPARE(window.dialogs.calls.size(), std::size_t{1});
        QCOMPARE(window.dialogs.calls[0].kind, QString("open_url"));
        QCOMPARE(window.dialogs.calls[0].text, QString::fromUtf8(DONATION_URL));
        // Both rows expect the same: a browser that does not open brings up no message box and
        // leaves the status at "Ready".
        QVERIFY(window.dialogs.boxes().empty());
        QCOMPARE(window.app->status_text(), QString("Ready"));
    }

    // The folder picker fills the setting and its entry; cancelling keeps what was there.
    void browse_for_the_global_folder() {
        WindowOptions options;
        options.settings_json = R"({"global_output": true})";
        TestWindow window(options);
        VidraneApp& app = *window.app;
        // No answer has been prepared, so the picker acts as if cancelled, and the setting and its
        // entry both stay empty.
        window.button("Browse")->click();
        QCOMPARE(window.dialogs.calls.back().kind, QString("existing_folder"));
        QCOMPARE(window.dialogs.calls.back().title, QString("Select global output folder"));
        QCOMPARE(app.engine().settings.text("global_output_path"), std::string());
        QCOMPARE(app.settings_panel->global_output_entry->text(), QString());

        // One answer serves one click: the next Browse takes this folder, and the one after it is
        // cancelled again. The folder need not exist for its path to be taken over.
        window.dialogs.folder_answers = {"/srv/no such folder"};
        window.button("Browse")->click();
        QCOMPARE(app.engine().settings.text("global_output_path"), std::string("/srv/no such folder"));
        QCOMPARE(app.settings_panel->global_output_entry->text(), QString("/srv/no such folder"));

        window.button("Browse")->click();
        QCOMPARE(app.settings_panel->global_output_entry->text(), QString("/srv/no such folder"));
    }

    // Paths and messages are shown as text, never read as markup.
    void display_values_are_plain_text() {
        TestWindow window;
        VidraneApp& app = *window.app;
        // The name travels through the progress queue and reaches the label only when the window
        // next empties it, so the check below retries instead of comparing once.
        app.engine().progress_queue.queue_current_file("<b>clip</b>.mp4");
        QTRY_COMPARE(app.progress_view->current_file_label->text(), QString("<b>clip</b>.mp4"));
        QCOMPARE(app.progress_view->current_file_label->textFormat(), Qt::PlainText);
        QCOMPARE(app.progress_view->status_label->textFormat(), Qt::PlainText);
    }

    void theme_sheet_uses_the_palette() {
        const QString sheet = dark_style_sheet();
        // Each palette value has to turn up in the finished sheet; on a failure the second
        // argument of QVERIFY2 names the missing colour.
        for (const char* colour : {DARK_BG, DARK_PANEL, DARK_PANEL_2, DARK_BORDER, DARK_TEXT, DARK_MUTED,
                                   DARK_ACCENT, INPUT_BG, INPUT_DISABLED})
            QVERIFY2(sheet.contains(QString::fromLatin1(colour)), colour);
        // No constant name is left unreplaced.
        QVERIFY(!sheet.contains("DARK_") && !sheet.contains("INPUT_"));
        TestWindow window;
        QCOMPARE(window.app->root->palette().color(QPalette::Window), QColor(DARK_BG));
        QCOMPARE(window.app->progress_view->log_text->font().family(), QString("Consolas"));
    }
};

// The test class is declared in a source file, so its moc output has to be included after the
// class.
VIDRANE_QTEST_MAIN(AppWindowTest)
#include "app_window_test.moc"
