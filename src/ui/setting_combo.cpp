/*
 * Lets a pick-only combo display a string outside its items by holding it beside an index of -1;
 * painting and shown_text() fall back to that string whenever no item is current.
 */
#include "ui/setting_combo.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace vidrane {

SettingCombo::SettingCombo(const QStringList& items, QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    addItems(items);
    // A chosen item replaces an odd value for good.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) odd_value_.clear();
    });
}

void SettingCombo::show_value(const QString& value) {
    const int index = findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        odd_value_.clear();
        setCurrentIndex(index);
        return;
    }
    setCurrentIndex(-1);
    odd_value_ = value;
    // When the index was already -1, setCurrentIndex(-1) changes nothing and repaints nothing, so
    // a second odd value would not appear without this call.
    update();
}

QString SettingCombo::shown_text() const { return currentIndex() >= 0 ? currentText() : odd_value_; }

void SettingCombo::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (currentIndex() < 0) option.currentText = odd_value_;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace vidrane
