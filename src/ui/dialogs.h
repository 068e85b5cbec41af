#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace vidrane {

// Every modal box, picker and browser launch of the window goes through this, so tests can
// script the answers instead of blocking on a dialog.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // The information box at the end of a batch; with "Open output folder" beside OK when
    // `output_folder` is not empty.
    virtual void summary(QWidget* parent, const QString& title, const QString& text,
                         const QString& output_folder) = 0;

    // `filter` in the form "Name (*.a *.b);;Other (*.*)". Empty when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& filter) = 0;
    // Empty when cancelled.
    virtual QString existing_folder(QWidget* parent, const QString& title) = 0;
    // False when no browser could be opened.
    virtual bool open_url(const QUrl& url) = 0;
};

// A modal box with an icon, a plain text and OK. It never grows beyond the free area of its
// screen: a longer text (the failure list of a big batch) scrolls inside it.
class MessageBox : public QDialog {
    Q_OBJECT

public:
    MessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

    // Puts "Open output folder" beside OK; it opens `folder` through `open_url` and leaves the
    // box open, so its text can still be read.
    void offer_folder(const QString& folder);

    QLabel* text_label = nullptr;
    QScrollArea* text_area = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* open_folder_button = nullptr;  // null unless offer_folder was called
    // How a folder is shown: the desktop's file manager. Tests put a recorder here.
    std::function<bool(const QUrl&)> open_url;

private:
    QHBoxLayout* button_row_ = nullptr;
};

// The real message boxes, file pickers and default browser.
class QtDialogs : public Dialogs {
public:
    // The pickers open where the last one of the same title was left, remembered in
    // `memory_file` (an ini file; nothing is remembered when it is empty).
    explicit QtDialogs(QString memory_file = {}) : memory_file_(std::move(memory_file)) {}

    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    void summary(QWidget* parent, const QString& title, const QString& text,
                 const QString& output_folder) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override;
    QString existing_folder(QWidget* parent, const QString& title) override;
    bool open_url(const QUrl& url) override;

private:
    QString last_folder(const QString& title) const;
    void remember_folder(const QString& title, const QString& folder) const;

    QString memory_file_;
};

}  // namespace vidrane
