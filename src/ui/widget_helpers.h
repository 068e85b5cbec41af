#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QString>

#include <string>

class QGroupBox;
class QLabel;
class QLayout;

namespace vidrane {

inline QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string to_utf8(const QString& text) { return text.toUtf8().toStdString(); }

// A label that shows paths and messages as they are, never as markup.
QLabel* plain_label(const QString& text);

// Gives a titled frame of the window its body, with the inner padding every frame has.
void set_frame_body(QGroupBox* frame, QLayout* body);
QGroupBox* titled_frame(const QString& title, QLayout* body);

// Width of `chars` average digits in the widget's font plus what its frame and padding take.
int char_width(const QWidget* widget, int chars, int extra);
inline constexpr int ENTRY_EXTRA = 2 * 1 + 2 * 4 + 4;       // border, padding, text margins
inline constexpr int COMBO_EXTRA = 2 * 1 + 2 * 4 + 18 + 6;  // border, padding, arrow, text margin

// A row of controls running left to right, with gaps left and right of each control.
class Row {
public:
    Row() : frame_(new QFrame), layout_(new QHBoxLayout(frame_)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    template <typename W>
    W* add(W* widget, int left = 0, int right = 0, int stretch = 0) {
        if (left > 0) layout_->addSpacing(left);
        layout_->addWidget(widget, stretch);
        if (right > 0) layout_->addSpacing(right);
        return widget;
    }
    // Rows whose controls keep their own widths leave the free space on the right.
    QFrame* close_left_aligned() {
        layout_->addStretch(1);
        return frame_;
    }
    QFrame* frame() const { return frame_; }
    QHBoxLayout* layout() const { return layout_; }

private:
    QFrame* frame_;
    QHBoxLayout* layout_;
};

}  // namespace vidrane
