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

#include "review/review_outputs_impl.h"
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

    QStringList open_files(QWidget*, const QString& title, const QString& filter) override {
        calls.push_back({"open_files", title, filter});
        if (file_answers.empty()) return {};
        QStringList answer = file_answers.front();
        file_answers.erase(file_answers.begin());
        return answer;
    }

    QString existing_folder(QWidget*, const QString& title) override {
        calls.push_back({"existing_folder", title, {}});
        if (folder_answers.empty()) return {};
        QString answer = folder_answers.front();
        folder_answers.erase(folder_answers.begin());
        return answer;
    }

    bool open_url(const QUrl& url) override {
        calls.push_back({"open_url", {}, url.toString()});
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
    void box(const char* kind, const QString& title, const QString& text) {
        calls.push_back({kind, title, text});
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
    QString make_video(const std::string& relative) const {
        const std::filesystem::path file = dir / relative;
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

// What a user's pick in a combo does: select the item and report it as chosen.
inline bool choose(QComboBox* combo, const QString& item) {
    const int index = combo->findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) return false;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return true;
}

}  // namespace vidrane::test
