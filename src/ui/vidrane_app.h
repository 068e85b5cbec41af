#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/engine.h"

class QListWidget;
class QListWidgetItem;
class QMainWindow;
class QPushButton;
class QScrollArea;
class QWidget;

namespace vidrane {

class Dialogs;
class DropLabel;
class ProgressView;
class ReviewOutputs;
class SettingsPanel;

// The window's size and position and the pickers' last folders, in the user's settings folder.
inline constexpr const char* WINDOW_MEMORY_FILE = "vidrane_window.ini";

// Values of the build.
extern const char* const DONATION_URL;
extern const char* const MAKER_URL;

// The About box text, one entry per line.
QStringList about_lines();

// The window's opening and smallest size: the design's 1720x1080 and 1560x1020 where the
// screen's free area (`available`, in device-independent pixels) holds them with the window
// frame, otherwise what it holds, so the footer never falls off the screen.
struct WindowSizes {
    QSize initial;
    QSize minimum;
};
inline constexpr QSize DESIGN_WINDOW_SIZE{1720, 1080};
inline constexpr QSize DESIGN_MINIMUM_SIZE{1560, 1020};
// What the title bar and borders of a window manager take, roughly.
inline constexpr QSize WINDOW_FRAME_ALLOWANCE{16, 40};
WindowSizes fitted_window_sizes(const QSize& available);

// The main window, ready to take drops on its widgets.
QMainWindow* create_root();

// Where the window gets its outside world from; the defaults are the real ones.
struct AppSetup {
    std::optional<std::filesystem::path> settings_file;  // the file next to the program when empty
    // Where the settings go when `settings_file` cannot be written; user_settings_dir() when
    // empty. Also the folder of the window's own memory (size, position, picker folders), kept
    // in WINDOW_MEMORY_FILE apart from the settings file.
    std::optional<std::filesystem::path> user_settings_dir;
    bool locate_tools = true;  // else the two paths below are the tools
    std::optional<std::filesystem::path> ffmpeg_path;
    std::optional<std::filesystem::path> ffprobe_path;
    Dialogs* dialogs = nullptr;  // real boxes and pickers when null
};

// The application object: the window around the engine. UI thread only.
class VidraneApp : public QObject {
    Q_OBJECT

public:
    // Batches make their contact sheets and review videos through `review_outputs`, which must
    // outlive every batch the window starts.
    VidraneApp(QMainWindow* root, ReviewOutputs& review_outputs, AppSetup setup = {});
    ~VidraneApp() override;

    VidraneEngine& engine() { return *engine_; }
    bool is_processing() const { return is_processing_; }

    QString status_text() const;
    QString current_file_text() const;
    double progress_value() const;
    void set_status_text(const QString& text);
    void set_current_file_text(const QString& text);
    void set_progress_value(double value);

    void persist_settings();
    // The settings file read at start-up and written by persist_settings.
    const std::filesystem::path& settings_file() const { return settings_file_; }
    // The close request: saves the settings unless "Quit" asked for the close.
    void on_close();
    // "Quit": closes the window without saving.
    void quit_without_saving();

    void append_log(const QString& text);
    void process_progress_queue();

    void start_processing();
    void cancel_processing();
    void finish_processing();

    // Every control from the settings and whether a batch runs; see SettingsPanel.
    void apply_control_states(bool processing);

    void add_files();
    void add_folder();
    void add_paths(const QStringList& paths);
    void on_drop(const QStringList& paths);
    // Highlights the list and the drop area while files are dragged over either of them.
    void show_drag_over(bool over);
    bool drag_over_shown() const;
    void remove_selected();
    void clear_list();

    void pick_global_output_folder();
    void show_about();
    void open_donation_page();

    QMainWindow* root;
    QScrollArea* scroll_area = nullptr;  // holds the settings and the file list
    SettingsPanel* settings_panel = nullptr;
    DropLabel* drop_label = nullptr;
    QListWidget* listbox = nullptr;
    ProgressView* progress_view = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* quit_button = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_ui();
    QWidget* build_files_area();
    QWidget* build_footer();

    void choose_settings_file(const AppSetup& setup);
    void restore_window_memory();
    void save_window_memory();
    void tell_where_settings_are();
    void sync_listbox();
    QListWidgetItem* row_of(const QString& path) const;
    void show_row_state(QListWidgetItem* row, const QString& state, bool failed = false);

public:
    // What the list shows of each video of the running batch, from the worker's events.
    void on_video_started(const VideoStarted& started);
    void on_video_finished(const VideoFinished& finished);
    void on_review_video_progress(const ReviewVideoProgress& review);
    // The text a row shows for `path` in `state` (empty: no batch has touched it).
    static QString row_text(const QString& path, const QString& state);
    // The folder of the last video that saved stills in the last batch; empty when none.
    QString last_output_folder() const { return last_output_folder_; }
    // What "Open output folder" of the "Finished" box opens: the last video's stills folder,
    // else the global output folder when one is set; empty when neither is there.
    QString output_folder_to_open() const;
    // The bar during a batch: the extractions so far and, with a review video, the encodes.
    double batch_progress_percent() const;

private:
    void handle_message(const ProgressMessage& message);
    void handle_event(const BatchEvent& event);
    void show_batch_progress();

    std::unique_ptr<VidraneEngine> engine_;
    std::filesystem::path settings_file_;          // where the settings are kept now
    std::filesystem::path program_settings_file_;  // next to the program
    std::filesystem::path user_settings_file_;     // in the user's folder; empty when there is none
    bool told_where_settings_are_ = false;
    QString window_memory_file_;  // empty: nothing remembered
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    int settings_callback_ = 0;

    QHash<QString, QListWidgetItem*> rows_by_path_;
    QElapsedTimer batch_clock_;  // since the running batch's Start
    QStringList batch_paths_;    // the running batch's videos, as the list was at Start
    QListWidgetItem* running_row_ = nullptr;
    int running_index_ = 0;
    int batch_total_ = 0;
    QString last_output_folder_;
    // The running batch's bar, in videos: how far the extractions got, how many videos are
    // through, and how far the review video of the video after them is encoded.
    double extracted_videos_ = 0.0;
    int finished_videos_ = 0;
    double review_fraction_ = 0.0;
    double review_share_ = 0.0;  // of each video's part of the bar

    bool is_processing_ = false;
    bool closing_without_save_ = false;
};

}  // namespace vidrane
