/*
 * Makes plain-text labels and group boxes that share one padding, and sizes widgets in digits of
 * their own font.
 */
#include "ui/widget_helpers.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>

namespace vidrane {

QLabel* plain_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void set_frame_body(QGroupBox* frame, QLayout* body) {
    body->setContentsMargins(10, 10, 10, 10);
    frame->setLayout(body);
}

QGroupBox* titled_frame(const QString& title, QLayout* body) {
    auto* frame = new QGroupBox(title);
    set_frame_body(frame, body);
    return frame;
}

int char_width(const QWidget* widget, int chars, int extra) {
    // With digits 8 pixels wide, 10 chars and an extra of 14 give 94.
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + extra;
}

}  // namespace vidrane
