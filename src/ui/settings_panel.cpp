/*
 * Builds the extraction settings form row by row and keeps it in step with the Settings object.
 * Each bound_* helper fills a control from its key, writes the user's edits straight back and
 * files the control under the key's name, which show_setting() uses to bring in changes made
 * elsewhere. The update_* and toggle_* rules take their decisions from the settings rather than
 * from the controls, so a value has to be stored before its rule runs. apply_control_states() runs
 * the rules and then lays the locks of a running batch over the result.
 */
#include "ui/settings_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "common/extract_mode.h"
#include "common/output_format.h"
#include "common/settings.h"
#include "ui/setting_combo.h"
#include "ui/widget_helpers.h"

namespace vidrane {

namespace {

QStringList format_words() {
    QStringList words;
    for (const OutputFormatRow& row : OUTPUT_FORMAT_TABLE)
        words << QString::fromUtf8(row.word.data(), static_cast<int>(row.word.size()));
    return words;
}

// The size goes along because a string_view need not end in a null character.
QString mode_text(std::string_view mode) {
    return QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size()));
}

QStringList mode_items() {
    QStringList words;
    for (const ExtractModeRow& row : EXTRACT_MODE_TABLE) words << mode_text(row.word);
    return words;
}

QString key_text(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

SettingsPanel::SettingsPanel(Settings& settings, QWidget* parent)
    : QGroupBox(QStringLiteral("Extraction settings"), parent), settings_(settings) {
    auto* body = new QVBoxLayout;
    body->setSpacing(0);
    auto add_row = [body](QFrame* row) {
        body->addWidget(row);
        body->addSpacing(6);
    };

    Row mode_row;
    mode_row.add(plain_label(QStringLiteral("Mode")));
    mode_combo = mode_row.add(bound_combo(keys::EXTRACT_MODE, mode_items(), 28), 8, 16);
    // bound_combo() has already connected the write to the settings, and Qt calls slots in the
    // order they were connected. This rule thus finds the new mode in the settings; connected
    // first, it would act on the old one.
    connect(mode_combo, &QComboBox::activated, this, &SettingsPanel::update_mode_ui);
    mode_row.add(plain_label(QStringLiteral("Scene sensitivity")));
    scene_threshold_combo = mode_row.add(bound_combo(keys::SCENE_THRESHOLD,
                                                     {QStringLiteral("low"), QStringLiteral("medium"),
                                                      QStringLiteral("high"), QStringLiteral("very high")},
                                                     10),
                                         8, 16);
    add_row(mode_row.close_left_aligned());
    scene_threshold_combo->setToolTip(QStringLiteral("Used in the mode \"scene cut detector\""));

    Row interval_row;
    interval_label = interval_row.add(plain_label(QStringLiteral("Extract one image every")));
    interval_entry = interval_row.add(bound_entry(keys::INTERVAL, 10), 8, 8);
    interval_suffix = interval_row.add(plain_label(QStringLiteral("second(s)")), 0, 16);
    interval_entry->setToolTip(QStringLiteral("Used in the mode \"interval\""));
    interval_row.add(plain_label(QStringLiteral("Output format")));
    output_format_combo = interval_row.add(bound_combo(keys::OUTPUT_FORMAT, format_words(), 8), 8, 16);
    connect(output_format_combo, &QComboBox::activated, this, &SettingsPanel::update_quality_ui);
    // Made without being added to the row: update_quality_ui() inserts them at its end when the
    // format takes a quality and takes them out again otherwise. The layout is kept in quality_row
    // for that.
    quality_label = plain_label(QStringLiteral("JPG quality"));
    quality_percent_entry = bound_entry(keys::QUALITY_PERCENT, 6);
    quality_percent_suffix = plain_label(QStringLiteral("%"));
    quality_row = interval_row.layout();
    add_row(interval_row.close_left_aligned());
    // Hidden until update_quality_ui puts them at the end of the row.
    for (QWidget* widget :
         {static_cast<QWidget*>(quality_label), static_cast<QWidget*>(quality_percent_entry),
          static_cast<QWidget*>(quality_percent_suffix)}) {
        // With the row's frame as parent they are deleted along with it even while no layout holds
        // them, and a later show() cannot open them as separate windows.
        widget->setParent(interval_row.frame());
        widget->hide();
    }

    Row time_row;
    time_row.add(plain_label(QStringLiteral("In time")));
    time_row.add(bound_entry(keys::IN_TIME, 14), 8, 16);
    time_row.add(plain_label(QStringLiteral("Out time")));
    time_row.add(bound_entry(keys::OUT_TIME, 14), 8, 16);
    time_row.add(plain_label(QStringLiteral("Use seconds or HH:MM:SS.mmm")));
    add_row(time_row.close_left_aligned());

    Row gpu_row;
    gpu_check = gpu_row.add(bound_check(
        keys::USE_GPU,
        QStringLiteral("Use NVIDIA GPU acceleration when possible, then retry on CPU if GPU fails")));
    add_row(gpu_row.close_left_aligned());

    Row names_row;
    names_row.add(bound_check(keys::TIMECODE_NAMES, QStringLiteral("Timecode in filenames")));
    names_row.add(bound_check(keys::FRAME_NUMBER_NAMES, QStringLiteral("Frame number in filenames")), 16, 0);
    names_row.add(bound_check(keys::BYPASS_EXISTING, QStringLiteral("Bypass existing files")), 16, 0);
    add_row(names_row.close_left_aligned());

    Row sheet_row;
    generate_contact_sheet_check =
        sheet_row.add(bound_check(keys::GENERATE_CONTACT_SHEET, QStringLiteral("Generate contact sheet")));
    contact_sheet_pdf_check = sheet_row.add(
        bound_check(keys::CONTACT_SHEET_PDF, QStringLiteral("Export contact sheet as PDF")), 16, 0);
    auto* sheet_timecode =
        sheet_row.add(bound_check(keys::CONTACT_SHEET_TIMECODE, QStringLiteral("Include timecode")), 16, 0);
    auto* sheet_caption = sheet_row.add(
        bound_check(keys::CONTACT_SHEET_CAPTION, QStringLiteral("Use extracted filename as caption")), 16, 0);
    add_row(sheet_row.close_left_aligned());

    Row size_row;
    auto* size_label = size_row.add(plain_label(QStringLiteral("Contact sheet size")));
    contact_sheet_size_combo = size_row.add(bound_combo(keys::CONTACT_SHEET_SIZE,
                                                        {QStringLiteral("small"), QStringLiteral("medium"),
                                                         QStringLiteral("large"), QStringLiteral("custom")},
                                                        10),
                                            8, 12);
    connect(contact_sheet_size_combo, &QComboBox::activated, this, &SettingsPanel::update_contact_sheet_ui);
    size_row.add(plain_label(QStringLiteral("Custom width")));
    contact_sheet_custom_width_entry = size_row.add(bound_entry(keys::CONTACT_SHEET_CUSTOM_WIDTH, 8), 8, 4);
    contact_sheet_custom_width_entry->setToolTip(
        QStringLiteral("Used when the contact sheet size is custom and a contact sheet is generated"));
    size_row.add(plain_label(QStringLiteral("px")));
    add_row(size_row.close_left_aligned());
    // The "Generate contact sheet" box itself stays out of the list, or unticking it would disable
    // the only way to tick it again. The custom width entry is out too, since it follows the
    // chosen size in update_contact_sheet_ui().
    contact_sheet_controls_ = {contact_sheet_pdf_check, sheet_timecode, sheet_caption, size_label,
                               contact_sheet_size_combo};
    for (QWidget* control : contact_sheet_controls_)
        control->setToolTip(QStringLiteral("Needs \"Generate contact sheet\""));
    connect(generate_contact_sheet_check, &QCheckBox::clicked, this,
            &SettingsPanel::update_review_outputs_ui);

    Row review_row;
    generate_review_video_check = review_row.add(
        bound_check(keys::GENERATE_REVIEW_VIDEO, QStringLiteral("Generate H.265 review video")));
    auto* width_label = review_row.add(plain_label(QStringLiteral("Width")), 10, 0);
    review_video_width_combo =
        review_row.add(bound_combo(keys::REVIEW_VIDEO_WIDTH,
                                   {QStringLiteral("800"), QStringLiteral("1280"), QStringLiteral("1920"),
                                    QStringLiteral("3840"), QStringLiteral("vertical 1080x1920 autocrop")},
                                   24),
                       4, 4);
    connect(review_video_width_combo, &QComboBox::activated, this, &SettingsPanel::update_review_outputs_ui);
    auto* crop_label = review_row.add(plain_label(QStringLiteral("Crop")), 10, 0);
    review_video_crop_combo =
        review_row.add(bound_combo(keys::REVIEW_VIDEO_CROP_MODE,
                                   {QStringLiteral("center"), QStringLiteral("face detect")}, 12),
                       4, 4);
    auto* fps_label = review_row.add(plain_label(QStringLiteral("FPS")), 10, 0);
    review_video_fps_combo =
        review_row.add(bound_combo(keys::REVIEW_VIDEO_FPS,
                                   {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"),
                                    QStringLiteral("8"), QStringLiteral("12"), QStringLiteral("24")},
                                   6),
                       4, 4);
    add_row(review_row.close_left_aligned());
    review_video_controls_ = {width_label, review_video_width_combo, fps_label, review_video_fps_combo};
    for (QWidget* control : review_video_controls_)
        control->setToolTip(QStringLiteral("Needs \"Generate H.265 review video\""));
    crop_controls_ = {crop_label, review_video_crop_combo};
    for (QWidget* control : crop_controls_)
        control->setToolTip(QStringLiteral(
            "Needs \"Generate H.265 review video\" and the width \"vertical 1080x1920 autocrop\""));
    connect(generate_review_video_check, &QCheckBox::clicked, this, &SettingsPanel::update_review_outputs_ui);

    Row folder_row;
    auto* global_check =
        folder_row.add(bound_check(keys::GLOBAL_OUTPUT, QStringLiteral("Define global output folder")));
    connect(global_check, &QCheckBox::clicked, this, &SettingsPanel::toggle_global_output);
    // Width 0 makes bound_entry() set no fixed width, which leaves the path entry free to grow
    // with the row.
    global_output_entry = folder_row.add(bound_entry(keys::GLOBAL_OUTPUT_PATH, 0), 12, 8, 1);
    // The window answers it, since the picker is one of its dialogs.
    global_output_button = folder_row.add(new QPushButton(QStringLiteral("Browse")));
    for (QWidget* control :
         {static_cast<QWidget*>(global_output_entry), static_cast<QWidget*>(global_output_button)})
        control->setToolTip(QStringLiteral("Needs \"Define global output folder\""));
    add_row(folder_row.frame());

    set_frame_body(this, body);
}

// ---- bindings ----

QLineEdit* SettingsPanel::bound_entry(TextKey key, int width_chars) {
    auto* entry = new QLineEdit(from_utf8(settings_.text(key)));
    entry->setObjectName(key_text(key.name()));
    if (width_chars > 0) entry->setFixedWidth(char_width(entry, width_chars, ENTRY_EXTRA));
    // textEdited reports typing but not setText(), so show_setting() can fill the entry without
    // writing the value back. Each keystroke is stored as it stands, half-typed numbers included,
    // so the setting can hold text that is not yet a valid value.
    connect(entry, &QLineEdit::textEdited, this,
            [this, key](const QString& text) { settings_.set_text(key, to_utf8(text)); });
    entries_.emplace(std::string(key.name()), entry);
    return entry;
}

SettingCombo* SettingsPanel::bound_combo(TextKey key, const QStringList& items, int width_chars) {
    auto* combo = new SettingCombo(items);
    combo->setObjectName(key_text(key.name()));
    combo->setFixedWidth(char_width(combo, width_chars, COMBO_EXTRA));
    combo->show_value(from_utf8(settings_.text(key)));
    // activated reports the user's choice, even of the item that is already current, while a
    // change made by show_value() does not emit it and so writes nothing back.
    connect(combo, &QComboBox::activated, this,
            [this, key, combo](int index) { settings_.set_text(key, to_utf8(combo->itemText(index))); });
    combos_.emplace(std::string(key.name()), combo);
    return combo;
}

QCheckBox* SettingsPanel::bound_check(FlagKey key, const QString& text) {
    auto* check = new QCheckBox(text);
    check->setObjectName(key_text(key.name()));
    check->setChecked(settings_.flag(key));
    // setChecked() does not emit clicked, so filling the box from show_setting() neither writes
    // the setting again nor runs the rules connected to clicked.
    connect(check, &QCheckBox::clicked, this,
            [this, key](bool checked) { settings_.set_flag(key, checked); });
    checks_.emplace(std::string(key.name()), check);
    return check;
}

// The name is looked up among entries, combos and check boxes in turn, and the value must be of
// the kind the control holds: text for the first two, a bool for the boxes. A key with no control
// here, or a value of the other kind, changes nothing.
void SettingsPanel::show_setting(const std::string& key) {
    // Only a real difference touches a control, so an edit never echoes back into itself.
    // The key comes from a change callback, so the value is read by its name.
    const SettingValue setting = settings_.get(key);
    const auto* text = std::get_if<std::string>(&setting);
    const auto* flag = std::get_if<bool>(&setting);
    if (auto it = entries_.find(key); it != entries_.end() && text) {
        const QString value = from_utf8(*text);
        // setText() moves the cursor to the end and clears the undo history, so calling it while
        // the user types in the middle of the text would disturb the edit.
        if (it->second->text() != value) it->second->setText(value);
    } else if (auto it = combos_.find(key); it != combos_.end() && text) {
        const QString value = from_utf8(*text);
        // shown_text() also covers a value that is none of the items, for which currentText() is
        // empty.
        if (it->second->shown_text() != value) it->second->show_value(value);
    } else if (auto it = checks_.find(key); it != checks_.end() && flag) {
        if (it->second->isChecked() != *flag) it->second->setChecked(*flag);
    }
}

// ---- control states ----

bool SettingsPanel::output_is_jpg() const {
    // The decision rests on the table's takes_quality flag, not on the word jpg. A stored format
    // that the lookup does not find counts as taking no quality.
    const std::optional<OutputFormatRow> format = find_output_format(settings_.text(keys::OUTPUT_FORMAT));
    return format && format->takes_quality;
}

// The rules come first and set the controls from the settings, and the locks follow. In the other
// order update_mode_ui() would enable the interval entry again during a batch whose mode takes an
// interval. With processing false the same call lifts the locks.
void SettingsPanel::apply_control_states(bool processing) {
    toggle_global_output();
    update_mode_ui();
    update_quality_ui();
    update_contact_sheet_ui();
    update_review_outputs_ui();

    // A running batch reads these settings at every use, or was handed their values at Start.
    for (QWidget* control : {static_cast<QWidget*>(mode_combo), static_cast<QWidget*>(output_format_combo),
                             static_cast<QWidget*>(gpu_check)})
        control->setEnabled(!processing);
    // No else branch is needed: outside a batch these three keep the state their rules just gave
    // them. The three above have no rule, so they are switched both ways.
    if (processing) {
        for (QWidget* control :
             {static_cast<QWidget*>(interval_entry), static_cast<QWidget*>(global_output_entry),
              static_cast<QWidget*>(global_output_button)})
            control->setEnabled(false);
    }
    // Start parses the quality only for jpg; otherwise it stays editable, hidden.
    quality_percent_entry->setEnabled(!(processing && output_is_jpg()));
}

void SettingsPanel::update_mode_ui() {
    const ExtractModeRow& mode = extract_mode_row(read_extract_mode(settings_));
    interval_entry->setEnabled(mode.takes_interval);
    interval_label->setText(mode_text(mode.interval_label));
    interval_suffix->setText(mode_text(mode.interval_suffix));
    scene_threshold_combo->setEnabled(mode.uses_scene_threshold);
}

void SettingsPanel::update_quality_ui() {
    const bool jpg = output_is_jpg();
    // Whether the entry is in the layout is the state that counts: indexOf() gives -1 when it is
    // not. Acting only on a change lets the rule run again and again without inserting the
    // controls or the gaps twice.
    const bool in_row = quality_row->indexOf(quality_percent_entry) >= 0;
    if (jpg && !in_row) {
        // Back at the end of the row, before the free space.
        int at = quality_row->count() - 1;
        // Each insert pushes the free space one place on, and at++ keeps the five new items in
        // order. In a row of 10 items the free space is item 9; label, gap, entry, gap and suffix
        // take 9 to 13, and the free space becomes item 14.
        quality_row->insertWidget(at++, quality_label);
        quality_gap_before_ = new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        quality_row->insertItem(at++, quality_gap_before_);
        quality_row->insertWidget(at++, quality_percent_entry);
        quality_gap_after_ = new QSpacerItem(4, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        quality_row->insertItem(at++, quality_gap_after_);
        quality_row->insertWidget(at++, quality_percent_suffix);
        quality_label->show();
        quality_percent_entry->show();
        quality_percent_suffix->show();
    } else if (!jpg && in_row) {
        for (QWidget* widget :
             {static_cast<QWidget*>(quality_label), static_cast<QWidget*>(quality_percent_entry),
              static_cast<QWidget*>(quality_percent_suffix)}) {
            // removeWidget() leaves the widget a child of the frame, so without hide() it would
            // stay visible at its old place.
            quality_row->removeWidget(widget);
            widget->hide();
        }
        // removeItem() hands the spacer back without deleting it, so that is done here. The
        // parameter is a reference to the pointer, so the member itself becomes null and does not
        // go on pointing at a deleted spacer.
        auto drop_gap = [this](QSpacerItem*& gap) {
            quality_row->removeItem(gap);
            delete gap;
            gap = nullptr;
        };
        drop_gap(quality_gap_before_);
        drop_gap(quality_gap_after_);
    }
}

void SettingsPanel::update_contact_sheet_ui() {
    contact_sheet_custom_width_entry->setEnabled(settings_.text(keys::CONTACT_SHEET_SIZE) == "custom");
}

void SettingsPanel::update_review_outputs_ui() {
    const bool sheet = settings_.flag(keys::GENERATE_CONTACT_SHEET);
    for (QWidget* control : contact_sheet_controls_) control->setEnabled(sheet);
    const bool review = settings_.flag(keys::GENERATE_REVIEW_VIDEO);
    for (QWidget* control : review_video_controls_) control->setEnabled(review);
    // This string must stay equal to the last item of the width combo, or the crop controls never
    // open. With the review video ticked and the width at 1280, the other review controls are
    // enabled and the crop ones are not.
    const bool vertical = settings_.text(keys::REVIEW_VIDEO_WIDTH) == "vertical 1080x1920 autocrop";
    for (QWidget* control : crop_controls_) control->setEnabled(review && vertical);
}

void SettingsPanel::toggle_global_output() {
    const bool on = settings_.flag(keys::GLOBAL_OUTPUT);
    global_output_entry->setEnabled(on);
    global_output_button->setEnabled(on);
}

}  // namespace vidrane
