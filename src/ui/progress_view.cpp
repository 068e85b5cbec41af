/*
 * Shows the progress of a batch: the current file, a bar, a one-line status with the time left,
 * and a log. The setters for file, status and progress store the value before updating the widget,
 * and they need the widgets the constructor makes. time_left_text only turns elapsed time and
 * percentage into words; set_time_left shows the text it is given. OneLineLabel keeps the full
 * text and shortens it only for painting.
 */
#include "ui/progress_view.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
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

// The bar counts in hundredths of a percent, so small steps still move it.
constexpr int PROGRESS_STEPS_PER_PERCENT = 100;

// White space as the log trims it: every Unicode space plus the four ASCII information
// separators that also count as blanks there.
bool is_trailing_blank(QChar c) { return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f); }

// Cuts blanks at the end only: leading indentation stays, and a text of nothing but blanks becomes
// empty.
QString trim_end(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && is_trailing_blank(text[end - 1])) --end;
    return text.left(end);
}

}  // namespace

QString time_left_text(double elapsed_seconds, double percent_done) {
    // Below 1 % or in the first seconds the rate says little yet.
    if (!std::isfinite(elapsed_seconds) || !std::isfinite(percent_done) || percent_done < 1.0 ||
        percent_done >= 100.0 || elapsed_seconds < 3.0)
        return {};
    // Assumes the rest goes at the average rate so far: 30 s for 25 % leaves 30 * 75 / 25 = 90 s,
    // shown as 2 min.
    const double left = elapsed_seconds * (100.0 - percent_done) / percent_done;
    if (left < 60.0) {
        // Rounded up to steps of 5 s, so 47 s reads as 50 and 57 s as 60.
        const int seconds = std::max(5, static_cast<int>(std::ceil(left / 5.0)) * 5);
        return QStringLiteral("about %1 s left").arg(seconds);
    }
    // Rounding up comes before the split into hours, so 3626 s is 61 minutes and reads 1 h 01 min;
    // the minutes part cannot become 60.
    const long long minutes = std::llround(std::ceil(left / 60.0));
    if (minutes < 60) return QStringLiteral("about %1 min left").arg(minutes);
    return QStringLiteral("about %1 h %2 min left")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored makes the layout disregard the text's width, so a long text cannot widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void OneLineLabel::set_whole_text(const QString& text) {
    setText(text);
    setToolTip(text);
    updateGeometry();
    update();
}

QString OneLineLabel::one_line_text() const {
    QString line = text();
    // The pair goes first so that a Windows line break becomes one space, not two.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

QString OneLineLabel::shown_text() const {
    return fontMetrics().elidedText(one_line_text(), Qt::ElideRight, contentsRect().width());
}

QSize OneLineLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(one_line_text()) + margins.left() + margins.right() + 1,
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize OneLineLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {0, fontMetrics().height() + margins.top() + margins.bottom()};
}

// Calls QFrame's painting, not QLabel's, which would draw the whole text as well. The text is
// shortened anew at each paint, so the cut follows the current width.
void OneLineLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
}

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
    progress_bar->setTextVisible(true);
    progress_bar->setFormat(QStringLiteral("%p%"));
    progress_bar->setAlignment(Qt::AlignCenter);
    progress_bar->setFixedHeight(std::max(18, progress_bar->fontMetrics().height() + 2));
    set_progress_value(progress_value_);
    body->addWidget(progress_bar);
    body->addSpacing(6);

    // One line, however long the text: a summary with many failures must not push the list
    // and the log away.
    status_label = new OneLineLabel;
    time_left_label = plain_label(QString());
    time_left_label->setObjectName(QStringLiteral("time_left"));
    time_left_label->hide();
    auto* status_row = new QHBoxLayout;
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->setSpacing(16);
    status_row->addWidget(status_label, 1);
    status_row->addWidget(time_left_label);
    body->addLayout(status_row);
    set_status_text(status_text_);
    body->addSpacing(8);

    log_text = new QPlainTextEdit;
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setReadOnly(true);
    log_text->setFont(fixed_width_font(10));
    log_text->setWordWrapMode(QTextOption::WordWrap);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With a line spacing of 15 and a document margin of 4 this gives 75 + 8 + 2 = 85 pixels.
    const int five_lines = log_text->fontMetrics().lineSpacing() * 5 +
                           static_cast<int>(2 * log_text->document()->documentMargin()) + 2;
    // Five lines at least; a taller window gives the log the room.
    log_text->setMinimumHeight(five_lines);
    log_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    body->addWidget(log_text, 1);

    set_frame_body(this, body);
}

void ProgressView::set_status_text(const QString& text) {
    status_text_ = text;
    status_label->set_whole_text(text);
}

// An empty text hides the label, and the status line then gets its room.
void ProgressView::set_time_left(const QString& text) {
    time_left_label->setText(text);
    time_left_label->setVisible(!text.isEmpty());
}

void ProgressView::set_current_file_text(const QString& text) {
    current_file_text_ = text;
    current_file_label->setText(text);
}

// The stored value stays as given; only the bar is limited. 37.256 becomes step 3726, 120 fills
// the bar, and NaN or infinity shows 0 because neither can be rounded to a step.
void ProgressView::set_progress_value(double value) {
    progress_value_ = value;
    const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    progress_bar->setValue(static_cast<int>(std::lround(shown * PROGRESS_STEPS_PER_PERCENT)));
}

// Inserts through a cursor of its own at the end of the document, so neither the read-only setting
// nor the reader's cursor position matters. Trimming first leaves one line break at the end of the
// entry; then the view jumps to the newest line.
void ProgressView::append_log(const QString& text) {
    QTextCursor end(log_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(trim_end(text) + QLatin1Char('\n'));
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

}  // namespace vidrane
