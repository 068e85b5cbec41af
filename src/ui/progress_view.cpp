#include "ui/progress_view.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/theme.h"
#include "ui/widget_helpers.h"

namespace vidrane {

namespace {

constexpr int STATUS_WRAP_WIDTH = 980;
// The bar counts in hundredths of a percent, so small steps still move it.
constexpr int PROGRESS_STEPS_PER_PERCENT = 100;

// White space as the log trims it: every Unicode space plus the four ASCII information
// separators that also count as blanks there.
bool is_trailing_blank(QChar c) { return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f); }

QString trim_end(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && is_trailing_blank(text[end - 1])) --end;
    return text.left(end);
}

}  // namespace

ProgressView::ProgressView(QWidget* parent) : QGroupBox(QStringLiteral("Progress and log"), parent) {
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

    set_frame_body(this, body);
}

void ProgressView::set_status_text(const QString& text) {
    status_text_ = text;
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

void ProgressView::set_current_file_text(const QString& text) {
    current_file_text_ = text;
    current_file_label->setText(text);
}

void ProgressView::set_progress_value(double value) {
    progress_value_ = value;
    const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    progress_bar->setValue(static_cast<int>(std::lround(shown * PROGRESS_STEPS_PER_PERCENT)));
}

void ProgressView::append_log(const QString& text) {
    QTextCursor end(log_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(trim_end(text) + QLatin1Char('\n'));
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

}  // namespace vidrane
