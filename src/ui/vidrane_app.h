#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/engine.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QWidget;

namespace vidrane {

class Dialogs;
class DropLabel;
class ReviewOutputs;
class SettingCombo;

// Qt's drag and drop is part of every build.
inline constexpr bool DRAG_DROP_AVAILABLE = true;

// Values of the build.
extern const char* const DONATION_URL;
extern const char* const MAKER_URL;

// The About box text, one entry per line.
QStringList about_lines();

// The main window, ready to take drops on its widgets.
QMainWindow* create_root();

// Where the window gets its outside world from; the defaults are the real ones.
struct AppSetup {
    std::optional<std::filesystem::path> settings_file;  // the file next to the program when empty
    bool locate_tools = true;                            // else the two paths below are the tools
    std::optional<std::filesystem::path> ffmpeg_path;
    std::optional<std::filesystem::path> ffprobe_path;
    Dialogs* dialogs = nullptr;  // real boxes and pickers when null
};

// The application object: the window around the engine. UI thread only.
class VidraneApp : public QObject {
    Q_OBJECT

public:
    explicit VidraneApp(QMainWindow* root, AppSetup setup = {});
    ~VidraneApp() override;

    VidraneEngine& engine() { return *engine_; }
    bool is_processing() const { return is_processing_; }

    QString status_text() const { return status_text_; }
    QString current_file_text() const { return current_file_text_; }
    double progress_value() const { return progress_value_; }
    void set_status_text(const QString& text);
    void set_current_file_text(const QString& text);
    void set_progress_value(double value);

    void persist_settings();
    // The close request: saves the settings unless "Quit" asked for the close.
    void on_close();
    // "Quit": closes the window without saving.
    void quit_without_saving();

    void append_log(const QString& text);
    void process_progress_queue();

    void start_processing();
    void cancel_processing();
    void finish_processing();

    void update_mode_ui();
    void update_quality_ui();
    void update_contact_sheet_ui();
    void toggle_global_output();

    void add_files();
    void add_folder();
    void add_paths(const QStringList& paths);
    void on_drop(const QStringList& paths);
    void remove_selected();
    void clear_list();

    void pick_global_output_folder();
    void show_about();
    void open_donation_page();

    QMainWindow* root;
    SettingCombo* mode_combo = nullptr;
    SettingCombo* scene_threshold_combo = nullptr;
    QLabel* interval_label = nullptr;
    QLineEdit* interval_entry = nullptr;
    QLabel* interval_suffix = nullptr;
    SettingCombo* output_format_combo = nullptr;
    QLabel* quality_label = nullptr;
    QLineEdit* quality_percent_entry = nullptr;
    QLabel* quality_percent_suffix = nullptr;
    QCheckBox* gpu_check = nullptr;
    SettingCombo* contact_sheet_size_combo = nullptr;
    QLineEdit* contact_sheet_custom_width_entry = nullptr;
    QLineEdit* global_output_entry = nullptr;
    QPushButton* global_output_button = nullptr;
    DropLabel* drop_label = nullptr;
    QListWidget* listbox = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QLabel* current_file_label = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* quit_button = nullptr;

    // The row that holds the JPG quality controls.
    QHBoxLayout* quality_row = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_ui();
    QWidget* build_settings_area();
    QWidget* build_files_area();
    QWidget* build_progress_area();
    QWidget* build_footer();

    QLineEdit* bound_entry(const char* key, int width_chars);
    SettingCombo* bound_combo(const char* key, const QStringList& items, int width_chars);
    QCheckBox* bound_check(const char* key, const QString& text);
    void show_setting(const std::string& key);
    void sync_listbox();
    void handle_message(const ProgressMessage& message);

    std::unique_ptr<VidraneEngine> engine_;
    std::unique_ptr<ReviewOutputs> review_outputs_;
    std::filesystem::path settings_file_;
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    int settings_callback_ = 0;

    bool is_processing_ = false;
    bool closing_without_save_ = false;
    QString status_text_;
    QString current_file_text_;
    double progress_value_ = 0.0;

    std::map<std::string, QLineEdit*, std::less<>> entries_;
    std::map<std::string, SettingCombo*, std::less<>> combos_;
    std::map<std::string, QCheckBox*, std::less<>> checks_;
    QSpacerItem* quality_gap_before_ = nullptr;
    QSpacerItem* quality_gap_after_ = nullptr;
};

}  // namespace vidrane
