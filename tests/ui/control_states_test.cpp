// The rules that enable, disable, hide and relabel the settings controls, and the two-way
// binding of those controls to the settings model.

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QSpacerItem>
#include <QTest>
#include <QThread>

#include <nlohmann/json.hpp>

#include "ui/setting_combo.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace vidrane;
using namespace vidrane::test;

namespace {

// The JSON text becomes the window's saved settings, so a test's values arrive by way of loading
// and the rules meet them at start-up, not through a control.
WindowOptions with_settings(const nlohmann::ordered_json& saved) {
    WindowOptions options;
    options.settings_json = saved.dump();
    return options;
}

// The widgets of a row's layout in order, with the width of each fixed gap written as an int.
struct RowItem {
    // One of the two is set: a widget comes with gap 0, a gap comes with a null widget.
    QWidget* widget = nullptr;
    int gap = 0;
};

// Stretches, expanding spacers and nested layouts are left out, so positions in the result are not
// layout indexes. That suits comparing a row with itself before and after a change.
std::vector<RowItem> row_items(QLayout* row) {
    std::vector<RowItem> items;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (item->widget()) {
            items.push_back({item->widget(), 0});
        } else if (QSpacerItem* spacer = item->spacerItem();
                   spacer && spacer->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed) {
            // For a fixed spacer the size hint is the width it really takes, even before the row
            // has been laid out.
            items.push_back({nullptr, spacer->sizeHint().width()});
        }
    }
    return items;
}

}  // namespace

class ControlStatesTest : public QObject {
    Q_OBJECT

private slots:
    // The last three rows fix how the mode is matched: letter by letter, with case and blanks
    // counting. Whatever is neither "interval" nor "scene cut detector" gets the texts and states
    // of the every-frame mode.
    void mode_rule_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("interval_enabled");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("scene_enabled");
        QTest::newRow("interval") << "interval" << true << "Extract one image every"
                                  << "second(s)" << false;
        QTest::newRow("scene cut") << "scene cut detector" << false << "Scene cut detector mode"
                                   << "exports first frame of each detected shot" << true;
        QTest::newRow("every frame") << "every frame no duplicates" << false
                                     << "Every frame no duplicates mode"
                                     << "ignores the interval value" << false;
        QTest::newRow("other case") << "Interval" << false << "Every frame no duplicates mode"
                                    << "ignores the interval value" << false;
        // One blank at the end is enough to miss the scene cut mode, so the saved text is not
        // trimmed before it is compared.
        QTest::newRow("trailing blank") << "scene cut detector " << false << "Every frame no duplicates mode"
                                        << "ignores the interval value" << false;
        QTest::newRow("empty") << "" << false << "Every frame no duplicates mode"
                               << "ignores the interval value" << false;
    }

    // At start-up from the settings file, and again when an item is chosen in the combo.
    void mode_rule() {
        QFETCH(QString, mode);
        QFETCH(bool, interval_enabled);
        QFETCH(QString, label);
        QFETCH(QString, suffix);
        QFETCH(bool, scene_enabled);

        // The interval is saved along with the mode so that check_state can show that the rule
        // disables the entry but leaves its text alone.
        TestWindow window(with_settings({{"extract_mode", mode.toStdString()}, {"interval", "7"}}));
        VidraneApp& app = *window.app;
        // A failing QCOMPARE in here returns from the lambda, not from the test, which is why the
        // caller asks currentTestFailed() after the first run.
        auto check_state = [&] {
            QCOMPARE(app.settings_panel->interval_entry->isEnabled(), interval_enabled);
            QCOMPARE(app.settings_panel->interval_label->text(), label);
            QCOMPARE(app.settings_panel->interval_suffix->text(), suffix);
            QCOMPARE(app.settings_panel->scene_threshold_combo->isEnabled(), scene_enabled);
            QCOMPARE(app.settings_panel->interval_entry->text(), QString("7"));
        };
        check_state();
        if (QTest::currentTestFailed()) return;

        // Move away through the combo, then back if the mode is one of its items.
        QVERIFY(
            choose(app.settings_panel->mode_combo, mode == "interval" ? "scene cut detector" : "interval"));
        // Starting from "interval" the test has moved to scene cut, so the entry must be off; from
        // any other mode it has moved to "interval", so the entry must be on.
        QCOMPARE(app.settings_panel->interval_entry->isEnabled(), mode != "interval");
        // For "Interval", the trailing blank and the empty text, choose() finds no such item and
        // the test ends here: those modes can come from the settings but not from the combo.
        if (choose(app.settings_panel->mode_combo, mode)) check_state();
    }

    // A setting changed outside the combo shows in the combo but waits for the rule's occasion.
    void mode_rule_runs_only_when_an_item_is_chosen() {
        TestWindow window;
        VidraneApp& app = *window.app;
        // Goes to the model directly. The combo's text follows at once, while the interval entry
        // keeps the state of the old mode.
        app.engine().settings.set_text("extract_mode", "scene cut detector");
        QCOMPARE(app.settings_panel->mode_combo->shown_text(), QString("scene cut detector"));
        QVERIFY(app.settings_panel->interval_entry->isEnabled());
        // Chooses the item that is already shown. The rule must therefore hang on the act of
        // choosing, not on a change of text, or nothing would happen here.
        QVERIFY(choose(app.settings_panel->mode_combo, "scene cut detector"));
        QVERIFY(!app.settings_panel->interval_entry->isEnabled());
        QVERIFY(app.settings_panel->scene_threshold_combo->isEnabled());
    }

    // Unlike the mode, the format is matched without regard to case: "JPG" shows the controls.
    // "jpeg" does not, as it is a different word and not another spelling of the same setting.
    void quality_controls_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("shown");
        QTest::newRow("jpg") << "jpg" << true;
        QTest::newRow("upper-case JPG") << "JPG" << true;
        QTest::newRow("png") << "png" << false;
        QTest::newRow("exr") << "exr" << false;
        QTest::newRow("odd") << "jpeg" << false;
    }

    void quality_controls() {
        QFETCH(QString, format);
        QFETCH(bool, shown);
        TestWindow window(with_settings({{"output_format", format.toStdString()}}));
        VidraneApp& app = *window.app;
        // The element type is spelled out because the pointers are of different widget classes,
        // from which the compiler could not deduce a common one.
        for (QWidget* widget : std::initializer_list<QWidget*>{app.settings_panel->quality_label,
                                                               app.settings_panel->quality_percent_entry,
                                                               app.settings_panel->quality_percent_suffix}) {
            // indexOf gives -1 for a widget that is not in the layout. Being in the row and being
            // visible are checked separately, since removing a widget from a layout does not hide
            // it.
            QCOMPARE(app.settings_panel->quality_row->indexOf(widget) >= 0, shown);
            QCOMPARE(widget->isVisible(), shown);
        }
    }

    // Hidden, the three controls leave the row and take no space; shown again they come back
    // at its end, after the Output format combo, with their 8 and 4 pixel gaps.
    void quality_controls_leave_and_return_to_the_end_of_their_row() {
        TestWindow window;
        VidraneApp& app = *window.app;
        const std::vector<RowItem> full = row_items(app.settings_panel->quality_row);
        // Guards the next line: end() - 5 on a shorter list would point before its start.
        QVERIFY(full.size() >= 5);
        // The last five items in order: label, gap of 8, entry, gap of 4, suffix.
        const auto tail = std::vector<RowItem>(full.end() - 5, full.end());
        // QCOMPARE wants both sides to have the same type, hence the cast to the base class.
        QCOMPARE(tail[0].widget, static_cast<QWidget*>(app.settings_panel->quality_label));
        QCOMPARE(tail[1].gap, 8);
        QCOMPARE(tail[2].widget, static_cast<QWidget*>(app.settings_panel->quality_percent_entry));
        QCOMPARE(tail[3].gap, 4);
        QCOMPARE(tail[4].widget, static_cast<QWidget*>(app.settings_panel->quality_percent_suffix));

        QVERIFY(choose(app.settings_panel->output_format_combo, "png"));
        const std::vector<RowItem> without = row_items(app.settings_panel->quality_row);
        // Three widgets and two gaps must go. If the gaps stayed behind, the count would drop by 3
        // and each switch of format could widen the row.
        QCOMPARE(without.size(), full.size() - 5);
        for (const RowItem& item : without) {
            QVERIFY(item.widget != app.settings_panel->quality_label &&
                    item.widget != app.settings_panel->quality_percent_entry &&
                    item.widget != app.settings_panel->quality_percent_suffix);
        }
        // isHidden() speaks of the widget itself, while isVisible() would also be false if just a
        // parent were hidden.
        QVERIFY(app.settings_panel->quality_percent_entry->isHidden());
        // Choosing another format that is not jpg leaves them out, once.
        QVERIFY(choose(app.settings_panel->output_format_combo, "dpx"));
        // Going from png to dpx meets a row whose tail is already gone; taking five items off
        // again would eat into the controls before it.
        QCOMPARE(row_items(app.settings_panel->quality_row).size(), without.size());

        QVERIFY(choose(app.settings_panel->output_format_combo, "jpg"));
        const std::vector<RowItem> again = row_items(app.settings_panel->quality_row);
        QCOMPARE(again.size(), full.size());
        for (std::size_t i = 0; i < full.size(); ++i) {
            // Pointers are compared, so the same widgets have to come back, in their old places,
            // and not fresh copies.
            QCOMPARE(again[i].widget, full[i].widget);
            QCOMPARE(again[i].gap, full[i].gap);
        }
        QVERIFY(app.settings_panel->quality_percent_entry->isVisible());
        // Positions are worked out when the layout handles its events; without this the geometry
        // below could still be the one from before the change.
        QApplication::processEvents();
        QVERIFY(app.settings_panel->quality_label->geometry().left() >
                app.settings_panel->output_format_combo->geometry().right());
        // The percentage outlives the time spent outside the row.
        QCOMPARE(app.settings_panel->quality_percent_entry->text(), QString("92"));
    }

    // Here case does count: "Custom" is treated like any other size and leaves the width entry
    // disabled.
    void custom_width_entry_data() {
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("custom") << "custom" << true;
        QTest::newRow("capital Custom") << "Custom" << false;
        QTest::newRow("medium") << "medium" << false;
        QTest::newRow("small") << "small" << false;
    }

    void custom_width_entry() {
        QFETCH(QString, size);
        QFETCH(bool, enabled);
        TestWindow window(with_settings(
            {{"contact_sheet_size", size.toStdString()}, {"contact_sheet_custom_width", "3000"}}));
        VidraneApp& app = *window.app;
        QCOMPARE(app.settings_panel->contact_sheet_custom_width_entry->isEnabled(), enabled);
        QCOMPARE(app.settings_panel->contact_sheet_custom_width_entry->text(), QString("3000"));
        // Picks the opposite state each time: "custom" goes to "large" and disables the entry,
        // while the other rows go to "custom" and enable it. The width 3000 must survive both
        // ways.
        QVERIFY(choose(app.settings_panel->contact_sheet_size_combo, enabled ? "large" : "custom"));
        QCOMPARE(app.settings_panel->contact_sheet_custom_width_entry->isEnabled(), !enabled);
        QCOMPARE(app.settings_panel->contact_sheet_custom_width_entry->text(), QString("3000"));
    }

    // Unticking disables the folder entry and Browse but keeps the folder text and setting.
    void global_output_toggle_keeps_the_folder() {
        TestWindow window(with_settings({{"global_output", false}, {"global_output_path", "/srv/stills"}}));
        VidraneApp& app = *window.app;
        QCheckBox* toggle = window.check("Define global output folder");
        // Stops the test if the lookup by label finds nothing, before the pointer is used.
        QVERIFY(toggle);
        QVERIFY(!app.settings_panel->global_output_entry->isEnabled());
        QVERIFY(!app.settings_panel->global_output_button->isEnabled());
        QCOMPARE(app.settings_panel->global_output_entry->text(), QString("/srv/stills"));

        toggle->click();
        QVERIFY(app.engine().settings.flag("global_output"));
        QVERIFY(app.settings_panel->global_output_entry->isEnabled());
        QVERIFY(app.settings_panel->global_output_button->isEnabled());

        toggle->click();
        QVERIFY(!app.engine().settings.flag("global_output"));
        QVERIFY(!app.settings_panel->global_output_entry->isEnabled());
        QVERIFY(!app.settings_panel->global_output_button->isEnabled());
        QCOMPARE(app.settings_panel->global_output_entry->text(), QString("/srv/stills"));
        // The model is checked besides the entry: the folder must still be in the settings, ready
        // for the next tick.
        QCOMPARE(app.engine().settings.text("global_output_path"), std::string("/srv/stills"));
    }

    // A value that is none of a combo's items is shown as it is, without becoming an item;
    // choosing an item replaces it.
    void combo_shows_a_value_outside_its_items() {
        // The frame rate is saved as a JSON number, not a string; the combo must still show it as
        // the text "30".
        TestWindow window(with_settings({{"extract_mode", "Scene Cut"}, {"review_video_fps", 30}}));
        VidraneApp& app = *window.app;
        QCOMPARE(app.settings_panel->mode_combo->shown_text(), QString("Scene Cut"));
        // Index -1 is Qt's "no item selected", so the shown text cannot come from the item list
        // and has to be read with shown_text().
        QCOMPARE(app.settings_panel->mode_combo->currentIndex(), -1);
        QCOMPARE(app.settings_panel->mode_combo->count(), 3);
        // -1 means not found: displaying the foreign value must not have added it, which would let
        // a user pick it again later.
        QCOMPARE(app.settings_panel->mode_combo->findText("Scene Cut"), -1);

        auto* fps = app.root->findChild<SettingCombo*>("review_video_fps");
        QVERIFY(fps);
        QCOMPARE(fps->shown_text(), QString("30"));

        QVERIFY(choose(app.settings_panel->mode_combo, "interval"));
        QCOMPARE(app.settings_panel->mode_combo->shown_text(), QString("interval"));
        QCOMPARE(app.engine().settings.text("extract_mode"), std::string("interval"));
        QCOMPARE(app.settings_panel->mode_combo->count(), 3);
    }

    // Edits reach the model at once; model changes reach the controls, also from another thread.
    void controls_and_settings_follow_each_other() {
        TestWindow window;
        VidraneApp& app = *window.app;

        // Emptied first, or the typed characters would be added to the text already there.
        app.settings_panel->interval_entry->clear();
        // The comma reaches the model just as typed; storing a setting does not parse or correct
        // it.
        QTest::keyClicks(app.settings_panel->interval_entry, "2,5");
        QCOMPARE(app.engine().settings.text("interval"), std::string("2,5"));

        window.check("Frame number in filenames")->click();
        QVERIFY(app.engine().settings.flag("frame_number_names"));

        QVERIFY(choose(app.settings_panel->scene_threshold_combo, "very high"));
        QCOMPARE(app.engine().settings.text("scene_threshold"), std::string("very high"));

        // The other thread touches the model and no widget, since Qt allows widgets to be used
        // from the GUI thread alone. It changes one setting each for an entry, a check box and a
        // combo.
        QThread* other = QThread::create([&app] {
            app.engine().settings.set_text("in_time", "00:01:00.000");
            app.engine().settings.set_flag("bypass_existing", true);
            app.engine().settings.set_text("contact_sheet_size", "odd size");
        });
        other->start();
        // wait() blocks the GUI thread without handling events, so the setters must return without
        // waiting for the controls to catch up; otherwise both threads would stand still until the
        // 5 seconds are over.
        QVERIFY(other->wait(5000));
        // QThread::create hands the thread to the caller. It may be deleted here because wait()
        // has confirmed its end; destroying a running QThread aborts the program.
        delete other;
        // The changes reach the widgets through the GUI thread's event loop, which first turns
        // again inside this wait.
        QTRY_VERIFY(window.check("Bypass existing files")->isChecked());
        QTRY_COMPARE(app.settings_panel->contact_sheet_size_combo->shown_text(), QString("odd size"));
        QTRY_COMPARE(app.root->findChild<QLineEdit*>("in_time")->text(), QString("00:01:00.000"));
    }
};

// As this Q_OBJECT class lives in a .cpp file, its moc output is included right below; the build
// needs that line to stay.
VIDRANE_QTEST_MAIN(ControlStatesTest)
#include "control_states_test.moc"
