// Start's refusals, the locks of a running batch, Cancel, and the poll that drains the
// progress channel (with its boxes opened inside the drain).

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>

#include <nlohmann/json.hpp>

#include "ui/setting_combo.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace vidrane;
using namespace vidrane::test;

namespace {

// The controls a batch locks, by what they are called on screen.
struct Locks {
    // locks_of fills these by position from a braced list. All are bool, so a swapped pair would
    // still compile and compare the wrong controls: keep both orders alike.
    bool start, cancel, interval, format, mode, gpu, folder, browse, quality;
};

// isEnabled() is also false when a parent widget is disabled, so a lock on a whole group shows
// here just like a lock on the control itself.
Locks locks_of(const VidraneApp& app) {
    return {app.start_button->isEnabled(),
            app.cancel_button->isEnabled(),
            app.settings_panel->interval_entry->isEnabled(),
            app.settings_panel->output_format_combo->isEnabled(),
            app.settings_panel->mode_combo->isEnabled(),
            app.settings_panel->gpu_check->isEnabled(),
            app.settings_panel->global_output_entry->isEnabled(),
            app.settings_panel->global_output_button->isEnabled(),
            app.settings_panel->quality_percent_entry->isEnabled()};
}

// The comparison is written out field by field; a field added to Locks but not here would let two
// different states pass as the same.
bool same(const Locks& a, const Locks& b) {
    return a.start == b.start && a.cancel == b.cancel && a.interval == b.interval && a.format == b.format &&
           a.mode == b.mode && a.gpu == b.gpu && a.folder == b.folder && a.browse == b.browse &&
           a.quality == b.quality;
}

// Upper bound for QTRY waits, which return as soon as their condition holds, so a generous value
// costs time only when a test fails.
constexpr int BATCH_TIMEOUT_MS = 20000;

}  // namespace

// Every slot builds its own TestWindow, so no settings, queue or recorded boxes pass from one test
// to the next. Checks placed straight after a click run before the event loop turns again and so
// see what the click itself did; checks on a batch's results wait with QTRY macros, which let
// events, and with them the poll, run.
class BatchControlTest : public QObject {
    Q_OBJECT

private slots:
    // Several rows break more than one condition on purpose: the box that is expected then fixes
    // the order in which Start makes its checks.
    void start_refusals_data() {
        QTest::addColumn<bool>("have_ffmpeg");
        QTest::addColumn<bool>("have_ffprobe");
        QTest::addColumn<bool>("with_video");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");

        const QString ffmpeg =
            "Place ffmpeg.exe next to this script or next to the final EXE, then launch again.";
        // Both tools and the video are missing, yet the one box expected is about FFmpeg, so that
        // check has to come first.
        QTest::newRow("ffmpeg missing comes before the empty list") << false << false << false << "{}"
                                                                    << "critical"
                                                                    << "FFmpeg not found" << ffmpeg;
        QTest::newRow("ffmpeg missing with a video") << false << true << true << "{}"
                                                     << "critical"
                                                     << "FFmpeg not found" << ffmpeg;
        // The list is empty here too, which puts the ffprobe check ahead of the one for videos.
        QTest::newRow("ffprobe missing")
            << true << false << false << "{}"
            << "critical"
            << "FFprobe not found"
            << "Place ffprobe.exe next to this script or next to the final EXE, then "
               "launch again.";
        // The interval "abc" would be refused as well; expecting the warning shows that the list
        // is looked at before the interval is parsed.
        QTest::newRow("empty list is a warning") << true << true << false << R"({"interval": "abc"})"
                                                 << "warning"
                                                 << "No files"
                                                 << "Please add at least one video file.";
        QTest::newRow("no file name option")
            << true << true << true << R"({"timecode_names": false, "frame_number_names": false})"
            << "critical"
            << "Filename options"
            << "Please enable timecode, frame number, or both for output filenames.";
        // "5 s" starts with a valid number, so a parser that stopped at the first odd character
        // would accept it as 5. The whole text has to be a number.
        QTest::newRow("bad interval") << true << true << true << R"({"interval": "5 s"})"
                                      << "critical"
                                      << "Invalid interval"
                                      << "Please enter a valid number greater than 0.";
        // 92.5 lies between 1 and 100, so it is the fraction that gets refused here, not the
        // range.
        QTest::newRow("bad quality") << true << true << true << R"({"quality_percent": "92.5"})"
                                     << "critical"
                                     << "Invalid JPG quality"
                                     << "Please enter a JPG quality value between 1 and 100.";
        // Both times are unreadable and the message names "abc", so the in time is parsed before
        // the out time.
        QTest::newRow("bad in time") << true << true << true << R"({"in_time": "abc", "out_time": "xyz"})"
                                     << "critical"
                                     << "Invalid In/Out"
                                     << "Invalid time value: abc";
        // Three blanks are not an empty string; the row shows that a path of nothing but spaces
        // counts as no folder.
        QTest::newRow("blank global folder")
            << true << true << true << R"({"global_output": true, "global_output_path": "   "})"
            << "critical"
            << "Missing folder"
            << "Choose a global output folder or uncheck the option.";
    }

    // The first failing check shows its box and nothing else happens.
    void start_refusals() {
        QFETCH(bool, have_ffmpeg);
        QFETCH(bool, have_ffprobe);
        QFETCH(bool, with_video);
        QFETCH(QString, settings);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, message);

        WindowOptions options;
        options.have_ffmpeg = have_ffmpeg;
        options.have_ffprobe = have_ffprobe;
        // The values go in as saved settings, before the window exists, so text that no control
        // would offer can still reach Start.
        options.settings_json = settings.toStdString();
        TestWindow window(options);
        VidraneApp& app = *window.app;
        if (with_video) app.add_paths({window.make_video("clip.mp4")});
        // Cleared first, so that a settings file found at the end could only have been written by
        // the click. remove() does not mind if there is no file.
        std::filesystem::remove(window.settings_file());
        // Taken after add_paths, so that whatever adding a video does to the display is already
        // part of the "before" state.
        const Locks before = locks_of(app);
        const QString status = app.status_text();

        app.start_button->click();

        const auto boxes = window.dialogs.boxes();
        // Has to precede boxes[0]: a failed QCOMPARE returns from the test, which keeps the index
        // from reaching into an empty list.
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].kind, kind);
        QCOMPARE(boxes[0].title, title);
        QCOMPARE(boxes[0].text, message);
        QVERIFY(!app.is_processing());
        QVERIFY(same(locks_of(app), before));
        QCOMPARE(app.status_text(), status);
        // A refusal posts no message either, so the poll has nothing to apply later that would
        // alter the display after these checks.
        QVERIFY(app.engine().progress_queue.empty());
        QVERIFY(!std::filesystem::exists(window.settings_file()));
    }

    void batch_locks_until_the_summary_box_is_closed_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("jpg locks the quality entry") << "jpg";
        QTest::newRow("png leaves it alone") << "png";
    }

    // Start saves, locks and resets the display; the summary box opens while everything is
    // still locked, and "finish" unlocks only once it is closed.
    void batch_locks_until_the_summary_box_is_closed() {
        QFETCH(QString, format);
        TestWindow window;
        VidraneApp& app = *window.app;
        const QString folder = QString::fromStdString(window.dir.path().string());
        // Setting the flag in the model is followed by an explicit toggle_global_output(), which
        // applies the folder rule. The entry and Browse must be enabled before Start, or finding
        // them disabled afterwards would prove nothing.
        app.engine().settings.set_flag("global_output", true);
        app.engine().settings.set_text("global_output_path", folder.toStdString());
        app.settings_panel->toggle_global_output();
        QVERIFY(choose(app.settings_panel->output_format_combo, format));
        app.add_paths({window.make_video("clip.mp4")});
        // Any value other than 0 will do: it makes the reset to 0 after Start visible.
        app.set_progress_value(55);

        // Stays empty if no box ever opens, so the check further down can tell "no box" from "a
        // box with other locks".
        std::optional<Locks> locks_while_box_open;
        bool processing_while_box_open = false;
        window.dialogs.while_box_open = [&](const DialogCall&) {
            locks_while_box_open = locks_of(app);
            processing_while_box_open = app.is_processing();
        };

        app.start_button->click();

        QVERIFY(app.is_processing());
        QVERIFY(std::filesystem::exists(window.settings_file()));
        // Existence alone would not show that Start saved just now; the format and folder chosen
        // above must be in the file.
        const auto saved = nlohmann::json::parse(read_file(window.settings_file()));
        QCOMPARE(saved.at("output_format").get<std::string>(), format.toStdString());
        QCOMPARE(saved.at("global_output_path").get<std::string>(), folder.toStdString());

        const Locks running = locks_of(app);
        QVERIFY(!running.start && running.cancel);
        QVERIFY(!running.interval && !running.format && !running.mode && !running.gpu);
        QVERIFY(!running.folder && !running.browse);
        // For jpg the right side is false, so the entry must be locked; for png it is true, so the
        // batch must have left it enabled.
        QCOMPARE(running.quality, format != "jpg");
        // What a batch leaves usable.
        QVERIFY(app.root->findChild<QLineEdit*>("in_time")->isEnabled());
        QVERIFY(app.root->findChild<QCheckBox*>("timecode_names")->isEnabled());
        QVERIFY(app.root->findChild<QCheckBox*>("global_output")->isEnabled());
        QVERIFY(window.button("Add video files")->isEnabled());
        QVERIFY(window.button("Quit")->isEnabled());
        QCOMPARE(app.status_text(), QString("Starting..."));
        QCOMPARE(app.current_file_text(), QString("Preparing batch..."));
        QCOMPARE(app.progress_value(), 0.0);
        QCOMPARE(app.progress_view->progress_bar->value(), 0);

        // A second Start while running does nothing.
        app.start_button->click();
        // Qt ignores a click on a disabled button, so the line before tests the lock alone. The
        // direct call goes round the button and tests that start_processing itself turns down a
        // second batch.
        app.start_processing();

        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        const auto boxes = window.dialogs.boxes();
        // A second batch slipping through would have brought a second summary box.
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].kind, QString("information"));
        QCOMPARE(boxes[0].title, QString("Finished"));
        QVERIFY(processing_while_box_open);
        // The optional is tested first, since reading it while empty is undefined.
        QVERIFY(locks_while_box_open && same(*locks_while_box_open, running));

        const Locks idle = locks_of(app);
        QVERIFY(idle.start && !idle.cancel);
        QVERIFY(idle.interval && idle.format && idle.mode && idle.gpu && idle.folder && idle.browse);
        // Holds in the png row as well: the entry is hidden then, but hidden and disabled are
        // separate states.
        QVERIFY(idle.quality);
        // Unlocking does not enable everything: outside scene cut mode the threshold stays
        // disabled, as the mode rule wants.
        QVERIFY(!app.settings_panel->scene_threshold_combo->isEnabled());
        const QString log = app.progress_view->log_text->toPlainText();
        QVERIFY2(log.startsWith("Batch started with 1 video(s).\n"), qPrintable(log));
        // The summary is the last thing logged, with the same text as the box and one line break
        // added.
        QVERIFY2(log.endsWith(boxes[0].text + "\n"), qPrintable(log));
        QCOMPARE(app.status_text(), boxes[0].text);
    }

    // During a batch the folder check box opens the folder entry that Start locked, and the rule
    // of another control that a batch leaves usable does not lock it again. The summary box
    // holds the batch open while the test works the controls.
    void folder_entry_opened_during_a_batch_stays_open() {
        TestWindow window;
        VidraneApp& app = *window.app;
        SettingsPanel& panel = *app.settings_panel;
        app.add_paths({window.make_video("clip.mp4")});
        // Set on the last line of the callback. A failing QVERIFY in there returns from the lambda
        // alone, so without this flag the test body could not tell an early exit, or a box that
        // never opened, from a full run.
        bool worked_while_running = false;
        window.dialogs.while_box_open = [&](const DialogCall&) {
            QVERIFY(app.is_processing());
            QVERIFY(!panel.global_output_entry->isEnabled());
            window.check("Define global output folder")->click();
            QVERIFY(panel.global_output_entry->isEnabled());
            QVERIFY(panel.global_output_button->isEnabled());
            // Choosing "custom" runs the contact sheet rule in the middle of the batch, which
            // enables the width entry and must leave the folder entry as the check box has just
            // set it.
            QVERIFY(choose(panel.contact_sheet_size_combo, "custom"));
            QVERIFY(panel.contact_sheet_custom_width_entry->isEnabled());
            QVERIFY(panel.global_output_entry->isEnabled());
            // The reverse also matters: rules that run during a batch must not release controls
            // that Start locked.
            QVERIFY(!panel.interval_entry->isEnabled());
            QVERIFY(!panel.mode_combo->isEnabled());
            worked_while_running = true;
        };

        app.start_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        QVERIFY(worked_while_running);
        // The end of the batch keeps what was opened meanwhile, because the folder box is still
        // ticked and the size is still "custom".
        QVERIFY(panel.global_output_entry->isEnabled());
        QVERIFY(panel.interval_entry->isEnabled());
        QVERIFY(panel.contact_sheet_custom_width_entry->isEnabled());
    }

    // Cancel asks the worker to stop and says so; it does nothing when no batch runs.
    void cancel() {
        TestWindow window;
        VidraneApp& app = *window.app;
        app.add_paths({window.make_video("a.mp4"), window.make_video("b.mp4")});
        const QString idle_status = app.status_text();
        // Called directly because the button is disabled while idle and would swallow a click;
        // this reaches the method's own check for a running batch.
        app.cancel_processing();
        QCOMPARE(app.status_text(), idle_status);
        QVERIFY(!app.engine().cancel_requested.load());

        app.start_button->click();
        QVERIFY(app.is_processing());
        // No events are handled between the two clicks, so the window cannot have learned of the
        // batch's end yet and Cancel is sure to meet a running batch, however fast the worker is.
        app.cancel_button->click();
        QVERIFY(app.engine().cancel_requested.load());
        QCOMPARE(app.status_text(), QString("Cancelling..."));
        // Asking to stop does not unlock anything; Cancel is disabled once the batch has really
        // ended.
        QVERIFY(app.cancel_button->isEnabled());

        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        QCOMPARE(window.dialogs.boxes().size(), std::size_t{1});
        QVERIFY(app.start_button->isEnabled());
        QVERIFY(!app.cancel_button->isEnabled());
        // The flag stays set until the next Start.
        QVERIFY(app.engine().cancel_requested.load());
    }

    // Messages are applied in order; a box opens inside the drain, after its text was logged,
    // and holds back everything after it, with no other drain running meanwhile.
    void drain_applies_messages_in_order() {
        TestWindow window;
        VidraneApp& app = *window.app;
        ProgressQueue& queue = app.engine().progress_queue;

        QString log_while_box_open;
        QString status_while_box_open;
        window.dialogs.while_box_open = [&](const DialogCall& call) {
            // The callback runs for the "Error" box too; leaving early keeps the snapshots taken
            // during the first box from being overwritten.
            if (call.title != "Finished") return;
            // Joins the end of the queue, behind the messages already waiting, so its line must
            // come after "went wrong" in the final log.
            queue.queue_log("posted while the box is open");
            // qWait keeps the event loop turning, which gives the poll the chance to fire. A
            // nested drain would show up in the two snapshots below as extra log lines or as the
            // status "after the box".
            QTest::qWait(400);
            log_while_box_open = app.progress_view->log_text->toPlainText();
            status_while_box_open = app.status_text();
        };

        queue.queue_progress(42.5);
        queue.queue_status("Working");
        queue.queue_current_file("a.mp4");
        // Blanks and line breaks at the end are trimmed and one line break is added, while leading
        // blanks stay: the log gets "  first line\n".
        queue.queue_log("  first line \t \n\n ");
        // An empty text is logged all the same, as a blank line.
        queue.queue_log("");
        // An action that is not known, like the default-made message after it, is passed over:
        // neither leaves a trace in the log nor stops the messages behind it.
        queue.post(ProgressMessage{action_from_text("no such action"), std::string("ignored"), {}, {}});
        queue.post(ProgressMessage{});
        queue.queue_log("two\nlines");
        // The log trims the final line break and adds its own, so it ends in one, not two; the box
        // is given the text untouched.
        queue.queue_done_message("Finished", "Done.\n\nFailures:\nx.mp4: broken\n");
        queue.queue_status("after the box");
        queue.queue_error_message("Error", "went wrong");
        queue.queue_progress(100);

        // Two waits are needed: when the second box is recorded, the progress message and the late
        // log line may still be queued.
        QTRY_COMPARE(window.dialogs.boxes().size(), std::size_t{2});
        QTRY_VERIFY(queue.empty());

        QCOMPARE(log_while_box_open,
                 QString("  first line\n\ntwo\nlines\nDone.\n\nFailures:\nx.mp4: broken\n"));
        QCOMPARE(status_while_box_open, QString("Working"));
        const auto boxes = window.dialogs.boxes();
        QCOMPARE(boxes[0].kind, QString("information"));
        QCOMPARE(boxes[0].text, QString("Done.\n\nFailures:\nx.mp4: broken\n"));
        QCOMPARE(boxes[1].kind, QString("critical"));
        QCOMPARE(boxes[1].title, QString("Error"));

        QCOMPARE(app.progress_view->log_text->toPlainText(),
                 log_while_box_open + "went wrong\nposted while the box is open\n");
        QCOMPARE(app.status_text(), QString("after the box"));
        QCOMPARE(app.progress_view->status_label->text(), QString("after the box"));
        QCOMPARE(app.current_file_text(), QString("a.mp4"));
        QCOMPARE(app.progress_view->current_file_label->text(), QString("a.mp4"));
        QCOMPARE(app.progress_value(), 100.0);
        // Compared with the bar's own maximum, so the check does not depend on the range the bar
        // uses.
        QCOMPARE(app.progress_view->progress_bar->value(), app.progress_view->progress_bar->maximum());
        // Idle all along: the messages alone never lock or unlock anything.
        QVERIFY(!app.is_processing());
    }

    // The poll keeps running without a batch, and the log always shows its last line.
    void log_follows_its_end() {
        TestWindow window;
        VidraneApp& app = *window.app;
        // Enough lines to overflow the log's visible height, which the scroll check needs.
        for (int i = 0; i < 60; ++i) app.engine().progress_queue.queue_log("line " + std::to_string(i));
        QTRY_VERIFY(app.progress_view->log_text->toPlainText().endsWith("line 59\n"));
        QVERIFY(app.progress_view->log_text->isReadOnly());
        QScrollBar* bar = app.progress_view->log_text->verticalScrollBar();
        // Without a scroll range, value and maximum would both be 0 and the next comparison would
        // pass without testing anything.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
VIDRANE_QTEST_MAIN(BatchControlTest)
#include "batch_control_test.moc"
