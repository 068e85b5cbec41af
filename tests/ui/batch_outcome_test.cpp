// Where a batch's stills went (the "Finished" box's "Open output folder" and each video's line in
// the log) and a bar that keeps moving while the review video encodes.

#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <atomic>

#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace vidrane;
using namespace vidrane::test;

namespace {

constexpr int BATCH_TIMEOUT_MS = 20000;

QString native(const std::filesystem::path& path) {
    return QDir::toNativeSeparators(QString::fromStdString(path.string()));
}

WindowOptions stand_in_tools() {
    WindowOptions options;
    options.ffmpeg_path = "stand-in/ffmpeg";
    options.ffprobe_path = "stand-in/ffprobe";
    return options;
}

}  // namespace

class BatchOutcomeTest : public QObject {
    Q_OBJECT

private slots:
    // The button sits beside OK, opens the folder as a local file address, and leaves the box
    // open; OK stays the default. Without a folder there is no button.
    void summary_box_opens_the_folder() {
        TestWindow window;
        const QString folder = native(window.dir / "clip - extracted images");
        MessageBox box(window.root.get(), QMessageBox::Information, "Finished", "Done. Saved 2 JPG file(s).");
        QVERIFY(box.open_folder_button == nullptr);
        box.offer_folder(folder);
        std::vector<QUrl> opened;
        box.open_url = [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));

        QPushButton* button = box.open_folder_button;
        QVERIFY(button != nullptr);
        QCOMPARE(button->text(), QString("Open output folder"));
        QVERIFY(button->isVisible());
        // Beside OK, on its left, in the same row and inside the box.
        QCOMPARE(button->geometry().center().y(), box.ok_button->geometry().center().y());
        QVERIFY(button->geometry().right() < box.ok_button->geometry().left());
        QVERIFY(box.rect().contains(button->geometry()));
        QVERIFY(box.ok_button->isDefault());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(opened.size(), std::size_t{1});
        QCOMPARE(opened[0], QUrl::fromLocalFile(folder));
        QVERIFY(opened[0].isLocalFile());
        QVERIFY(box.isVisible());
        QTest::mouseClick(box.ok_button, Qt::LeftButton);
        QCOMPARE(box.result(), int(QDialog::Accepted));
        QCOMPARE(opened.size(), std::size_t{1});

        // Return at the box's opening presses OK, not the folder button.
        MessageBox again(window.root.get(), QMessageBox::Information, "Finished", "Done.");
        again.offer_folder(folder);
        again.open_url = box.open_url;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QTest::keyClick(&again, Qt::Key_Return);
        QCOMPARE(again.result(), int(QDialog::Accepted));
        QCOMPARE(opened.size(), std::size_t{1});
    }

    void finished_box_offers_a_folder_data() {
        QTest::addColumn<QStringList>("videos");
        QTest::addColumn<bool>("global_folder");
        QTest::addColumn<QString>("expected");  // relative to the test folder; "" for none
        QTest::newRow("the last video that saved stills")
            << QStringList{"a.mp4", "sub/b.mp4", "fail.mp4"} << false << "sub/b - extracted images";
        QTest::newRow("its folder under the global one")
            << QStringList{"a.mp4", "fail.mp4"} << true << "out/a - extracted images";
        QTest::newRow("the global folder when no video saved any")
            << QStringList{"fail.mp4"} << true << "out";
        QTest::newRow("nothing to open") << QStringList{"fail.mp4"} << false << "";
    }

    // "Open output folder" opens the last processed video's stills folder, else the global
    // output folder; each video that is done says in the log where its stills went.
    void finished_box_offers_a_folder() {
        QFETCH(QStringList, videos);
        QFETCH(bool, global_folder);
        QFETCH(QString, expected);
        TestWindow window(stand_in_tools());
        VidraneApp& app = *window.app;
        FakeProcesses fakes(stand_in);
        app.engine().set_process_starter(fakes.starter());
        app.engine().settings.set_flag("use_gpu", false);
        if (global_folder) {
            std::filesystem::create_directories(window.dir / "out");
            app.engine().settings.set_flag("global_output", true);
            app.engine().settings.set_text("global_output_path", (window.dir / "out").string());
        }
        QStringList paths;
        for (const QString& video : videos) paths << window.make_video(video.toStdString());
        app.add_paths(paths);

        app.start_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);

        const auto boxes = window.dialogs.boxes();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].kind, QString("information"));
        QCOMPARE(boxes[0].title, QString("Finished"));
        QCOMPARE(boxes[0].output_folder,
                 expected.isEmpty() ? QString() : native(window.dir / expected.toStdString()));

        // One line per video that is done, in batch order, before the summary.
        const QStringList log = app.progress_view->log_text->toPlainText().split('\n');
        QStringList done_lines;
        for (const QString& line : log) {
            if (line.contains(": done, ")) done_lines << line;
        }
        QStringList wanted;
        for (const QString& video : videos) {
            if (video == "fail.mp4") continue;
            const QString base = QFileInfo(video).completeBaseName();
            const std::filesystem::path folder =
                global_folder ? window.dir / "out" : (window.dir / video.toStdString()).parent_path();
            wanted << QFileInfo(video).fileName() + ": done, saved 2 JPG file(s) in " +
                          native(folder / (base + " - extracted images").toStdString());
        }
        QCOMPARE(done_lines, wanted);
        if (!wanted.isEmpty())
            QVERIFY(log.indexOf(wanted.back()) < log.indexOf(boxes[0].text.split('\n')[0]));
    }

    // A cancelled batch's box offers no folder.
    void cancelled_box_offers_none() {
        TestWindow window(stand_in_tools());
        VidraneApp& app = *window.app;
        FakeProcesses fakes(stand_in);
        app.engine().set_process_starter(fakes.starter());
        app.engine().settings.set_flag("use_gpu", false);
        app.add_paths({window.make_video("a.mp4"), window.make_video("slow.mp4")});
        app.start_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(app.listbox->item(1)->text().startsWith("slow.mp4   [running"),
                                 BATCH_TIMEOUT_MS);
        app.cancel_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        const auto boxes = window.dialogs.boxes();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].title, QString("Cancelled"));
        QCOMPARE(boxes[0].output_folder, QString());
    }

    void bar_follows_the_review_encode_data() {
        QTest::addColumn<QStringList>("videos");
        QTest::addColumn<double>("during");  // the bar while a.mp4's review video is half encoded
        // Each video's part of the bar: half its extraction, half its review video.
        QTest::newRow("one video") << QStringList{"a.mp4"} << 75.0;
        // b.mp4 is extracted meanwhile: both extractions, and half of a.mp4's encode.
        QTest::newRow("two videos") << QStringList{"a.mp4", "b.mp4"} << 62.5;
    }

    // While the H.265 review video encodes, the bar moves with its "-progress" lines and the
    // row and the status say which step runs; at the end the bar is full.
    void bar_follows_the_review_encode() {
        QFETCH(QStringList, videos);
        QFETCH(double, during);
        TestWindow window(stand_in_tools());
        VidraneApp& app = *window.app;
        // Two stills at 2 fps make a one-second review video: 0.5 s written is half of it.
        FakeProcesses fakes([](const std::vector<std::string>& argv) {
            if (!has_argument(argv, "libx265")) return stand_in(argv);
            FakeRun run;
            run.stderr_text = stderr_lines({"frame=1", "out_time_ms=500000", "progress=continue"});
            run.hangs = has_argument_part(argv, ".a_concat.txt");
            return run;
        });
        app.engine().set_process_starter(fakes.starter());
        app.engine().settings.set_flag("use_gpu", false);
        app.engine().settings.set_flag("generate_review_video", true);
        app.engine().settings.set_text("review_video_width", "1280");
        app.engine().settings.set_text("review_video_fps", "2");
        QStringList paths;
        for (const QString& video : videos) paths << window.make_video(video.toStdString());
        app.add_paths(paths);
        const QString folder = native(window.dir.path());

        app.start_button->click();
        QTRY_COMPARE_WITH_TIMEOUT(app.listbox->item(0)->text(), "a.mp4   [review video 50%]   " + folder,
                                  BATCH_TIMEOUT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(app.progress_value(), during, BATCH_TIMEOUT_MS);
        QCOMPARE(app.progress_view->progress_bar->text(), QString("%1%").arg(static_cast<int>(during)));
        QVERIFY(app.is_processing());
        if (videos.size() == 1) QTRY_COMPARE(app.status_text(), QString("a.mp4: review video 50%"));
        // b.mp4's extraction is over; its stills wait behind a.mp4's review video.
        if (videos.size() == 2) QTRY_COMPARE(app.listbox->item(1)->text(), "b.mp4   [extracted]   " + folder);

        fakes.release_all();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        QCOMPARE(app.progress_value(), 100.0);
        QCOMPARE(app.listbox->item(0)->text(), "a.mp4   [done, 2 stills]   " + folder);
        QCOMPARE(app.listbox->item(videos.size() - 1)->text(),
                 videos.back() + "   [done, 2 stills]   " + folder);
    }

    // Without a review video the bar is the extraction's alone, as the worker posts it.
    void bar_without_a_review_video() {
        TestWindow window(stand_in_tools());
        VidraneApp& app = *window.app;
        FakeProcesses fakes(stand_in);
        app.engine().set_process_starter(fakes.starter());
        app.engine().settings.set_flag("use_gpu", false);
        app.engine().settings.set_flag("generate_review_video", false);
        app.add_paths({window.make_video("a.mp4"), window.make_video("slow.mp4")});
        app.start_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(app.listbox->item(1)->text().startsWith("slow.mp4   [running"),
                                 BATCH_TIMEOUT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(app.progress_value(), 50.0, BATCH_TIMEOUT_MS);
        fakes.release_all();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_processing(), BATCH_TIMEOUT_MS);
        QCOMPARE(app.progress_value(), 100.0);
    }
};

VIDRANE_QTEST_MAIN(BatchOutcomeTest)
#include "batch_outcome_test.moc"
