#include "ui/vidrane_app.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <variant>
#include <vector>

#include "app/app_info.h"
#include "app/settings_file.h"
#include "review/review_outputs_impl.h"
#include "ui/dialogs.h"
#include "ui/drop_label.h"
#include "ui/setting_combo.h"
#include "ui/theme.h"

namespace vidrane {

const char* const DONATION_URL = VIDRANE_DONATION_URL;
const char* const MAKER_URL = VIDRANE_MAKER_URL;

namespace {

constexpr int POLL_INTERVAL_MS = 120;
constexpr int STATUS_WRAP_WIDTH = 980;
// The bar counts in hundredths of a percent, so small steps still move it.
constexpr int PROGRESS_STEPS_PER_PERCENT = 100;

const char* const VIDEO_FILE_FILTER =
    "Video files (*.mp4 *.mov *.mkv *.avi *.mxf *.wmv *.m4v *.mpg *.mpeg *.webm *.mts *.m2ts);;All files "
    "(*.*)";

QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string to_utf8(const QString& text) { return text.toUtf8().toStdString(); }

// White space as the log trims it: every Unicode space plus the four ASCII information
// separators that also count as blanks there.
bool is_trailing_blank(QChar c) { return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f); }

QString trim_end(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && is_trailing_blank(text[end - 1])) --end;
    return text.left(end);
}

QLabel* plain_label(const QString& text) {
    auto* label = new QLabel(text);
    // Paths and messages are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A row of controls running left to right, with gaps left and right of each control.
class Row {
public:
    Row() : frame_(new QFrame), layout_(new QHBoxLayout(frame_)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    template <typename W>
    W* add(W* widget, int left = 0, int right = 0, int stretch = 0) {
        if (left > 0) layout_->addSpacing(left);
        layout_->addWidget(widget, stretch);
        if (right > 0) layout_->addSpacing(right);
        return widget;
    }
    // Rows whose controls keep their own widths leave the free space on the right.
    QFrame* close_left_aligned() {
        layout_->addStretch(1);
        return frame_;
    }
    QFrame* frame() const { return frame_; }
    QHBoxLayout* layout() const { return layout_; }

private:
    QFrame* frame_;
    QHBoxLayout* layout_;
};

// Width of `chars` average digits in the widget's font plus what its frame and padding take.
int char_width(const QWidget* widget, int chars, int extra) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + extra;
}
constexpr int ENTRY_EXTRA = 2 * 1 + 2 * 4 + 4;       // border, padding, text margins
constexpr int COMBO_EXTRA = 2 * 1 + 2 * 4 + 18 + 6;  // border, padding, arrow, text margin

QGroupBox* titled_frame(const QString& title, QLayout* body) {
    auto* frame = new QGroupBox(title);
    body->setContentsMargins(10, 10, 10, 10);
    frame->setLayout(body);
    return frame;
}

}  // namespace

QStringList about_lines() {
    return {
        QString::fromUtf8(APP_TITLE),
        QStringLiteral("by Jorvan Teleck - Zembrel Artworks - ") + QString::fromUtf8(MAKER_URL),
        QString(),
        QStringLiteral("Extract still images from video with FFmpeg."),
        QStringLiteral("GPU decode optional with automatic CPU retry on failure."),
        QStringLiteral("Output formats: JPG, PNG, EXR, DPX."),
        QStringLiteral("Modes: interval extraction, every frame no duplicates, or scene cut detection."),
        QStringLiteral("Features: In/Out extraction, timecode and frame number filenames,"),
        QStringLiteral("custom output folder or per-video extracted-images folders,"),
        QStringLiteral("bypass existing files, file import and folder import."),
        QStringLiteral(
            "Optional review outputs: contact sheet next to source video, adjustable size, PDF export,"),
        QStringLiteral("and H.265 review video output with landscape or vertical autocrop presets,"),
        QStringLiteral("including an optional face-detect crop for vertical review exports."),
        QString(),
        QStringLiteral("Disclaimer:"),
        QStringLiteral("This software is provided as is, without warranty of any kind."),
        QStringLiteral("Use it at your own risk."),
        QStringLiteral("The user is solely responsible for how extracted images are used."),
    };
}

QMainWindow* create_root() { return new QMainWindow; }

VidraneApp::VidraneApp(QMainWindow* root_window, AppSetup setup) : root(root_window) {
    root->setWindowTitle(QString::fromUtf8(APP_TITLE));
    root->resize(1720, 1080);
    root->setMinimumSize(1560, 1020);

    apply_dark_theme(root);

    // The engine holds the list, the flags, the queue and the settings model; it also finds
    // the tools, since it keeps them for the worker.
    engine_ = setup.locate_tools ? std::make_unique<VidraneEngine>()
                                 : std::make_unique<VidraneEngine>(setup.ffmpeg_path, setup.ffprobe_path);
    review_outputs_ = std::make_unique<DefaultReviewOutputs>();
    engine_->set_review_outputs(review_outputs_.get());
    if (setup.dialogs) {
        dialogs_ = setup.dialogs;
    } else {
        own_dialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = own_dialogs_.get();
    }

    settings_file_ = setup.settings_file ? *setup.settings_file : settings_path();
    engine_->settings.fill_from_saved(load_settings_from(settings_file_));

    status_text_ = QStringLiteral("Ready");
    current_file_text_ = QStringLiteral("No file in progress");
    progress_value_ = 0.0;

    build_ui();

    toggle_global_output();
    update_mode_ui();
    update_quality_ui();

    // A change may come from any thread; the controls follow on the UI thread.
    settings_callback_ = engine_->settings.add_change_callback([this](const std::string& key) {
        QMetaObject::invokeMethod(
            this, [this, key] { show_setting(key); }, Qt::AutoConnection);
    });

    QTimer::singleShot(POLL_INTERVAL_MS, this, &VidraneApp::process_progress_queue);
    root->installEventFilter(this);
}

VidraneApp::~VidraneApp() {
    root->removeEventFilter(this);
    engine_->settings.remove_change_callback(settings_callback_);
    // Closing during a batch cancels it and waits for its worker, which uses the engine and
    // the review outputs, so no thread runs on while the process tears down.
    engine_->stop_batch();
}

// ---- display values ----

void VidraneApp::set_status_text(const QString& text) {
    status_text_ = text;
    if (!status_label) return;
    status_label->setText(text);
    // Lines wrap only beyond STATUS_WRAP_WIDTH. The label is sized here, since the window's
    // layout does not ask a wrapping label for its height.
    const QFontMetrics metrics(status_label->font());
    int widest = 1;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int width = std::min(widest + 1, STATUS_WRAP_WIDTH);
    status_label->setFixedSize(width, status_label->heightForWidth(width));
}

void VidraneApp::set_current_file_text(const QString& text) {
    current_file_text_ = text;
    if (current_file_label) current_file_label->setText(text);
}

void VidraneApp::set_progress_value(double value) {
    progress_value_ = value;
    if (!progress_bar) return;
    const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    progress_bar->setValue(static_cast<int>(std::lround(shown * PROGRESS_STEPS_PER_PERCENT)));
}

// ---- settings and shutdown ----

void VidraneApp::persist_settings() { save_settings_to(settings_file_, engine_->settings.snapshot()); }

void VidraneApp::on_close() {
    if (!closing_without_save_) persist_settings();
}

void VidraneApp::quit_without_saving() {
    closing_without_save_ = true;
    root->close();
}

bool VidraneApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root && event->type() == QEvent::Close) on_close();
    return QObject::eventFilter(watched, event);
}

// ---- window ----

QLineEdit* VidraneApp::bound_entry(const char* key, int width_chars) {
    auto* entry = new QLineEdit(from_utf8(engine_->settings.text(key)));
    entry->setObjectName(QString::fromUtf8(key));
    if (width_chars > 0) entry->setFixedWidth(char_width(entry, width_chars, ENTRY_EXTRA));
    const std::string setting(key);
    connect(entry, &QLineEdit::textEdited, this,
            [this, setting](const QString& text) { engine_->settings.set_text(setting, to_utf8(text)); });
    entries_.emplace(setting, entry);
    return entry;
}

SettingCombo* VidraneApp::bound_combo(const char* key, const QStringList& items, int width_chars) {
    auto* combo = new SettingCombo(items);
    combo->setObjectName(QString::fromUtf8(key));
    combo->setFixedWidth(char_width(combo, width_chars, COMBO_EXTRA));
    combo->show_value(from_utf8(engine_->settings.text(key)));
    const std::string setting(key);
    connect(combo, &QComboBox::activated, this, [this, setting, combo](int index) {
        engine_->settings.set_text(setting, to_utf8(combo->itemText(index)));
    });
    combos_.emplace(setting, combo);
    return combo;
}

QCheckBox* VidraneApp::bound_check(const char* key, const QString& text) {
    auto* check = new QCheckBox(text);
    check->setObjectName(QString::fromUtf8(key));
    check->setChecked(engine_->settings.flag(key));
    const std::string setting(key);
    connect(check, &QCheckBox::clicked, this,
            [this, setting](bool checked) { engine_->settings.set_flag(setting, checked); });
    checks_.emplace(setting, check);
    return check;
}

void VidraneApp::show_setting(const std::string& key) {
    // Only a real difference touches a control, so an edit never echoes back into itself.
    if (auto it = entries_.find(key); it != entries_.end()) {
        const QString value = from_utf8(engine_->settings.text(key));
        if (it->second->text() != value) it->second->setText(value);
    } else if (auto it = combos_.find(key); it != combos_.end()) {
        const QString value = from_utf8(engine_->settings.text(key));
        if (it->second->shown_text() != value) it->second->show_value(value);
    } else if (auto it = checks_.find(key); it != checks_.end()) {
        const bool value = engine_->settings.flag(key);
        if (it->second->isChecked() != value) it->second->setChecked(value);
    }
}

void VidraneApp::build_ui() {
    auto* frame = new QFrame;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    layout->addWidget(build_settings_area());
    layout->addSpacing(10);
    layout->addWidget(build_files_area(), 1);
    layout->addSpacing(10);
    layout->addWidget(build_progress_area());
    layout->addSpacing(10);
    layout->addWidget(build_footer());
    root->setCentralWidget(frame);

    update_contact_sheet_ui();
}

QWidget* VidraneApp::build_settings_area() {
    auto* body = new QVBoxLayout;
    body->setSpacing(0);
    auto add_row = [body](QFrame* row) {
        body->addWidget(row);
        body->addSpacing(6);
    };

    Row mode_row;
    mode_row.add(plain_label(QStringLiteral("Mode")));
    mode_combo =
        mode_row.add(bound_combo("extract_mode",
                                 {QStringLiteral("interval"), QStringLiteral("every frame no duplicates"),
                                  QStringLiteral("scene cut detector")},
                                 28),
                     8, 16);
    connect(mode_combo, &QComboBox::activated, this, &VidraneApp::update_mode_ui);
    mode_row.add(plain_label(QStringLiteral("Scene sensitivity")));
    scene_threshold_combo = mode_row.add(bound_combo("scene_threshold",
                                                     {QStringLiteral("low"), QStringLiteral("medium"),
                                                      QStringLiteral("high"), QStringLiteral("very high")},
                                                     10),
                                         8, 16);
    add_row(mode_row.close_left_aligned());

    Row interval_row;
    interval_label = interval_row.add(plain_label(QStringLiteral("Extract one image every")));
    interval_entry = interval_row.add(bound_entry("interval", 10), 8, 8);
    interval_suffix = interval_row.add(plain_label(QStringLiteral("second(s)")), 0, 16);
    interval_row.add(plain_label(QStringLiteral("Output format")));
    output_format_combo = interval_row.add(
        bound_combo(
            "output_format",
            {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("exr"), QStringLiteral("dpx")}, 8),
        8, 16);
    connect(output_format_combo, &QComboBox::activated, this, &VidraneApp::update_quality_ui);
    quality_label = plain_label(QStringLiteral("JPG quality"));
    quality_percent_entry = bound_entry("quality_percent", 6);
    quality_percent_suffix = plain_label(QStringLiteral("%"));
    quality_row = interval_row.layout();
    add_row(interval_row.close_left_aligned());
    // Hidden until update_quality_ui puts them at the end of the row.
    for (QWidget* widget :
         {static_cast<QWidget*>(quality_label), static_cast<QWidget*>(quality_percent_entry),
          static_cast<QWidget*>(quality_percent_suffix)}) {
        widget->setParent(interval_row.frame());
        widget->hide();
    }

    Row time_row;
    time_row.add(plain_label(QStringLiteral("In time")));
    time_row.add(bound_entry("in_time", 14), 8, 16);
    time_row.add(plain_label(QStringLiteral("Out time")));
    time_row.add(bound_entry("out_time", 14), 8, 16);
    time_row.add(plain_label(QStringLiteral("Use seconds or HH:MM:SS.mmm")));
    add_row(time_row.close_left_aligned());

    Row gpu_row;
    gpu_check = gpu_row.add(bound_check(
        "use_gpu",
        QStringLiteral("Use NVIDIA GPU acceleration when possible, then retry on CPU if GPU fails")));
    add_row(gpu_row.close_left_aligned());

    Row names_row;
    names_row.add(bound_check("timecode_names", QStringLiteral("Timecode in filenames")));
    names_row.add(bound_check("frame_number_names", QStringLiteral("Frame number in filenames")), 16, 0);
    names_row.add(bound_check("bypass_existing", QStringLiteral("Bypass existing files")), 16, 0);
    add_row(names_row.close_left_aligned());

    Row sheet_row;
    sheet_row.add(bound_check("generate_contact_sheet", QStringLiteral("Generate contact sheet")));
    sheet_row.add(bound_check("contact_sheet_pdf", QStringLiteral("Export contact sheet as PDF")), 16, 0);
    sheet_row.add(bound_check("contact_sheet_timecode", QStringLiteral("Include timecode")), 16, 0);
    sheet_row.add(bound_check("contact_sheet_caption", QStringLiteral("Use extracted filename as caption")),
                  16, 0);
    add_row(sheet_row.close_left_aligned());

    Row size_row;
    size_row.add(plain_label(QStringLiteral("Contact sheet size")));
    contact_sheet_size_combo = size_row.add(bound_combo("contact_sheet_size",
                                                        {QStringLiteral("small"), QStringLiteral("medium"),
                                                         QStringLiteral("large"), QStringLiteral("custom")},
                                                        10),
                                            8, 12);
    connect(contact_sheet_size_combo, &QComboBox::activated, this, &VidraneApp::update_contact_sheet_ui);
    size_row.add(plain_label(QStringLiteral("Custom width")));
    contact_sheet_custom_width_entry = size_row.add(bound_entry("contact_sheet_custom_width", 8), 8, 4);
    size_row.add(plain_label(QStringLiteral("px")));
    add_row(size_row.close_left_aligned());

    Row review_row;
    review_row.add(bound_check("generate_review_video", QStringLiteral("Generate H.265 review video")));
    review_row.add(plain_label(QStringLiteral("Width")), 10, 0);
    review_row.add(bound_combo("review_video_width",
                               {QStringLiteral("800"), QStringLiteral("1280"), QStringLiteral("1920"),
                                QStringLiteral("3840"), QStringLiteral("vertical 1080x1920 autocrop")},
                               24),
                   4, 4);
    review_row.add(plain_label(QStringLiteral("Crop")), 10, 0);
    review_row.add(
        bound_combo("review_video_crop_mode", {QStringLiteral("center"), QStringLiteral("face detect")}, 12),
        4, 4);
    review_row.add(plain_label(QStringLiteral("FPS")), 10, 0);
    review_row.add(bound_combo("review_video_fps",
                               {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"),
                                QStringLiteral("8"), QStringLiteral("12"), QStringLiteral("24")},
                               6),
                   4, 4);
    add_row(review_row.close_left_aligned());

    Row folder_row;
    auto* global_check =
        folder_row.add(bound_check("global_output", QStringLiteral("Define global output folder")));
    connect(global_check, &QCheckBox::clicked, this, &VidraneApp::toggle_global_output);
    global_output_entry = folder_row.add(bound_entry("global_output_path", 0), 12, 8, 1);
    global_output_button = folder_row.add(new QPushButton(QStringLiteral("Browse")));
    connect(global_output_button, &QPushButton::clicked, this, &VidraneApp::pick_global_output_folder);
    add_row(folder_row.frame());

    return titled_frame(QStringLiteral("Extraction settings"), body);
}

QWidget* VidraneApp::build_files_area() {
    auto* body = new QVBoxLayout;
    body->setSpacing(0);

    Row buttons;
    const std::pair<const char*, void (VidraneApp::*)()> actions[] = {
        {"Add video files", &VidraneApp::add_files},
        {"Add folder", &VidraneApp::add_folder},
        {"Remove selected", &VidraneApp::remove_selected},
        {"Clear list", &VidraneApp::clear_list},
    };
    bool first = true;
    for (const auto& [text, action] : actions) {
        auto* button = buttons.add(new QPushButton(QString::fromUtf8(text)), first ? 0 : 8, 0);
        connect(button, &QPushButton::clicked, this, action);
        first = false;
    }
    body->addWidget(buttons.close_left_aligned());
    body->addSpacing(8);

    const QString drop_text = DRAG_DROP_AVAILABLE
                                  ? QStringLiteral("Drag and drop video files or folders here")
                                  : QStringLiteral(
                                        "Drag and drop becomes available when the drag-and-drop extension "
                                        "is installed before the program is built.");
    drop_label = new DropLabel(drop_text);
    drop_label->setObjectName(QStringLiteral("drop_label"));
    drop_label->setTextFormat(Qt::PlainText);
    drop_label->setAlignment(Qt::AlignCenter);
    drop_label->setFont(ui_font(10));
    drop_label->setAcceptDrops(DRAG_DROP_AVAILABLE);
    connect(drop_label, &DropLabel::paths_dropped, this, &VidraneApp::on_drop);
    body->addWidget(drop_label);
    body->addSpacing(8);

    auto* holder = new QFrame;
    holder->setMinimumHeight(110);
    auto* holder_layout = new QHBoxLayout(holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    listbox = new QListWidget;
    listbox->setObjectName(QStringLiteral("listbox"));
    listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listbox->setFont(ui_font(10));
    listbox->setFocusPolicy(Qt::StrongFocus);
    holder_layout->addWidget(listbox);
    body->addWidget(holder, 1);

    return titled_frame(QStringLiteral("Video files"), body);
}

QWidget* VidraneApp::build_progress_area() {
    auto* body = new QVBoxLayout;
    body->setSpacing(0);

    current_file_label = plain_label(current_file_text_);
    // A long path is cut at the edge instead of widening the window.
    current_file_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    body->addWidget(current_file_label);
    body->addSpacing(8);

    progress_bar = new QProgressBar;
    progress_bar->setRange(0, 100 * PROGRESS_STEPS_PER_PERCENT);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedHeight(18);
    set_progress_value(progress_value_);
    body->addWidget(progress_bar);
    body->addSpacing(6);

    status_label = plain_label(QString());
    status_label->setWordWrap(true);
    body->addWidget(status_label, 0, Qt::AlignLeft);
    set_status_text(status_text_);
    body->addSpacing(8);

    log_text = new QPlainTextEdit;
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setReadOnly(true);
    log_text->setFont(fixed_width_font(10));
    log_text->setWordWrapMode(QTextOption::WordWrap);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const int five_lines = log_text->fontMetrics().lineSpacing() * 5 +
                           static_cast<int>(2 * log_text->document()->documentMargin()) + 2;
    log_text->setFixedHeight(five_lines);
    body->addWidget(log_text);

    return titled_frame(QStringLiteral("Progress and log"), body);
}

QWidget* VidraneApp::build_footer() {
    Row footer;
    start_button = footer.add(new QPushButton(QStringLiteral("Start batch extraction")));
    connect(start_button, &QPushButton::clicked, this, &VidraneApp::start_processing);
    cancel_button = footer.add(new QPushButton(QStringLiteral("Cancel")), 8, 0);
    cancel_button->setEnabled(false);
    connect(cancel_button, &QPushButton::clicked, this, &VidraneApp::cancel_processing);
    footer.layout()->addStretch(1);
    auto* about = footer.add(new QPushButton(QStringLiteral("About")));
    connect(about, &QPushButton::clicked, this, &VidraneApp::show_about);
    quit_button = footer.add(new QPushButton(QStringLiteral("Quit")), 8, 0);
    connect(quit_button, &QPushButton::clicked, this, &VidraneApp::quit_without_saving);
    auto* fuel = footer.add(new QPushButton(QStringLiteral("Fuel the machine")), 8, 0);
    connect(fuel, &QPushButton::clicked, this, &VidraneApp::open_donation_page);
    return footer.frame();
}

void VidraneApp::pick_global_output_folder() {
    const QString folder = dialogs_->existing_folder(root, QStringLiteral("Select global output folder"));
    if (!folder.isEmpty()) engine_->settings.set_text("global_output_path", to_utf8(folder));
}

void VidraneApp::show_about() {
    dialogs_->information(root, QStringLiteral("About"), about_lines().join(QLatin1Char('\n')));
}

void VidraneApp::open_donation_page() {
    // A browser that does not open is not reported.
    (void)dialogs_->open_url(QUrl(QString::fromUtf8(DONATION_URL)));
}

// ---- control states ----

void VidraneApp::update_mode_ui() {
    const std::string mode = engine_->settings.text("extract_mode");
    if (mode == "interval") {
        interval_entry->setEnabled(true);
        interval_label->setText(QStringLiteral("Extract one image every"));
        interval_suffix->setText(QStringLiteral("second(s)"));
        scene_threshold_combo->setEnabled(false);
    } else if (mode == "scene cut detector") {
        interval_entry->setEnabled(false);
        interval_label->setText(QStringLiteral("Scene cut detector mode"));
        interval_suffix->setText(QStringLiteral("exports first frame of each detected shot"));
        scene_threshold_combo->setEnabled(true);
    } else {
        interval_entry->setEnabled(false);
        interval_label->setText(QStringLiteral("Every frame no duplicates mode"));
        interval_suffix->setText(QStringLiteral("ignores the interval value"));
        scene_threshold_combo->setEnabled(false);
    }
}

void VidraneApp::update_quality_ui() {
    const bool jpg = from_utf8(engine_->settings.text("output_format")).toLower() == QLatin1String("jpg");
    const bool in_row = quality_row->indexOf(quality_percent_entry) >= 0;
    if (jpg && !in_row) {
        // Back at the end of the row, before the free space.
        int at = quality_row->count() - 1;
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
            quality_row->removeWidget(widget);
            widget->hide();
        }
        auto drop_gap = [this](QSpacerItem*& gap) {
            quality_row->removeItem(gap);
            delete gap;
            gap = nullptr;
        };
        drop_gap(quality_gap_before_);
        drop_gap(quality_gap_after_);
    }
}

void VidraneApp::update_contact_sheet_ui() {
    contact_sheet_custom_width_entry->setEnabled(engine_->settings.text("contact_sheet_size") == "custom");
}

void VidraneApp::toggle_global_output() {
    const bool on = engine_->settings.flag("global_output");
    global_output_entry->setEnabled(on);
    global_output_button->setEnabled(on);
}

// ---- file list ----

void VidraneApp::add_files() {
    add_paths(dialogs_->open_files(root, QStringLiteral("Select one or more video files"),
                                   QString::fromUtf8(VIDEO_FILE_FILTER)));
}

void VidraneApp::add_folder() {
    const QString folder =
        dialogs_->existing_folder(root, QStringLiteral("Select a folder containing video files"));
    if (!folder.isEmpty()) add_paths({folder});
}

void VidraneApp::add_paths(const QStringList& paths) {
    std::vector<std::string> given;
    given.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) given.push_back(to_utf8(path));
    const std::size_t added = engine_->video_files.add_paths(collect_video_paths(given));
    sync_listbox();
    if (added > 0) {
        set_status_text(
            QStringLiteral("Added %1 file(s). Total: %2").arg(added).arg(engine_->video_files.size()));
    } else {
        set_status_text(QStringLiteral("No new compatible video files were added."));
    }
}

void VidraneApp::on_drop(const QStringList& paths) { add_paths(paths); }

void VidraneApp::remove_selected() {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : listbox->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    std::sort(rows.begin(), rows.end());
    // Highest first, so no deletion shifts a row still to be deleted.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        delete listbox->takeItem(static_cast<int>(*row));
    engine_->video_files.remove_rows(rows);
    set_status_text(QStringLiteral("Remaining files: %1").arg(engine_->video_files.size()));
}

void VidraneApp::clear_list() {
    listbox->clear();
    engine_->video_files.clear();
    set_status_text(QStringLiteral("File list cleared."));
}

void VidraneApp::sync_listbox() {
    // Only the UI thread changes the list, and only by appending here, so the rows already
    // shown are its first entries.
    const std::vector<std::string> paths = engine_->video_files.paths();
    for (std::size_t row = static_cast<std::size_t>(listbox->count()); row < paths.size(); ++row)
        listbox->addItem(from_utf8(paths[row]));
}

// ---- progress channel ----

void VidraneApp::append_log(const QString& text) {
    if (!log_text) return;
    QTextCursor end(log_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(trim_end(text) + QLatin1Char('\n'));
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void VidraneApp::handle_message(const ProgressMessage& message) {
    const std::string& action = message.action;
    if (action == "progress") {
        set_progress_value(message.number());
    } else if (action == "status") {
        set_status_text(from_utf8(message.text()));
    } else if (action == "current_file") {
        set_current_file_text(from_utf8(message.text()));
    } else if (action == "log") {
        append_log(from_utf8(message.text()));
    } else if (action == "done_message") {
        append_log(from_utf8(message.message));
        dialogs_->information(root, from_utf8(message.title), from_utf8(message.message));
    } else if (action == "error_message") {
        append_log(from_utf8(message.message));
        dialogs_->critical(root, from_utf8(message.title), from_utf8(message.message));
    } else if (action == "finish") {
        finish_processing();
    }
}

void VidraneApp::process_progress_queue() {
    // One message at a time: a box opened by a message holds back everything after it, and
    // no new poll is armed until the drain is over.
    while (std::optional<ProgressMessage> message = engine_->progress_queue.try_take()) {
        try {
            handle_message(*message);
        } catch (const std::exception&) {
            // A message that cannot be shown must not stop the poll for good.
        }
    }
    QTimer::singleShot(POLL_INTERVAL_MS, this, &VidraneApp::process_progress_queue);
}

// ---- batch control ----

void VidraneApp::start_processing() {
    if (is_processing_) return;
    const StartCheckResult checked = engine_->check_start();
    if (const auto* refusal = std::get_if<Refusal>(&checked)) {
        const QString title = from_utf8(refusal->title);
        const QString message = from_utf8(refusal->message);
        if (refusal->box == Refusal::Box::Warning) {
            dialogs_->warning(root, title, message);
        } else {
            dialogs_->critical(root, title, message);
        }
        return;
    }
    const BatchArguments& arguments = std::get<BatchArguments>(checked);

    persist_settings();
    is_processing_ = true;
    engine_->cancel_requested.store(false);

    start_button->setEnabled(false);
    cancel_button->setEnabled(true);
    interval_entry->setEnabled(false);
    output_format_combo->setEnabled(false);
    mode_combo->setEnabled(false);
    gpu_check->setEnabled(false);
    global_output_entry->setEnabled(false);
    global_output_button->setEnabled(false);
    if (from_utf8(engine_->settings.text("output_format")).toLower() == QLatin1String("jpg"))
        quality_percent_entry->setEnabled(false);

    set_progress_value(0);
    set_status_text(QStringLiteral("Starting..."));
    set_current_file_text(QStringLiteral("Preparing batch..."));

    // Posts "Batch started with {count} video(s)." before the worker exists.
    engine_->launch_batch(arguments);
}

void VidraneApp::cancel_processing() {
    if (!is_processing_) return;
    engine_->cancel_requested.store(true);
    set_status_text(QStringLiteral("Cancelling..."));
    engine_->cancel();
}

void VidraneApp::finish_processing() {
    is_processing_ = false;
    engine_->finish();

    start_button->setEnabled(true);
    cancel_button->setEnabled(false);
    mode_combo->setEnabled(true);
    const std::string mode = engine_->settings.text("extract_mode");
    scene_threshold_combo->setEnabled(mode == "scene cut detector");
    output_format_combo->setEnabled(true);
    gpu_check->setEnabled(true);
    interval_entry->setEnabled(mode == "interval");
    quality_percent_entry->setEnabled(true);

    toggle_global_output();
    update_quality_ui();
    update_contact_sheet_ui();
}

}  // namespace vidrane
