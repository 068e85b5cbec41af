#pragma once

// Shared by the window tests: scripted dialogs and a window built around a temporary folder.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "review/review_outputs_impl.h"
#include "support/fake_process.h"
#include "support/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/progress_view.h"
#include "ui/settings_panel.h"
#include "ui/vidrane_app.h"

namespace vidrane::test {

struct DialogCall {
    QString kind;  // "information", "warning", "critical", "open_files", "existing_folder", "open_url"
    QString title;
    QString text;  // box text, picker filter or address
    // The summary box: the folder its "Open output folder" opens; empty when it has none.
    QString output_folder;
};

// Answers every dialog from a script and records what was asked. A box "stays open" for as
// long as `while_box_open` runs.
class FakeDialogs : public Dialogs {
public:
    std::vector<DialogCall> calls;
    std::function<void(const DialogCall&)> while_box_open;
    std::vector<QStringList> file_answers;  // one per open_files call; none left: cancelled
    std::vector<QString> folder_answers;    // one per existing_folder call; none left: cancelled
    bool url_opens = true;

    void information(QWidget*, const QString& title, const QString& text) override {
        box("information", title, text);
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        box("warning", title, text);
    }
    void critical(QWidget*, const QString& title, const QString& text) override {
        box("critical", title, text);
    }
    // An information box, with the folder it offers.
    void summary(QWidget*, const QString& title, const QString& text, const QString& output_folder) override {
        box("information", title, text, output_folder);
    }

    QStringList open_files(QWidget*, const QString& title, const QString& filter) override {
        calls.push_back({"open_files", title, filter, {}});
        if (file_answers.empty()) return {};
        QStringList answer = file_answers.front();
        file_answers.erase(file_answers.begin());
        return answer;
    }

    QString existing_folder(QWidget*, const QString& title) override {
        calls.push_back({"existing_folder", title, {}, {}});
        if (folder_answers.empty()) return {};
        QString answer = folder_answers.front();
        folder_answers.erase(folder_answers.begin());
        return answer;
    }

    bool open_url(const QUrl& url) override {
        calls.push_back({"open_url", {}, url.toString(), {}});
        return url_opens;
    }

    std::vector<DialogCall> boxes() const {
        std::vector<DialogCall> result;
        for (const auto& call : calls) {
            if (call.kind == "information" || call.kind == "warning" || call.kind == "critical")
                result.push_back(call);
        }
        return result;
    }

private:
    void box(const char* kind, const QString& title, const QString& text, const QString& output_folder = {}) {
        calls.push_back({kind, title, text, output_folder});
        if (while_box_open) while_box_open(calls.back());
    }
};

struct WindowOptions {
    std::optional<std::string> settings_json;  // written as the settings file before start-up
    bool have_ffmpeg = true;
    bool have_ffprobe = true;
    // The tools to run instead of the missing ones.
    std::optional<std::filesystem::path> ffmpeg_path;
    std::optional<std::filesystem::path> ffprobe_path;
    // The settings file next to the program, relative to the test's folder.
    std::filesystem::path settings_file = "vidrane_settings.json";
};

// A window on a temporary settings file and, unless a test names real ones, tools that do not
// exist (a batch then fails every video quickly, which is all most window tests need of it).
class TestWindow {
public:
    explicit TestWindow(const WindowOptions& options = {})
        : settings_file_(dir.path() / options.settings_file) {
        QApplication::setQuitOnLastWindowClosed(false);
        if (options.settings_json) write_file(settings_file(), *options.settings_json);
        AppSetup setup;
        setup.settings_file = settings_file();
        setup.user_settings_dir = user_settings_dir();
        setup.locate_tools = false;
        if (options.have_ffmpeg) setup.ffmpeg_path = options.ffmpeg_path.value_or(dir / "no-such-ffmpeg");
        if (options.have_ffprobe) setup.ffprobe_path = options.ffprobe_path.value_or(dir / "no-such-ffprobe");
        setup.dialogs = &dialogs;
        root.reset(create_root());
        app = std::make_unique<VidraneApp>(root.get(), review_outputs, setup);
        root->show();
    }

    std::filesystem::path settings_file() const { return settings_file_; }
    // The user's own settings folder, for settings the program's folder cannot keep.
    std::filesystem::path user_settings_dir() const { return dir / "user"; }

    // A file the list accepts (an empty file with a video extension).
    // The path as the list shows it: with the system's own separators.
    QString make_video(const std::string& relative) const {
        const std::filesystem::path file = (dir / relative).make_preferred();
        std::filesystem::create_directories(file.parent_path());
        write_file(file, "");
        return QString::fromStdString(file.string());
    }

    QPushButton* button(const QString& text) const {
        for (auto* candidate : root->findChildren<QPushButton*>()) {
            if (candidate->text() == text) return candidate;
        }
        return nullptr;
    }

    QCheckBox* check(const QString& text) const {
        for (auto* candidate : root->findChildren<QCheckBox*>()) {
            if (candidate->text() == text) return candidate;
        }
        return nullptr;
    }

    TempDir dir{"vidrane-ui"};
    std::filesystem::path settings_file_;
    FakeDialogs dialogs;
    DefaultReviewOutputs review_outputs;  // as the program's main makes them
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<VidraneApp> app;  // destroyed before the window
};

// FFmpeg and FFprobe as scripted processes ("stand-in/ffmpeg", "stand-in/ffprobe"): every
// video is 2 s long and gives two stills, "slow" ones only once released; "fail" ones fail.
// Other runs of FFmpeg (the review video's encode) end at once without output.
inline FakeRun stand_in(const std::vector<std::string>& argv) {
    FakeRun run;
    if (argv.at(0) == "stand-in/ffprobe") {
        run.stdout_text = R"({"streams": [{"r_frame_rate": "25/1"}], "format": {"duration": "2"}})"
                          "\n";
        return run;
    }
    if (argv.at(0) != "stand-in/ffmpeg") {
        run.cannot_start = true;
        return run;
    }
    const std::string& pattern = argv.back();
    const std::size_t field = pattern.rfind("%05d");
    if (field == std::string::npos) return run;
    if (has_argument_part(argv, "fail.mp4")) {
        run.stderr_text = "broken\n";
        run.exit_status = 1;
        return run;
    }
    run.hangs = has_argument_part(argv, "slow.mp4");
    run.on_start = [pattern, field](const std::vector<std::string>&) {
        for (const char* number : {"00001", "00002"})
            write_file(in_working_folder(
                           path_from_utf8(pattern.substr(0, field) + number + pattern.substr(field + 4))),
                       "x");
    };
    return run;
}

// What a user's pick in a combo does: select the item and report it as chosen.
inline bool choose(QComboBox* combo, const QString& item) {
    const int index = combo->findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) return false;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return true;
}

}  // namespace vidrane::test
