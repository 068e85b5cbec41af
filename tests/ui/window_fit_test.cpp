// The window as people use it: any screen size, a summary that fits the screen, a status line
// that stays one line, controls that only open where they do something, settings kept where
// they can be, and a batch that keeps the list it started with.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <nlohmann/json.hpp>

#include "common/path_text.h"
#include "support/fake_process.h"
#include "ui/setting_combo.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace vidrane;
using namespace vidrane::test;

namespace {

constexpr int BATCH_TIMEOUT_MS = 20000;

QString failures_summary(int count) {
    QString text = "Done. Saved 0 JPG file(s) from " + QString::number(count) + " video(s).\n\nFailures:";
    for (int i = 1; i <= count; ++i)
        text +=
            QString(
                "\nbroken_%1.mp4: FFmpeg failed on broken_%1.mp4. Invalid data found when processing input")
                .arg(i);
    return text;
}

// Whether `widget` lies wholly inside the window's visible area.
bool inside_window(const QWidget* widget, const QWidget* window) {
    const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->rect().contains(rect);
}

}  // namespace

class WindowFitTest : public QObject {
    Q_OBJECT

private slots:
    void window_sizes_follow_the_screen_data() {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("initial");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("2560x1440 holds the design")
            << QSize(2560, 1400) << QSize(1720, 1080) << QSize(1560, 1020);
        QTest::newRow("1920x1200 at 100 %") << QSize(1920, 1160) << QSize(1720, 1080) << QSize(1560, 1020);
        QTest::newRow("1920x1080 at 100 %") << QSize(1920, 1040) << QSize(1720, 1000) << QSize(1560, 1000);
        QTest::newRow("1920x1080 at 125 %") << QSize(1536, 824) << QSize(1520, 784) << QSize(1520, 784);
        QTest::newRow("1366x768") << QSize(1366, 728) << QSize(1350, 688) << QSize(1350, 688);
        QTest::newRow("1920x1200 at 200 %") << QSize(960, 580) << QSize(944, 540) << QSize(944, 540);
    }

    // The design's sizes where the screen holds them, otherwise what it holds.
    void window_sizes_follow_the_screen() {
        QFETCH(QSize, available);
        QFETCH(QSize, initial);
        QFETCH(QSize, minimum);
        const WindowSizes sizes = fitted_window_sizes(available);
        QCOMPARE(sizes.initial, initial);
        QCOMPARE(sizes.minimum, minimum);
    }

    // The window opens within the test screen's free area, and its content asks for no more.
    void window_opens_within_its_screen() {
        TestWindow window;
        const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
        const WindowSizes sizes = fitted_window_sizes(available);
        QCOMPARE(window.root->size(), sizes.initial);
        QCOMPARE(window.root->minimumSize(), sizes.minimum);
    }

    void footer_stays_reachable_on_small_screens_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1366x768") << QSize(1350, 688);
        QTest::newRow("1920x1080 at 125 %") << QSize(1520, 784);
        QTest::newRow("1920x1080 at 200 %") << QSize(944, 480);
    }

    // Start, Cancel, the bar and the log stay in the window; the settings and the list scroll.
    void footer_stays_reachable_on_small_screens() {
        QFETCH(QSize, size);
        TestWindow window;
        VidraneApp& app = *window.app;
        window.root->setMinimumSize(fitted_window_sizes(size + WINDOW_FRAME_ALLOWANCE).minimum);
        window.root->resize(size);
        QVERIFY(QTest::qWaitForWindowExposed(window.root.get()));
        QTRY_COMPARE(window.root->size(), size);
        QVERIFY(window.root->minimumSizeHint().height() <= size.height());

        for (QWidget* widget :
             {static_cast<QWidget*>(app.start_button), static_cast<QWidget*>(app.cancel_button),
              static_cast<QWidget*>(app.progress_view->progress_bar),
              static_cast<QWidget*>(app.progress_view->log_text), static_cast<QWidget*>(app.quit_button)})
            QVERIFY2(inside_window(widget, window.root.get()), qPrintable(widget->objectName()));
        // The list and the folder row are reached by scrolling.
        QScrollBar* scroll = app.scroll_area->verticalScrollBar();
        app.scroll_area->ensureWidgetVisible(app.listbox);
        QVERIFY(app.listbox->visibleRegion().boundingRect().height() > 0);
        app.scroll_area->ensureWidgetVisible(app.settings_panel->global_output_button);
        QVERIFY(!app.settings_panel->global_output_button->visibleRegion().isEmpty());
        QVERIFY(scroll->maximum() >= 0);
    }

    // A small window keeps the log at its five lines and gives the rest to the settings and the
    // list; a taller one gives the log a share of its height, and the list grows as well.
    void log_grows_with_the_window() {
        TestWindow window;
        VidraneApp& app = *window.app;
        window.root->setMinimumSize(QSize(900, 500));
        window.root->resize(1350, 688);
        QVERIFY(QTest::qWaitForWindowExposed(window.root.get()));
        QTRY_COMPARE(window.root->size(), QSize(1350, 688));
        const int small_log = app.progress_view->log_text->height();
        const int small_list = app.listbox->height();
        QCOMPARE(small_log, app.progress_view->log_text->minimumHeight());
        window.root->resize(1350, 1400);
        QTRY_COMPARE(window.root->size(), QSize(1350, 1400));
        QTRY_VERIFY(app.progress_view->log_text->height() > small_log);
        const int tall_log = app.progress_view->log_text->height();
        QVERIFY2(tall_log - small_log >= (1400 - 688) / 6,
                 qPrintable(QString("%1 -> %2").arg(small_log).arg(tall_log)));
        QVERIFY(app.listbox->height() > small_list + 100);
    }

    // 50 failures: the box keeps the whole text, fits the screen and shows OK; the text scrolls.
    void summary_box_fits_the_screen() {
        TestWindow window;
        const QString text = failures_summary(50);
        MessageBox box(window.root.get(), QMessageBox::Information, "Finished", text);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QRect free_area = box.screen()->availableGeometry();
        QVERIFY2(box.frameGeometry().height() <= free_area.height(),
                 qPrintable(QString::number(box.height())));
        QVERIFY2(box.frameGeometry().width() <= free_area.width(), qPrintable(QString::number(box.width())));
        QCOMPARE(box.text_label->text(), text);
        QCOMPARE(box.text_label->textFormat(), Qt::PlainText);
        QVERIFY(box.text_area->verticalScrollBar()->maximum() > 0);
        QVERIFY(box.ok_button->isVisible());
        QVERIFY(inside_window(box.ok_button, &box));
        QTest::keyClick(&box, Qt::Key_Return);
        QCOMPARE(box.result(), int(QDialog::Accepted));

        // A short text gets a box no bigger than it needs, without a scroll bar.
        MessageBox small(window.root.get(), QMessageBox::Information, "Finished",
                         "Done. Saved 3 JPG file(s).");
        small.show();
        QVERIFY(QTest::qWaitForWindowExposed(&small));
        QCOMPARE(small.text_area->verticalScrollBar()->maximum(), 0);
        QVERIFY(small.height() < 300);
    }

    // The status line stays one line: a long summary is cut with an ellipsis, the whole text is
    // its tooltip, and the list keeps its room.
    void status_line_stays_one_line() {
        TestWindow window;
        VidraneApp& app = *window.app;
        QVERIFY(QTest::qWaitForWindowExposed(window.root.get()));
        const int list_height = app.listbox->height();
        const int line_height = app.progress_view->status_label->height();

        const QString text = failures_summary(20);
        app.set_status_text(text);
        QTest::qWait(50);
        QCOMPARE(app.status_text(), text);
        QCOMPARE(app.progress_view->status_label->text(), text);
        QCOMPARE(app.progress_view->status_label->toolTip(), text);
        QCOMPARE(app.progress_view->status_label->height(), line_height);
        QCOMPARE(app.listbox->height(), list_height);
        const QString shown = app.progress_view->status_label->shown_text();
        QVERIFY2(shown.startsWith("Done. Saved 0 JPG file(s) from 20 video(s).  Failures: broken_1.mp4"),
                 qPrintable(shown));
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY(!shown.contains('\n'));

        app.set_status_text("Ready");
        QCOMPARE(app.progress_view->status_label->shown_text(), QString("Ready"));
    }

    // Controls that change nothing in the current settings are disabled; those whose state the
    // design fixes say what they need.
    void controls_open_only_where_they_act() {
        WindowOptions options;
        options.settings_json = R"({"generate_contact_sheet": false, "generate_review_video": false,
                                    "review_video_width": "1280"})";
        TestWindow window(options);
        SettingsPanel& panel = *window.app->settings_panel;
        auto* crop = window.root->findChild<SettingCombo*>("review_video_crop_mode");
        auto* fps = window.root->findChild<SettingCombo*>("review_video_fps");

        QVERIFY(!panel.contact_sheet_pdf_check->isEnabled());
        QVERIFY(!window.check("Include timecode")->isEnabled());
        QVERIFY(!panel.contact_sheet_size_combo->isEnabled());
        QVERIFY(!panel.review_video_width_combo->isEnabled());
        QVERIFY(!crop->isEnabled());
        QVERIFY(!fps->isEnabled());
        for (QWidget* control :
             {static_cast<QWidget*>(panel.contact_sheet_pdf_check), static_cast<QWidget*>(crop),
              static_cast<QWidget*>(panel.interval_entry), static_cast<QWidget*>(panel.scene_threshold_combo),
              static_cast<QWidget*>(panel.contact_sheet_custom_width_entry),
              static_cast<QWidget*>(panel.global_output_button)})
            QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->objectName()));

        window.check("Generate contact sheet")->click();
        QVERIFY(panel.contact_sheet_pdf_check->isEnabled());
        QVERIFY(panel.contact_sheet_size_combo->isEnabled());

        window.check("Generate H.265 review video")->click();
        QVERIFY(panel.review_video_width_combo->isEnabled());
        QVERIFY(fps->isEnabled());
        QVERIFY2(!crop->isEnabled(), "the crop acts on the vertical width only");
        QVERIFY(choose(panel.review_video_width_combo, "vertical 1080x1920 autocrop"));
        QVERIFY(crop->isEnabled());
        QVERIFY(choose(panel.review_video_width_combo, "1920"));
        QVERIFY(!crop->isEnabled());

        // A batch leaves them as they are, and its end applies the same rules.
        window.check("Generate contact sheet")->click();
        QVERIFY(!panel.contact_sheet_pdf_check->isEnabled());
        window.app->apply_control_states(true);
        QVERIFY(!panel.contact_sheet_pdf_check->isEnabled());
        QVERIFY(fps->isEnabled());
        window.app->apply_control_states(false);
        QVERIFY(!panel.contact_sheet_pdf_check->isEnabled());
        QVERIFY(!crop->isEnabled());
    }

    // Where the program's folder cannot be written, the settings go to the user's folder, the
    // log says so once, and the next start reads them from there.
    void settings_fall_back_to_the_user_folder() {
        WindowOptions options;
        // A folder that is a file cannot take a settings file, whoever runs the test.
        options.settings_file = "blocked/vidrane_settings.json";
        TestWindow window(options);
        write_file(window.dir / "blocked", "not a folder");
        VidraneApp& app = *window.app;
        const std::filesystem::path user_file = window.user_settings_dir() / "vidrane_settings.json";
        QVERIFY(!std::filesystem::exists(user_file));

        app.engine().settings.set_text("interval", "7");
        app.persist_settings();
        QVERIFY(std::filesystem::exists(user_file));
        QCOMPARE(nlohmann::json::parse(read_file(user_file)).at("interval").get<std::string>(),
                 std::string("7"));
        QCOMPARE(nlohmann::json::parse(read_file(user_file)).size(), std::size_t{23});
        app.engine().settings.set_text("interval", "8");
        app.persist_settings();
        QCOMPARE(nlohmann::json::parse(read_file(user_file)).at("interval").get<std::string>(),
                 std::string("8"));
        const QString log = app.progress_view->log_text->toPlainText();
        const QString told = "Settings are kept in " +
                             QString::fromStdString(user_file.lexically_normal().make_preferred().string());
        QCOMPARE(log.count("Settings are kept in"), 1);
        QVERIFY2(log.contains(told), qPrintable(log));

        // Quit keeps its meaning: nothing saved.
        app.engine().settings.set_text("interval", "9");
        app.quit_without_saving();
        QCOMPARE(nlohmann::json::parse(read_file(user_file)).at("interval").get<std::string>(),
                 std::string("8"));

        // The next start on the same folders reads the user's file and says where it is.
        AppSetup setup;
        setup.settings_file = window.settings_file();
        setup.user_settings_dir = window.user_settings_dir();
        setup.locate_tools = false;
        setup.dialogs = &window.dialogs;
        std::unique_ptr<QMainWindow> root(create_root());
        VidraneApp again(root.get(), window.review_outputs, setup);
        QCOMPARE(again.settings_panel->interval_entry->text(), QString("8"));
        QCOMPARE(again.progress_view->log_text->toPlainText().count("Settings are kept in"), 1);
    }

    // The window's size and position come back at the next start, kept apart from the settings
    // file, whose 23 keys stay as they are; "Quit" remembers them too.
    void window_remembers_its_place() {
        TestWindow window;
        const QRect free_area = window.root->screen()->availableGeometry();
        const QRect place(free_area.topLeft() + QPoint(10, 20), window.root->minimumSize());
        window.root->setGeometry(place);
        QTRY_COMPARE(window.root->geometry().size(), place.size());
        const QRect left = window.root->geometry();
        window.app->quit_without_saving();
        QVERIFY(std::filesystem::exists(window.user_settings_dir() / "vidrane_window.ini"));
        QVERIFY(!std::filesystem::exists(window.settings_file()));

        AppSetup setup;
        setup.settings_file = window.settings_file();
        setup.user_settings_dir = window.user_settings_dir();
        setup.locate_tools = false;
        setup.dialogs = &window.dialogs;
        std::unique_ptr<QMainWindow> root(create_root());
        VidraneApp again(root.get(), window.review_outputs, setup);
        QCOMPARE(root->geometry(), left);
        again.on_close();
        QCOMPARE(nlohmann::json::parse(read_file(window.settings_file())).size(), std::size_t{23});
    }

    // A writable program folder keeps the settings; the user's folder is not touched.
    void settings_stay_next_to_the_program_when_they_can() {
        TestWindow window;
        window.app->persist_settings();
        QVERIFY(std::filesystem::exists(window.settings_file()));
        QVERIFY(!std::filesystem::exists(window.user_settings_dir()));
        QVERIFY(!window.app->progress_view->log_text->toPlainText().contains("Settings are kept in"));
    }

    // The batch runs on the list as it was at Start. Removing a waiting row, adding files and
    // clearing the list during the run change the list for the next batch, and the summary
    // counts the videos this batch went through.
    void batch_keeps_the_list_it_started_with() {
        WindowOptions options;
        options.ffmpeg_path = "stand-in/ffmpeg";
        options.ffprobe_path = "stand-in/ffprobe";
        TestWindow window(options);
        VidraneApp& app = *window.app;
        FakeProcesses fakes(stand_in);
        app.engine().set_process_starter(fakes.starter());
        app.engine().settings.set_flag("use_gpu", false);
        app.add_paths(
            {window.make_video("slow.mp4"), window.make_video("b.mp4"), window.make_video("c.mp4")});

        app.start_button->click();
        QVERIFY(app.is_processing());
        QTRY_VERIFY_WITH_TIMEOUT(!fakes.processes().empty() && app.engine().current_process.get(),
                                 BATCH_TIMEOUT_MS);

        app.listbox->item(2)->setSelected(true);
        window.button("Remove selected")->click();
        QCOMPARE(app.listbox->count(), 2);
        QCOMPARE(app.status_text(), QString("Remaining files: 2"));
        app.add_paths({window.make_video("d.mp4")});
        QCOMPARE(app.listbox->count(), 3);
        window.button("Clear list")->click();
        QCOMPARE(app.listbox->count(), 0);
        fakes.release_all();

        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        const auto boxes = window.dialogs.boxes();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].title, QString("Finished"));
        QCOMPARE(boxes[0].text, QString("Done. Saved 6 JPG file(s) from 3 video(s)."));
        QVERIFY(std::filesystem::exists(window.dir / "b - extracted images"));
        QVERIFY(std::filesystem::exists(window.dir / "c - extracted images"));
        QVERIFY(!std::filesystem::exists(window.dir / "d - extracted images"));
        QCOMPARE(app.engine().video_files.size(), std::size_t{0});

        // The next batch takes the list as it is now.
        app.add_paths({window.make_video("d.mp4")});
        window.dialogs.calls.clear();
        app.start_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        QCOMPARE(window.dialogs.boxes().at(0).text, QString("Done. Saved 2 JPG file(s) from 1 video(s)."));
        QVERIFY(std::filesystem::exists(window.dir / "d - extracted images"));
    }

    // Each row shows what the batch made of its video: done with its stills, failed (the
    // reason as its tooltip, in a colour of its own), running, and cancelled for the rest.
    void rows_show_each_video_state() {
        WindowOptions options;
        options.ffmpeg_path = "stand-in/ffmpeg";
        options.ffprobe_path = "stand-in/ffprobe";
        TestWindow window(options);
        VidraneApp& app = *window.app;
        FakeProcesses fakes(stand_in);
        app.engine().set_process_starter(fakes.starter());
        app.engine().settings.set_flag("use_gpu", false);
        app.add_paths({window.make_video("ok.mp4"), window.make_video("fail.mp4"),
                       window.make_video("slow.mp4"), window.make_video("later.mp4")});
        const QString folder = QDir::toNativeSeparators(QString::fromStdString(window.dir.path().string()));
        QCOMPARE(app.listbox->item(0)->text(), "ok.mp4   " + folder);

        app.start_button->click();
        QCOMPARE(app.listbox->item(3)->text(), "later.mp4   [waiting]   " + folder);
        QTRY_VERIFY_WITH_TIMEOUT(app.listbox->item(2)->text().startsWith("slow.mp4   [running"),
                                 BATCH_TIMEOUT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(app.listbox->item(0)->text(), "ok.mp4   [done, 2 stills]   " + folder,
                                  BATCH_TIMEOUT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(app.listbox->item(1)->text(), "fail.mp4   [failed]   " + folder,
                                  BATCH_TIMEOUT_MS);
        QVERIFY2(app.listbox->item(1)->toolTip().contains("broken"),
                 qPrintable(app.listbox->item(1)->toolTip()));
        QVERIFY(app.listbox->item(1)->foreground() != app.listbox->item(0)->foreground());

        app.cancel_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        QCOMPARE(app.listbox->item(2)->text(), "slow.mp4   [cancelled]   " + folder);
        QCOMPARE(app.listbox->item(3)->text(), "later.mp4   [cancelled]   " + folder);
        QCOMPARE(app.listbox->item(0)->text(), "ok.mp4   [done, 2 stills]   " + folder);
        QCOMPARE(app.last_output_folder(), QDir::toNativeSeparators(QString::fromStdString(
                                               (window.dir / "ok - extracted images").string())));
    }

    void time_left_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("text");
        QTest::newRow("too early") << 2.0 << 50.0 << "";
        QTest::newRow("too little done") << 30.0 << 0.5 << "";
        QTest::newRow("finished") << 30.0 << 100.0 << "";
        QTest::newRow("seconds, in fives") << 10.0 << 25.0 << "about 30 s left";
        QTest::newRow("minutes, rounded up") << 60.0 << 20.0 << "about 4 min left";
        QTest::newRow("hours") << 600.0 << 10.0 << "about 1 h 30 min left";
    }

    // The batch's time left, from its pace so far.
    void time_left() {
        QFETCH(double, elapsed);
        QFETCH(double, percent);
        QFETCH(QString, text);
        QCOMPARE(time_left_text(elapsed, percent), text);
    }

    // The bar shows its percent; the time left shows beside the status during a batch only.
    void bar_shows_its_percent() {
        TestWindow window;
        VidraneApp& app = *window.app;
        app.set_progress_value(42.5);
        QVERIFY(app.progress_view->progress_bar->isTextVisible());
        QCOMPARE(app.progress_view->progress_bar->text(), QString("42%"));
        QVERIFY(!app.progress_view->time_left_label->isVisible());
        app.progress_view->set_time_left("about 3 min left");
        QVERIFY(app.progress_view->time_left_label->isVisible());
        app.progress_view->set_time_left({});
        QVERIFY(!app.progress_view->time_left_label->isVisible());
    }

    // Keys for the list and the batch, named in the tooltips; Enter presses the focused button.
    void keyboard_paths() {
        TestWindow window;
        VidraneApp& app = *window.app;
        QMainWindow* root = window.root.get();
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root));

        QTest::keyClick(root, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(window.dialogs.calls.back().kind, QString("open_files"));
        QTest::keyClick(root, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window.dialogs.calls.back().kind, QString("existing_folder"));
        QVERIFY(window.button("Add video files")->toolTip().contains("Ctrl+O"));
        QVERIFY(window.button("Add folder")->toolTip().contains("Ctrl+Shift+O"));
        QVERIFY(window.button("Remove selected")->toolTip().contains("Del"));
        QVERIFY(window.button("Start batch extraction")->toolTip().contains("Ctrl+Return"));
        QVERIFY(window.button("Cancel")->toolTip().contains("Esc"));

        app.add_paths({window.make_video("a.mp4"), window.make_video("b.mp4")});
        app.listbox->setFocus();
        app.listbox->item(0)->setSelected(true);
        QTest::keyClick(app.listbox, Qt::Key_Delete);
        QCOMPARE(app.listbox->count(), 1);
        QCOMPARE(app.status_text(), QString("Remaining files: 1"));
        // In an entry, Delete stays the entry's.
        app.settings_panel->interval_entry->setFocus();
        app.listbox->item(0)->setSelected(true);
        QTest::keyClick(app.settings_panel->interval_entry, Qt::Key_Delete);
        QCOMPARE(app.listbox->count(), 1);

        // Enter on a focused button presses it.
        window.dialogs.calls.clear();
        window.button("About")->setFocus();
        QTest::keyClick(window.button("About"), Qt::Key_Return);
        QCOMPARE(window.dialogs.boxes().size(), std::size_t{1});
        QCOMPARE(window.dialogs.boxes()[0].title, QString("About"));

        // Ctrl+Return starts, Escape cancels.
        window.dialogs.calls.clear();
        QTest::keyClick(root, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(app.is_processing());
        QTest::keyClick(root, Qt::Key_Escape);
        QVERIFY(app.engine().cancel_requested.load());
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
    }

    // A focused control looks different from an unfocused one in the dark theme.
    void focus_shows() {
        TestWindow window;
        VidraneApp& app = *window.app;
        window.root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.root.get()));
        const QList<QWidget*> controls = {window.button("Add folder"), window.check("Bypass existing files"),
                                          app.settings_panel->interval_entry, app.settings_panel->mode_combo,
                                          app.listbox};
        for (QWidget* control : controls) {
            window.button("Quit")->setFocus();
            QTRY_VERIFY(!control->hasFocus());
            const QImage before = control->grab().toImage();
            control->setFocus();
            QTRY_VERIFY(control->hasFocus());
            const QImage after = control->grab().toImage();
            QVERIFY2(before != after,
                     qPrintable(control->objectName() + " " + control->metaObject()->className()));
        }
    }
};

VIDRANE_QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
