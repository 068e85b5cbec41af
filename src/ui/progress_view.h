#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QString>

class QPlainTextEdit;
class QProgressBar;

namespace vidrane {

// A label that stays one line high: line breaks show as blanks, a text wider than the label is
// cut with an ellipsis, and the whole text is the tooltip. text() is the whole text.
class OneLineLabel : public QLabel {
public:
    explicit OneLineLabel(QWidget* parent = nullptr);
    void set_whole_text(const QString& text);
    // The text as one line, before any eliding.
    QString one_line_text() const;
    // What is painted at the current width.
    QString shown_text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The batch's time left from its time so far and its share done: "about 40 s left", "about 3
// min left", "about 1 h 05 min left"; empty while too little is done to tell.
QString time_left_text(double elapsed_seconds, double percent_done);

// "Progress and log": the current file, the progress bar, the status text and the log, showing
// the window's three display values. UI thread only.
class ProgressView : public QGroupBox {
    Q_OBJECT

public:
    explicit ProgressView(QWidget* parent = nullptr);

    QString status_text() const { return status_text_; }
    QString current_file_text() const { return current_file_text_; }
    double progress_value() const { return progress_value_; }
    void set_status_text(const QString& text);
    void set_current_file_text(const QString& text);
    void set_progress_value(double value);
    // Shown at the right end of the status line; empty hides it.
    void set_time_left(const QString& text);

    // One line at the end of the log, its trailing blanks trimmed, kept in view.
    void append_log(const QString& text);

    QLabel* current_file_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    OneLineLabel* status_label = nullptr;
    QLabel* time_left_label = nullptr;
    QPlainTextEdit* log_text = nullptr;

private:
    QString status_text_ = QStringLiteral("Ready");
    QString current_file_text_ = QStringLiteral("No file in progress");
    double progress_value_ = 0.0;
};

}  // namespace vidrane
