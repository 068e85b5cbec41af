// The video list: pickers, drops, removal, and the list widget mirroring the engine's list.

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>

#include "ui/drop_label.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace vidrane;
using namespace vidrane::test;

namespace {

// Returns the paths in row order. A row whose text does not begin with its file name makes the
// whole result one entry, "row text: ...", so the caller's comparison fails and prints the
// offending row.
QStringList rows_of(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        // Each row shows its file name first and holds its path.
        const QString path = list->item(i)->data(Qt::UserRole).toString();
        if (!list->item(i)->text().startsWith(QFileInfo(path).fileName()))
            return {"row text: " + list->item(i)->text()};
        rows << path;
    }
    return rows;
}

// Reads the engine's own list, not the widget. The tests compare it with rows_of, and since
// QStringList equality depends on order, both sides must hold the same paths in the same sequence.
QStringList list_of(VidraneApp& app) {
    QStringList paths;
    for (const auto& path : app.engine().video_files.paths()) paths << QString::fromStdString(path);
    return paths;
}

// Sends a whole drag and drop of `data` onto the drop area; false when the area refused it.
bool drop_onto(VidraneApp& app, const QMimeData& data) {
    // sendEvent hands the event straight to the label without mapping positions, so the point is
    // in the label's own coordinates. The events keep only a pointer to `data`, which must outlive
    // them.
    const QPoint centre = app.drop_label->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app.drop_label, &enter);
    // A real drag delivers no drop to a widget that refused the enter, so the helper stops here
    // too.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app.drop_label, &drop);
    return drop.isAccepted();
}

}  // namespace

// Each test builds its own TestWindow, and with it a fresh temporary folder, dialog script and
// empty list, so the tests do not depend on their order. Qt Test finds them as private slots; a
// slot ending in _data supplies rows to its namesake.
class FileListTest : public QObject {
    Q_OBJECT

private slots:
    void add_files_through_the_picker() {
        TestWindow window;
        VidraneApp& app = *window.app;
        const QString a = window.make_video("a.mp4");
        const QString notes = window.make_video("notes.txt");
        const QString b = window.make_video("b.MOV");
        // One inner list answers one call of the picker. The second click below finds the script
        // used up and gets an empty list, which is how a cancelled dialog looks.
        window.dialogs.file_answers = {{a, notes, b, a}};

        // The button is looked up by its exact caption. click() runs the handler before it returns
        // and the fake dialog answers at once, so the results can be checked without waiting.
        window.button("Add video files")->click();

        QCOMPARE(window.dialogs.calls.size(), std::size_t{1});
        QCOMPARE(window.dialogs.calls[0].kind, QString("open_files"));
        QCOMPARE(window.dialogs.calls[0].title, QString("Select one or more video files"));
        QCOMPARE(
            window.dialogs.calls[0].text,
            QString("Video files (*.mp4 *.mov *.mkv *.avi *.mxf *.wmv *.m4v *.mpg *.mpeg *.webm *.mts *.m2ts)"
                    ";;All files (*.*)"));
        // b.MOV is accepted although the filter names *.mov, so extensions match without regard to
        // case. Rows keep the order of the picks.
        QCOMPARE(rows_of(app.listbox), (QStringList{a, b}));
        QCOMPARE(list_of(app), rows_of(app.listbox));
        // The text file and the second pick of a.mp4 are passed over, each with its reason.
        QCOMPARE(app.status_text(),
                 QString("Added 2 file(s). Total: 2. 2 passed over: 1 not a video extension, 1 already in "
                         "the list"));
        const QString log = app.progress_view->log_text->toPlainText();
        QVERIFY2(log.contains("Passed over " + notes + ": not a video extension\n"), qPrintable(log));
        QVERIFY2(log.contains("Passed over " + a + ": already in the list\n"), qPrintable(log));
        // Exactly two such lines: four picks less the two files added. Added files must not be
        // logged this way.
        QCOMPARE(log.count("Passed over"), 2);

        // Cancelled: nothing comes back.
        window.button("Add video files")->click();
        // Nothing was offered, so the message has no "passed over" part, unlike a drop made up of
        // duplicates.
        QCOMPARE(app.status_text(), QString("No new compatible video files were added."));
        QCOMPARE(app.listbox->count(), 2);
    }

    // Folders are searched below, sorted by path, videos only; cancelling changes nothing.
    void add_folder_through_the_picker() {
        TestWindow window;
        VidraneApp& app = *window.app;
        window.make_video("clips/b.MP4");
        window.make_video("clips/a.mov");
        window.make_video("clips/sub/c.mkv");
        window.make_video("clips/notes.txt");
        // This string may hold forward slashes, while the rows show native separators; hence the
        // conversion in the expected paths below.
        const QString folder = QString::fromStdString((window.dir / "clips").string());
        window.dialogs.folder_answers = {folder};

        window.button("Add folder")->click();
        QCOMPARE(window.dialogs.calls.back().title, QString("Select a folder containing video files"));
        // b.MP4 was created before a.mov, so this order comes from sorting, not from creation. The
        // subfolder's file follows because "sub/c.mkv" sorts after both names.
        QCOMPARE(rows_of(app.listbox), (QStringList{QDir::toNativeSeparators(folder + "/a.mov"),
                                                    QDir::toNativeSeparators(folder + "/b.MP4"),
                                                    QDir::toNativeSeparators(folder + "/sub/c.mkv")}));
        QCOMPARE(list_of(app), rows_of(app.listbox));
        // notes.txt is not counted as passed over: a file merely met while searching a folder goes
        // unmentioned, whereas one picked by name is reported.
        QCOMPARE(app.status_text(), QString("Added 3 file(s). Total: 3"));

        // A marker text, to show that a cancelled folder pick leaves the status alone. A cancelled
        // file pick does write a message.
        app.set_status_text("unchanged");
        window.button("Add folder")->click();
        QCOMPARE(app.status_text(), QString("unchanged"));
        QCOMPARE(app.listbox->count(), 3);
    }

    void remove_and_clear() {
        TestWindow window;
        VidraneApp& app = *window.app;
        QStringList files;
        for (const char* name : {"1.mp4", "2.mp4", "3.mp4", "4.mp4", "5.mp4"})
            files << window.make_video(name);
        app.add_paths(files);

        // Nothing is selected yet: no row goes, but the status is still rewritten with the count.
        app.remove_selected();
        QCOMPARE(app.status_text(), QString("Remaining files: 5"));

        // Rows 2 and 4, selected in the widget in reverse order.
        app.listbox->item(3)->setSelected(true);
        app.listbox->item(1)->setSelected(true);
        window.button("Remove selected")->click();
        // Guards against indexes that shift during removal. Taking out index 1 first moves 5.mp4
        // to index 3, so removing index 3 next would drop 5.mp4 and leave 4.mp4 behind.
        QCOMPARE(rows_of(app.listbox), (QStringList{files[0], files[2], files[4]}));
        QCOMPARE(list_of(app), rows_of(app.listbox));
        QCOMPARE(app.status_text(), QString("Remaining files: 3"));

        // Adding after a removal appends behind the rows that are left.
        app.add_paths({files[1]});
        // files[1] was removed above, so it no longer counts as a duplicate and can be added
        // again.
        QCOMPARE(rows_of(app.listbox), (QStringList{files[0], files[2], files[4], files[1]}));
        QCOMPARE(list_of(app), rows_of(app.listbox));

        window.button("Clear list")->click();
        QCOMPARE(app.listbox->count(), 0);
        // Clearing must empty the engine's list as well as the widget, or the cleared videos would
        // still be there to process.
        QCOMPARE(app.engine().video_files.size(), std::size_t{0});
        QCOMPARE(app.status_text(), QString("File list cleared."));
    }

    // Qt Test calls this first, then runs drop_payloads once per row, each time with a new window.
    void drop_payloads_data() {
        QTest::addColumn<QString>("payload");  // "urls" or "text"
        QTest::newRow("file and folder urls") << "urls";
        QTest::newRow("brace-quoted text") << "text";
    }

    // Files and folders arrive either as URLs or as one text with braces around paths that
    // hold blanks; a second identical drop adds nothing.
    void drop_payloads() {
        // The name must match the column added in drop_payloads_data, because QFETCH looks the
        // value up by it.
        QFETCH(QString, payload);
        TestWindow window;
        VidraneApp& app = *window.app;
        const QString spaced = window.make_video("My Videos/b c.mov");
        const QString plain = window.make_video("d.mp4");
        window.make_video("folder/e.mkv");
        window.make_video("folder/readme.txt");
        const QString folder = QString::fromStdString((window.dir / "folder").string());

        QMimeData data;
        if (payload == "urls") {
            data.setUrls(
                {QUrl::fromLocalFile(spaced), QUrl::fromLocalFile(plain), QUrl::fromLocalFile(folder)});
        } else {
            // Gives a text such as "{.../My Videos/b c.mov} .../d.mp4 .../folder". The braces keep
            // the blanks inside the first path from splitting it.
            data.setText("{" + spaced + "} " + plain + " " + folder);
        }
        QVERIFY(drop_onto(app, data));
        // Rows follow the payload's order, with the folder replaced by the video found in it.
        QCOMPARE(rows_of(app.listbox),
                 (QStringList{spaced, plain, QDir::toNativeSeparators(folder + "/e.mkv")}));
        QCOMPARE(list_of(app), rows_of(app.listbox));
        QCOMPARE(app.status_text(), QString("Added 3 file(s). Total: 3"));

        // The drop is accepted even though it adds nothing: acceptance depends on the payload
        // carrying paths, not on how many are new.
        QVERIFY(drop_onto(app, data));
        QCOMPARE(app.listbox->count(), 3);
        // The video found through the folder counts as a duplicate too, which makes three;
        // readme.txt is still left out. With a single reason the count is not repeated before it.
        QCOMPARE(app.status_text(),
                 QString("No new compatible video files were added. 3 passed over: already in the list"));
    }

    // Files dropped anywhere on the list are added as on the drop area; what is passed over is
    // counted by reason in the status and named in the log, and the list lights up while the
    // drag is over it.
    void drops_on_the_list_itself() {
        TestWindow window;
        VidraneApp& app = *window.app;
        // The window must be on screen and laid out first, since the viewport's size and the
        // grabbed images are used below.
        QVERIFY(QTest::qWaitForWindowExposed(window.root.get()));
        const QString listed = window.make_video("listed.mp4");
        app.add_paths({listed});
        const QString a = window.make_video("a.mp4");
        const QString b = window.make_video("clips/b.mkv");
        const QString notes = window.make_video("notes.txt");
        const QString missing = QString::fromStdString((window.dir / "gone.mov").string());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(notes), QUrl::fromLocalFile(listed),
                      QUrl::fromLocalFile(b), QUrl::fromLocalFile(a), QUrl::fromLocalFile(missing)});

        // Drags reach a list through its viewport, below its rows.
        QWidget* target = app.listbox->viewport();
        // Five pixels above the lower edge, well under the single row, so the drag is over empty
        // space and not over an item.
        const QPoint point(target->width() / 2, target->height() - 5);
        QVERIFY(!app.drag_over_shown());
        const QImage before = app.listbox->grab().toImage();
        QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(app.drag_over_shown());
        // The two drop targets share one highlight: a drag over the list marks the drop area as
        // well.
        QVERIFY(app.drop_label->property(DRAG_OVER_PROPERTY).toBool());
        QVERIFY2(app.listbox->grab().toImage() != before, "the highlight shows");
        // Acceptance has to last through moves as well, because a drag can only be dropped where
        // its latest move was accepted.
        QDragMoveEvent move(point + QPoint(0, -10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QVERIFY(move.isAccepted());
        QVERIFY(app.drag_over_shown());
        QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!app.drag_over_shown());
        QVERIFY(!app.drop_label->property(DRAG_OVER_PROPERTY).toBool());

        // Six URLs came in: a and b are added, while notes, the listed file, the second a and the
        // missing file are passed over.
        QCOMPARE(rows_of(app.listbox), (QStringList{listed, a, b}));
        QCOMPARE(list_of(app), rows_of(app.listbox));
        QCOMPARE(app.status_text(),
                 QString("Added 2 file(s). Total: 3. 4 passed over: 1 not a video extension, "
                         "1 no such file or folder, 2 already in the list"));
        const QStringList log = app.progress_view->log_text->toPlainText().split('\n', Qt::SkipEmptyParts);
        // Lines are grouped by reason, in the same order as in the status, and not by payload
        // position: the missing file came last in the drop but is logged before the duplicates.
        // Comparing the whole log also proves that added files leave no line.
        QCOMPARE(log, (QStringList{"Passed over " + notes + ": not a video extension",
                                   "Passed over " + missing + ": no such file or folder",
                                   "Passed over " + listed + ": already in the list",
                                   "Passed over " + a + ": already in the list"}));

        // A drag that leaves without dropping takes the highlight with it; one that carries no
        // paths is refused and lights nothing.
        const QImage idle = app.listbox->grab().toImage();
        // The list has gained rows since `before` was grabbed, so the comparison uses the new
        // image `idle`.
        QDragEnterEvent again(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &again);
        QVERIFY(app.drag_over_shown());
        QVERIFY(app.listbox->grab().toImage() != idle);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target, &leave);
        QVERIFY(!app.drag_over_shown());
        // Pixel equality shows that leaving restores the list's look completely, not just the
        // flag.
        QCOMPARE(app.listbox->grab().toImage(), idle);
        QMimeData empty;
        QDragEnterEvent nothing(point, Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &nothing);
        QVERIFY(!nothing.isAccepted());
        QVERIFY(!app.drag_over_shown());
        QCOMPARE(app.listbox->count(), 3);
    }

    // The drop area lights the list up too, and a drop on it clears the light.
    void drop_area_highlights_with_the_list() {
        TestWindow window;
        VidraneApp& app = *window.app;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(window.make_video("a.mp4"))});
        const QPoint centre = app.drop_label->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(app.drop_label, &enter);
        // The same flag answers for both targets, so this test mirrors the one above with the drag
        // entering through the label.
        QVERIFY(app.drag_over_shown());
        QVERIFY(app.drop_label->property(DRAG_OVER_PROPERTY).toBool());
        QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(app.drop_label, &drop);
        QVERIFY(!app.drag_over_shown());
        QVERIFY(!app.drop_label->property(DRAG_OVER_PROPERTY).toBool());
        QCOMPARE(app.listbox->count(), 1);
        QCOMPARE(app.status_text(), QString("Added 1 file(s). Total: 1"));
    }

    void drop_area_reading() {
        TestWindow window;
        QCOMPARE(window.app->drop_label->text(), QString("Drag and drop video files or folders here"));
        QVERIFY(window.app->drop_label->acceptDrops());

        QMimeData empty;
        QVERIFY(!drop_onto(*window.app, empty));

        // URLs win over the text that often rides along; web links give no paths.
        QMimeData both;
        both.setUrls({QUrl::fromLocalFile("/tmp/x y.mp4"), QUrl("https://example.org/a.mp4")});
        both.setText("{/tmp/other.mp4}");
        // The path comes back although the test never created the file: dropped_paths only reads
        // the payload, and existence is judged later, when paths are added. The web link beside it
        // is skipped without spoiling the rest.
        QCOMPARE(dropped_paths(both), (QStringList{"/tmp/x y.mp4"}));
        QMimeData web;
        web.setUrls({QUrl("https://example.org/a.mp4")});
        QCOMPARE(dropped_paths(web), QStringList{});
    }
};

// The .moc include must come after the class, because the code generated for Q_OBJECT needs its
// full definition.
VIDRANE_QTEST_MAIN(FileListTest)
#include "file_list_test.moc"
