#pragma once

#include <QComboBox>
#include <QString>

namespace vidrane {

// A pick-only combo that can still show a value that is none of its items (an edited
// settings file may hold one), unchanged and without making it an item. Choosing an item
// replaces it.
class SettingCombo : public QComboBox {
    Q_OBJECT

public:
    explicit SettingCombo(const QStringList& items, QWidget* parent = nullptr);

    // Selects the item that matches exactly (case counts), or shows `value` with no item selected.
    void show_value(const QString& value);
    // What the combo shows.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString odd_value_;
};

}  // namespace vidrane
