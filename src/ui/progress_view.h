#pragma once

#include <QGroupBox>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace vidrane {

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

    // One line at the end of the log, its trailing blanks trimmed, kept in view.
    void append_log(const QString& text);

    QLabel* current_file_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* log_text = nullptr;

private:
    QString status_text_ = QStringLiteral("Ready");
    QString current_file_text_ = QStringLiteral("No file in progress");
    double progress_value_ = 0.0;
};

}  // namespace vidrane
