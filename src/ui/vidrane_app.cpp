#include "ui/vidrane_app.h"

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/video_list.h"
#include "common/app_info.h"
#include "common/app_paths.h"
#include "common/path_text.h"
#include "common/settings_file.h"
#include "extract/event_messages.h"
#include "ui/dialogs.h"
#include "ui/drop_label.h"
#include "ui/progress_view.h"
#include "ui/settings_panel.h"
#include "ui/theme.h"
#include "ui/widget_helpers.h"

namespace vidrane {

const char* const DONATION_URL = VIDRANE_DONATION_URL;
const char* const MAKER_URL = VIDRANE_MAKER_URL;

namespace {

constexpr int POLL_INTERVAL_MS = 120;
// The share of each video's part of the bar that its H.265 review video's encode fills, when
// one is made: the encode of a video's stills takes about as long as their extraction.
constexpr double REVIEW_VIDEO_SHARE = 0.5;
// Text of a failed row in the list.
constexpr const char* FAILED_TEXT = "#f08a7e";

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QString path_qstring(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString video_file_filter() {
    return QStringLiteral("Video files (") + QString::fromStdString(video_file_patterns()) +
           QStringLiteral(");;All files (*.*)");
}

// A window-wide key for `slot`; the button called `button_text`, if any, names it in its tooltip.
void add_shortcut(const QKeySequence& keys, VidraneApp* app, void (VidraneApp::*slot)(), QWidget* window,
                  const QString& button_text) {
    auto* shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, app, slot);
    if (button_text.isEmpty()) return;
    for (auto* button : window->findChildren<QPushButton*>()) {
        if (button->text() == button_text)
            button->setToolTip(button_text + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                               QLatin1Char(')'));
    }
}

QString path_of_row(const QListWidgetItem* row) { return row->data(Qt::UserRole).toString(); }

// Why a path given to the list (picked or dropped by itself, not found inside a folder) gives it
// nothing; empty when it gives videos: a video file, or a folder.
QString reason_passed_over(const std::string& text) {
    namespace fs = std::filesystem;
    if (text.empty()) return {};
    std::error_code error;
    const fs::file_status status = fs::status(path_from_utf8(text), error);
    if (status.type() == fs::file_type::not_found) return QStringLiteral("no such file or folder");
    if (error) return QStringLiteral("cannot be read");
    if (fs::is_directory(status)) return {};
    if (!fs::is_regular_file(status)) return QStringLiteral("not a regular file");
    if (!is_video_file_name(text)) return QStringLiteral("not a video extension");
    return {};
}

// "3 passed over: not a video extension", or with several reasons "3 passed over: 2 not a video
// extension, 1 already in the list", the reasons in the order they first came.
QString passed_over_summary(const QList<QPair<QString, int>>& reasons) {
    int total = 0;
    for (const auto& [reason, count] : reasons) total += count;
    QString text = QStringLiteral("%1 passed over: ").arg(total);
    if (reasons.size() == 1) return text + reasons.front().first;
    QStringList parts;
    for (const auto& [reason, count] : reasons) parts << QStringLiteral("%1 %2").arg(count).arg(reason);
    return text + parts.join(QStringLiteral(", "));
}

// Restyles `widget` after a dynamic property that the style sheet reads has changed.
void restyle(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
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

WindowSizes fitted_window_sizes(const QSize& available) {
    const QSize room = (available - WINDOW_FRAME_ALLOWANCE).expandedTo(QSize(1, 1));
    return {DESIGN_WINDOW_SIZE.boundedTo(room), DESIGN_MINIMUM_SIZE.boundedTo(room)};
}

QMainWindow* create_root() { return new QMainWindow; }

VidraneApp::VidraneApp(QMainWindow* root_window, ReviewOutputs& review_outputs, AppSetup setup)
    : root(root_window) {
    root->setWindowTitle(QString::fromUtf8(APP_TITLE));
    const QScreen* screen = root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    const WindowSizes sizes = fitted_window_sizes(screen ? screen->availableGeometry().size()
                                                         : DESIGN_WINDOW_SIZE + WINDOW_FRAME_ALLOWANCE);
    root->resize(sizes.initial);
    root->setMinimumSize(sizes.minimum);

    apply_dark_theme(root);

    // The engine holds the list, the flags, the queue and the settings model; it also finds
    // the tools, since it keeps them for the worker.
    engine_ = setup.locate_tools ? std::make_unique<VidraneEngine>()
                                 : std::make_unique<VidraneEngine>(setup.ffmpeg_path, setup.ffprobe_path);
    engine_->set_review_outputs(&review_outputs);
    choose_settings_file(setup);
    if (setup.dialogs) {
        dialogs_ = setup.dialogs;
    } else {
        own_dialogs_ = std::make_unique<QtDialogs>(window_memory_file_);
        dialogs_ = own_dialogs_.get();
    }
    engine_->settings.fill_from_saved(load_settings_from(settings_file_));

    build_ui();
    apply_control_states(false);
    // Enter presses the button that has the focus.
    for (auto* button : root->findChildren<QPushButton*>()) button->setAutoDefault(true);
    add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this, &VidraneApp::add_files, root,
                 QStringLiteral("Add video files"));
    add_shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this, &VidraneApp::add_folder, root,
                 QStringLiteral("Add folder"));
    add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this, &VidraneApp::start_processing, root,
                 QStringLiteral("Start batch extraction"));
    add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this, &VidraneApp::start_processing, root, {});
    add_shortcut(QKeySequence(Qt::Key_Escape), this, &VidraneApp::cancel_processing, root,
                 QStringLiteral("Cancel"));
    for (auto* button : root->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Remove selected"))
            button->setToolTip(
                QStringLiteral("Remove selected (%1, in the list)")
                    .arg(QKeySequence(QKeySequence::Delete).toString(QKeySequence::NativeText)));
    }
    if (settings_file_ != program_settings_file_) tell_where_settings_are();

    // A change may come from any thread; the controls follow on the UI thread.
    settings_callback_ = engine_->settings.add_change_callback([this](const std::string& key) {
        QMetaObject::invokeMethod(
            this, [this, key] { settings_panel->show_setting(key); }, Qt::AutoConnection);
    });

    restore_window_memory();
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

QString VidraneApp::status_text() const { return progress_view->status_text(); }
QString VidraneApp::current_file_text() const { return progress_view->current_file_text(); }
double VidraneApp::progress_value() const { return progress_view->progress_value(); }
void VidraneApp::set_status_text(const QString& text) { progress_view->set_status_text(text); }
void VidraneApp::set_current_file_text(const QString& text) { progress_view->set_current_file_text(text); }
void VidraneApp::set_progress_value(double value) { progress_view->set_progress_value(value); }

// ---- settings and shutdown ----

void VidraneApp::choose_settings_file(const AppSetup& setup) {
    program_settings_file_ = setup.settings_file ? *setup.settings_file : settings_path();
    const std::filesystem::path user_dir =
        setup.user_settings_dir ? *setup.user_settings_dir : user_settings_dir();
    if (!user_dir.empty()) {
        user_settings_file_ = user_dir / SETTINGS_FILE;
        window_memory_file_ = path_qstring(user_dir / WINDOW_MEMORY_FILE);
    }
    settings_file_ = program_settings_file_;
    // A program folder that cannot be written (a read-only install) keeps nothing; the settings
    // saved in the user's folder then win over a file shipped with the program.
    std::error_code error;
    if (!user_settings_file_.empty() && std::filesystem::exists(user_settings_file_, error) &&
        !can_write_file(program_settings_file_))
        settings_file_ = user_settings_file_;
}

void VidraneApp::tell_where_settings_are() {
    if (told_where_settings_are_) return;
    told_where_settings_are_ = true;
    append_log(QStringLiteral("Settings are kept in %1 (the program's folder cannot be written).")
                   .arg(QDir::toNativeSeparators(path_qstring(settings_file_))));
}

void VidraneApp::persist_settings() {
    const SettingList values = engine_->settings.snapshot();
    const std::string expected = serialize_settings(values, settings_line_break());
    auto saved_to = [&](const std::filesystem::path& file) {
        save_settings_to(file, values);
        const std::optional<std::string> bytes = read_file_bytes(file);
        return bytes && *bytes == expected;
    };
    if (saved_to(settings_file_)) return;
    if (settings_file_ == user_settings_file_ || user_settings_file_.empty()) return;
    // Saving silently into nothing loses every change: the user's own folder takes them.
    std::error_code error;
    std::filesystem::create_directories(user_settings_file_.parent_path(), error);
    if (!saved_to(user_settings_file_)) return;
    settings_file_ = user_settings_file_;
    tell_where_settings_are();
}

void VidraneApp::on_close() {
    save_window_memory();
    if (!closing_without_save_) persist_settings();
}

void VidraneApp::restore_window_memory() {
    if (window_memory_file_.isEmpty()) return;
    QSettings memory(window_memory_file_, QSettings::IniFormat);
    const QRect frame = memory.value(QStringLiteral("window/frame")).toRect();
    if (!frame.isValid()) return;
    // Only where a screen still shows it whole: a monitor may have gone since.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (!screen->availableGeometry().contains(frame)) continue;
        const QSize size = frame.size().expandedTo(root->minimumSize());
        root->setGeometry(QRect(frame.topLeft(), size));
        return;
    }
}

void VidraneApp::save_window_memory() {
    if (window_memory_file_.isEmpty()) return;
    QSettings memory(window_memory_file_, QSettings::IniFormat);
    memory.setValue(QStringLiteral("window/frame"), root->geometry());
    memory.sync();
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

void VidraneApp::build_ui() {
    auto* frame = new QFrame;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    // The settings and the list scroll on a screen too small for them, so the progress area
    // and the footer with Start and Cancel always stay in view.
    auto* scrolled = new QWidget;
    scrolled->setObjectName(QStringLiteral("scrolled_areas"));
    auto* scrolled_layout = new QVBoxLayout(scrolled);
    scrolled_layout->setContentsMargins(0, 0, 0, 0);
    scrolled_layout->setSpacing(0);
    settings_panel = new SettingsPanel(engine_->settings);
    connect(settings_panel->global_output_button, &QPushButton::clicked, this,
            &VidraneApp::pick_global_output_folder);
    scrolled_layout->addWidget(settings_panel);
    scrolled_layout->addSpacing(10);
    scrolled_layout->addWidget(build_files_area(), 1);
    scroll_area = new QScrollArea;
    scroll_area->setObjectName(QStringLiteral("scroll_area"));
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setWidgetResizable(true);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_area->setWidget(scrolled);
    layout->addWidget(scroll_area, 3);
    layout->addSpacing(10);
    progress_view = new ProgressView;
    // A quarter of the height goes to the progress area, so the log, which names what became
    // of every video, grows with the window beside the list.
    layout->addWidget(progress_view, 1);
    layout->addSpacing(10);
    layout->addWidget(build_footer());
    root->setCentralWidget(frame);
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

    drop_label = new DropLabel(QStringLiteral("Drag and drop video files or folders here"));
    drop_label->setObjectName(QStringLiteral("drop_label"));
    drop_label->setTextFormat(Qt::PlainText);
    drop_label->setAlignment(Qt::AlignCenter);
    drop_label->setFont(ui_font(10));
    connect(drop_label, &DropLabel::paths_dropped, this, &VidraneApp::on_drop);
    body->addWidget(drop_label);
    body->addSpacing(8);

    auto* holder = new QFrame;
    holder->setMinimumHeight(110);
    auto* holder_layout = new QHBoxLayout(holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    auto* file_list = new FileListWidget;
    listbox = file_list;
    listbox->setObjectName(QStringLiteral("listbox"));
    listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listbox->setFont(ui_font(10));
    listbox->setFocusPolicy(Qt::StrongFocus);
    holder_layout->addWidget(listbox);
    // The whole list takes drops (FileListWidget), not only the drop area above it.
    connect(file_list, &FileListWidget::paths_dropped, this, &VidraneApp::on_drop);
    connect(file_list, &FileListWidget::drag_over_changed, this, &VidraneApp::show_drag_over);
    connect(drop_label, &DropLabel::drag_over_changed, this, &VidraneApp::show_drag_over);
    // Delete removes the selected rows while the list has the focus, so it never takes the key
    // from an entry.
    auto* remove_key = new QShortcut(QKeySequence(QKeySequence::Delete), listbox);
    remove_key->setContext(Qt::WidgetShortcut);
    connect(remove_key, &QShortcut::activated, this, &VidraneApp::remove_selected);
    body->addWidget(holder, 1);

    return titled_frame(QStringLiteral("Video files"), body);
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
    if (!folder.isEmpty()) engine_->settings.set_text(keys::GLOBAL_OUTPUT_PATH, to_utf8(folder));
}

void VidraneApp::show_about() {
    dialogs_->information(root, QStringLiteral("About"), about_lines().join(QLatin1Char('\n')));
}

void VidraneApp::open_donation_page() {
    // A browser that does not open is not reported.
    (void)dialogs_->open_url(QUrl(QString::fromUtf8(DONATION_URL)));
}

// ---- control states ----

void VidraneApp::apply_control_states(bool processing) {
    settings_panel->apply_control_states(processing);
    start_button->setEnabled(!processing);
    cancel_button->setEnabled(processing);
}

// ---- file list ----

void VidraneApp::add_files() {
    add_paths(
        dialogs_->open_files(root, QStringLiteral("Select one or more video files"), video_file_filter()));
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

    // What is passed over, and why: paths that give no video, and videos already listed (also
    // twice in one drop). Only the UI thread changes the list, so it cannot change meanwhile.
    QList<QPair<QString, QString>> passed;  // path, reason
    for (const std::string& text : given) {
        const QString reason = reason_passed_over(text);
        if (!reason.isEmpty()) passed.append({from_utf8(text), reason});
    }
    const std::vector<std::string> collected = collect_video_paths(given);
    const std::vector<std::string> present = engine_->video_files.paths();
    std::unordered_set<std::string> listed(present.begin(), present.end());
    for (const std::string& path : collected) {
        if (!listed.insert(path).second)
            passed.append({from_utf8(path), QStringLiteral("already in the list")});
    }

    const std::size_t added = engine_->video_files.add_paths(collected);
    sync_listbox();
    QString status =
        added > 0 ? QStringLiteral("Added %1 file(s). Total: %2").arg(added).arg(engine_->video_files.size())
                  : QStringLiteral("No new compatible video files were added.");
    if (!passed.isEmpty()) {
        QList<QPair<QString, int>> reasons;
        for (const auto& [path, reason] : passed) {
            append_log(QStringLiteral("Passed over %1: %2").arg(QDir::toNativeSeparators(path), reason));
            auto same = std::find_if(reasons.begin(), reasons.end(),
                                     [&reason = reason](const auto& entry) { return entry.first == reason; });
            if (same == reasons.end()) {
                reasons.append({reason, 1});
            } else {
                ++same->second;
            }
        }
        if (!status.endsWith(QLatin1Char('.'))) status += QLatin1Char('.');
        status += QLatin1Char(' ') + passed_over_summary(reasons);
    }
    set_status_text(status);
}

void VidraneApp::on_drop(const QStringList& paths) { add_paths(paths); }

void VidraneApp::show_drag_over(bool over) {
    for (QWidget* target : {static_cast<QWidget*>(listbox), static_cast<QWidget*>(drop_label)}) {
        if (target->property(DRAG_OVER_PROPERTY).toBool() == over) continue;
        target->setProperty(DRAG_OVER_PROPERTY, over);
        restyle(target);
    }
}

bool VidraneApp::drag_over_shown() const { return listbox->property(DRAG_OVER_PROPERTY).toBool(); }

void VidraneApp::remove_selected() {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : listbox->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    std::sort(rows.begin(), rows.end());
    // Highest first, so no deletion shifts a row still to be deleted.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        QListWidgetItem* item = listbox->takeItem(static_cast<int>(*row));
        rows_by_path_.remove(path_of_row(item));
        if (item == running_row_) running_row_ = nullptr;
        delete item;
    }
    engine_->video_files.remove_rows(rows);
    set_status_text(QStringLiteral("Remaining files: %1").arg(engine_->video_files.size()));
}

void VidraneApp::clear_list() {
    listbox->clear();
    rows_by_path_.clear();
    running_row_ = nullptr;
    engine_->video_files.clear();
    set_status_text(QStringLiteral("File list cleared."));
}

void VidraneApp::sync_listbox() {
    // Only the UI thread changes the list, and only by appending here, so the rows already
    // shown are its first entries.
    const std::vector<std::string> paths = engine_->video_files.paths();
    for (std::size_t row = static_cast<std::size_t>(listbox->count()); row < paths.size(); ++row) {
        const QString path = from_utf8(paths[row]);
        auto* item = new QListWidgetItem(row_text(path, {}));
        item->setData(Qt::UserRole, path);
        item->setToolTip(QDir::toNativeSeparators(path));
        listbox->addItem(item);
        rows_by_path_.insert(path, item);
    }
}

QString VidraneApp::row_text(const QString& path, const QString& state) {
    // The name first, so a long folder never hides it; the state between them stays in view.
    const QFileInfo info(path);
    QString text = info.fileName();
    if (!state.isEmpty()) text += QStringLiteral("   [") + state + QLatin1Char(']');
    const QString folder = QDir::toNativeSeparators(info.path());
    if (!folder.isEmpty() && folder != QLatin1String(".")) text += QStringLiteral("   ") + folder;
    return text;
}

QListWidgetItem* VidraneApp::row_of(const QString& path) const { return rows_by_path_.value(path, nullptr); }

void VidraneApp::show_row_state(QListWidgetItem* row, const QString& state, bool failed) {
    if (!row) return;
    row->setText(row_text(path_of_row(row), state));
    row->setData(Qt::UserRole + 1, state);
    // Failed rows stand out from the rest.
    row->setForeground(failed ? QBrush(QColor(FAILED_TEXT)) : QBrush());
}

void VidraneApp::on_video_started(const VideoStarted& started) {
    const int index = started.file_index;
    if (index < 1 || index > batch_paths_.size()) return;
    // The video before is extracted; its stills may still wait for their renaming and review
    // outputs behind those of an earlier video.
    if (running_row_ && running_row_->data(Qt::UserRole + 1).toString().startsWith(QLatin1String("running")))
        show_row_state(running_row_, QStringLiteral("extracted"));
    running_index_ = index;
    running_row_ = row_of(batch_paths_[index - 1]);
    show_row_state(running_row_, QStringLiteral("running"));
}

void VidraneApp::on_review_video_progress(const ReviewVideoProgress& review) {
    if (review.file_index < 1 || review.file_index > batch_paths_.size()) return;
    review_fraction_ = std::clamp(review.percent / 100.0, 0.0, 1.0);
    show_batch_progress();
    show_row_state(row_of(batch_paths_[review.file_index - 1]),
                   QStringLiteral("review video %1%").arg(std::clamp(review.percent, 0, 100)));
}

void VidraneApp::on_video_finished(const VideoFinished& finished) {
    const QString path = from_utf8(finished.video_path);
    const bool through = finished.status == VideoStatus::done || finished.status == VideoStatus::reused;
    int stills = 0;
    if (finished.stills) {
        stills = static_cast<int>(finished.stills->stills.size());
        const QString folder = QString::fromStdU16String(finished.stills->output_dir.u16string());
        if (stills > 0 && !folder.isEmpty()) last_output_folder_ = folder;
        if (through) {
            // "clip.mp4: done, saved 12 JPG file(s) in /videos/clip - extracted images"
            QString line =
                QStringLiteral("%1: done, %2 %3 %4 file(s)")
                    .arg(QFileInfo(path).fileName(),
                         finished.stills->reused ? QStringLiteral("reused") : QStringLiteral("saved"))
                    .arg(stills)
                    .arg(from_utf8(finished.stills->output_format).toUpper());
            if (!folder.isEmpty()) line += QStringLiteral(" in ") + QDir::toNativeSeparators(folder);
            append_log(line);
        }
    }
    finished_videos_ = std::max(finished_videos_, finished.file_index);
    review_fraction_ = 0.0;
    show_batch_progress();
    QListWidgetItem* row = row_of(path);
    if (row == running_row_) running_row_ = nullptr;
    if (!row) return;
    switch (finished.status) {
        case VideoStatus::failed:
            show_row_state(row, QStringLiteral("failed"), true);
            row->setToolTip(from_utf8(finished.message));
            break;
        case VideoStatus::reused:
            show_row_state(row, QStringLiteral("reused, %1 stills").arg(stills));
            break;
        case VideoStatus::done:
        case VideoStatus::skipped:
            show_row_state(row, QStringLiteral("done, %1 stills").arg(stills));
            break;
        case VideoStatus::cancelled:
            show_row_state(row, QStringLiteral("cancelled"));
            break;
    }
}

// ---- progress channel ----

double VidraneApp::batch_progress_percent() const {
    if (batch_total_ <= 0) return 0.0;
    // Each video's part: its extraction, then, when one is made, its review video's encode. A
    // video that has ended is through both, whatever it made.
    const double reviewed = std::min<double>(batch_total_, finished_videos_ + review_fraction_);
    const double done = (1.0 - review_share_) * extracted_videos_ + review_share_ * reviewed;
    return std::clamp(done / batch_total_ * 100.0, 0.0, 100.0);
}

void VidraneApp::show_batch_progress() {
    if (!is_processing_) return;
    const double percent = batch_progress_percent();
    set_progress_value(percent);
    progress_view->set_time_left(time_left_text(batch_clock_.elapsed() / 1000.0, percent));
}

QString VidraneApp::output_folder_to_open() const {
    if (!last_output_folder_.isEmpty() && QFileInfo(last_output_folder_).isDir()) return last_output_folder_;
    if (!engine_->settings.flag(keys::GLOBAL_OUTPUT)) return {};
    const QString global = from_utf8(engine_->settings.text(keys::GLOBAL_OUTPUT_PATH)).trimmed();
    if (global.isEmpty() || !QFileInfo(global).isDir()) return {};
    return QDir::toNativeSeparators(QFileInfo(global).absoluteFilePath());
}

void VidraneApp::append_log(const QString& text) { progress_view->append_log(text); }

void VidraneApp::handle_message(const ProgressMessage& message) {
    switch (message.action) {
        case ProgressAction::progress:
            if (!is_processing_) {
                set_progress_value(message.number());
                break;
            }
            extracted_videos_ = std::max(extracted_videos_, message.number() / 100.0 * batch_total_);
            show_batch_progress();
            // Only while the row runs: a state from a later event (its review video, its end)
            // may have come before the last of its extraction's messages.
            if (running_row_ && batch_total_ > 0 &&
                running_row_->data(Qt::UserRole + 1).toString().startsWith(QLatin1String("running"))) {
                const double share = message.number() / 100.0 * batch_total_ - (running_index_ - 1);
                const int percent = static_cast<int>(std::clamp(share, 0.0, 1.0) * 100.0);
                // A whole share is the end of its extraction; its renaming and review outputs
                // may still wait behind those of an earlier video.
                show_row_state(running_row_, percent >= 100 ? QStringLiteral("extracted")
                                                            : QStringLiteral("running %1%").arg(percent));
            }
            break;
        case ProgressAction::status:
            set_status_text(from_utf8(message.text()));
            break;
        case ProgressAction::current_file:
            set_current_file_text(from_utf8(message.text()));
            break;
        case ProgressAction::log:
            append_log(from_utf8(message.text()));
            break;
        case ProgressAction::done_message: {
            append_log(from_utf8(message.message));
            const QString title = from_utf8(message.title);
            // The batch went through every video; one it passed by unannounced (the same file
            // listed twice) has nothing left to do either.
            const bool finished = title == QLatin1String("Finished");
            if (finished && is_processing_) {
                finished_videos_ = extracted_videos_ = batch_total_;
                show_batch_progress();
            }
            dialogs_->summary(root, title, from_utf8(message.message),
                              finished ? output_folder_to_open() : QString());
            break;
        }
        case ProgressAction::error_message:
            append_log(from_utf8(message.message));
            dialogs_->critical(root, from_utf8(message.title), from_utf8(message.message));
            break;
        case ProgressAction::finish:
            finish_processing();
            break;
        case ProgressAction::none:
            break;
    }
}

void VidraneApp::handle_event(const BatchEvent& event) {
    for (const ProgressMessage& message : progress_messages(event)) handle_message(message);
    if (!is_processing_) return;
    if (const auto* started = std::get_if<VideoStarted>(&event)) {
        on_video_started(*started);
    } else if (const auto* review = std::get_if<ReviewVideoProgress>(&event)) {
        on_review_video_progress(*review);
    } else if (const auto* finished = event_if<VideoFinished>(event)) {
        on_video_finished(*finished);
    }
}

void VidraneApp::process_progress_queue() {
    // One message at a time: a box opened by a message holds back everything after it, and
    // no new poll is armed until the drain is over.
    while (std::optional<BatchEvent> event = engine_->progress_queue.try_take()) {
        try {
            handle_event(*event);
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

    apply_control_states(true);

    set_progress_value(0);
    set_status_text(QStringLiteral("Starting..."));
    set_current_file_text(QStringLiteral("Preparing batch..."));

    batch_clock_.start();
    progress_view->set_time_left({});
    // Every row is part of this batch: it runs on the list as it is now.
    batch_total_ = listbox->count();
    batch_paths_.clear();
    for (int row = 0; row < listbox->count(); ++row) batch_paths_ << path_of_row(listbox->item(row));
    running_row_ = nullptr;
    last_output_folder_.clear();
    extracted_videos_ = 0.0;
    finished_videos_ = 0;
    review_fraction_ = 0.0;
    // The review video's encode takes a share of each video's part of the bar, so the bar keeps
    // moving while it runs.
    review_share_ = engine_->settings.flag(keys::GENERATE_REVIEW_VIDEO) ? REVIEW_VIDEO_SHARE : 0.0;
    for (int row = 0; row < listbox->count(); ++row)
        show_row_state(listbox->item(row), QStringLiteral("waiting"));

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
    // Rows the batch never reached: Cancel stopped it before them.
    for (int row = 0; row < listbox->count(); ++row) {
        QListWidgetItem* item = listbox->item(row);
        const QString state = item->data(Qt::UserRole + 1).toString();
        if (state == QLatin1String("waiting") || state == QLatin1String("extracted") ||
            state.startsWith(QLatin1String("running")) || state.startsWith(QLatin1String("review video")))
            show_row_state(item, QStringLiteral("cancelled"));
    }
    running_row_ = nullptr;
    progress_view->set_time_left({});
    engine_->finish();
    apply_control_states(false);
}

}  // namespace vidrane
