/*
 * Gives the whole application its dark look and its fonts. apply_dark_theme() stacks four layers:
 * a proxy style that paints the check box indicators, a palette for what the base style draws
 * itself, fonts per widget class, and a style sheet whose colour names fill_palette() replaces.
 * Palette, sheet and check boxes take their colours from one set of constants, so a colour is
 * changed in one place. apply_default_fonts() sets the general fonts and belongs before the theme,
 * which then overrides some of them.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QColor>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

// The arrow images live in the static library's resources, which a linker may drop unless
// they are pulled in by name (outside any namespace).
static void init_theme_resources() { Q_INIT_RESOURCE(theme); }

namespace vidrane {

namespace {

// This is plain text replacement over the whole sheet. A colour name without a row here would stay
// in the sheet as a bare word that Qt cannot read as a colour, so a new name needs a row as well.
QString fill_palette(QString sheet) {
    // Longest names first, so "DARK_PANEL" never eats the start of "DARK_PANEL_2".
    const std::pair<const char*, const char*> colours[] = {
        {"DROP_HIGHLIGHT_BG", DROP_HIGHLIGHT_BG},
        {"DARK_PANEL_2", DARK_PANEL_2},
        {"INPUT_DISABLED", INPUT_DISABLED},
        {"DARK_ACCENT", DARK_ACCENT},
        {"DARK_BORDER", DARK_BORDER},
        {"DARK_PANEL", DARK_PANEL},
        {"DARK_MUTED", DARK_MUTED},
        {"DARK_TEXT", DARK_TEXT},
        {"INPUT_BG", INPUT_BG},
        {"DARK_BG", DARK_BG},
    };
    for (const auto& [name, colour] : colours) sheet.replace(QLatin1String(name), QLatin1String(colour));
    return sheet;
}

// Fusion draws check boxes in shades that vanish on the dark panels; they are drawn in the
// theme's colours instead.
class DarkStyle : public QProxyStyle {
public:
    explicit DarkStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const bool enabled = option->state & State_Enabled;
        // Only this element is painted here; the others go on to the base style at the end. The
        // style sheet gives the indicator a size but no colours or image.
        if (element == PE_IndicatorCheckBox) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            // Half a pixel inwards puts the 1 pixel pen on whole pixels; with antialiasing on, a
            // line along the pixel edge would blur over two. An 18 by 18 indicator gives a box of
            // 17 by 17.
            const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
            painter->setPen(QPen(QColor(DARK_BORDER), 1));
            painter->setBrush(QColor(enabled ? INPUT_BG : INPUT_DISABLED));
            painter->drawRect(box);
            // A partly checked box, State_NoChange, gets the same tick as a checked one.
            if (option->state & (State_On | State_NoChange)) {
                // The stroke grows with the box but never falls below 2 pixels: a box 17 wide gets
                // 2.125, one under 16 wide gets 2.
                QPen mark(QColor(enabled ? DARK_ACCENT : DARK_MUTED), std::max(2.0, box.width() / 8));
                mark.setCapStyle(Qt::RoundCap);
                mark.setJoinStyle(Qt::RoundJoin);
                painter->setPen(mark);
                painter->setBrush(Qt::NoBrush);
                const QRectF in = box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2,
                                               -box.height() * 0.2);
                QPainterPath tick;
                // The points are shares of the inner box, so the tick scales with it. For an 18 by
                // 18 indicator at 0, 0 the inner box runs from 3.9 to 14.1 both ways, and the tick
                // goes from (3.9, 9.51) through about (7.78, 14.1) to (14.1, 3.9).
                tick.moveTo(in.left(), in.top() + in.height() * 0.55);
                tick.lineTo(in.left() + in.width() * 0.38, in.bottom());
                tick.lineTo(in.right(), in.top());
                painter->drawPath(tick);
            }
            painter->restore();
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

QPalette dark_palette() {
    const QColor bg(DARK_BG), panel(DARK_PANEL), panel_2(DARK_PANEL_2), border(DARK_BORDER), text(DARK_TEXT),
        muted(DARK_MUTED), accent(DARK_ACCENT), input(INPUT_BG), input_disabled(INPUT_DISABLED);
    QPalette palette;
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, input);
    palette.setColor(QPalette::AlternateBase, panel);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, input);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, bg);
    palette.setColor(QPalette::ToolTipBase, panel);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Link, accent);
    // Fusion shades bevels and check marks from these.
    palette.setColor(QPalette::Light, border);
    palette.setColor(QPalette::Midlight, panel);
    palette.setColor(QPalette::Mid, border);
    palette.setColor(QPalette::Dark, panel_2);
    palette.setColor(QPalette::Shadow, bg);
    // setColor() without a group fills the active, inactive and disabled groups alike, so these
    // disabled colours must come after the general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    palette.setColor(QPalette::Disabled, QPalette::Base, input_disabled);
    palette.setColor(QPalette::Disabled, QPalette::Button, input_disabled);
    return palette;
}

}  // namespace

QFont ui_font(int point_size) {
    QFont font(QStringLiteral("Segoe UI"), point_size);
    // The hint steers the choice of a substitute where Segoe UI is not installed.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont semibold_ui_font(int point_size) {
    QFont font(QStringLiteral("Segoe UI Semibold"), point_size);
    font.setStyleHint(QFont::SansSerif);
    // A stand-in family should still look semibold.
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont fixed_width_font(int point_size) {
    QFont font(QStringLiteral("Consolas"), point_size);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

void apply_default_fonts() {
    // Setting a font without a class drops the fonts set per class, so this line comes first. For
    // the same reason the function has to run before apply_dark_theme(), whose class fonts would
    // be lost otherwise.
    QApplication::setFont(ui_font(10));
    for (const char* entry_class : {"QLineEdit", "QTextEdit"})
        QApplication::setFont(ui_font(10), entry_class);
    for (const char* menu_class : {"QMenu", "QMenuBar"}) QApplication::setFont(ui_font(10), menu_class);
}

// Besides widget classes, the sheet matches the object names drop_label, listbox and log_text and
// the property drag_over. A widget needs exactly these names to get its look, and Qt does not
// restyle it by itself when the property changes, so code that sets drag_over has to repolish the
// widget. The QLabel rule stands after the QFrame one because a label is also a frame and, between
// selectors of equal weight, the later rule wins.
QString dark_style_sheet() {
    return fill_palette(QStringLiteral(R"(
QMainWindow, QDialog { background-color: DARK_BG; color: DARK_TEXT; }
QWidget { color: DARK_TEXT; selection-background-color: DARK_ACCENT; selection-color: DARK_BG; }
QFrame { background-color: DARK_BG; }

QGroupBox {
    background-color: DARK_PANEL;
    border: 1px solid DARK_BORDER;
    margin-top: 12px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0px 4px;
    background-color: DARK_BG;
    color: DARK_ACCENT;
}

QLabel { background-color: DARK_BG; color: DARK_TEXT; }
QLabel#drop_label {
    background-color: DARK_PANEL_2;
    color: DARK_MUTED;
    border: 1px solid DARK_BORDER;
    padding: 8px;
}
QLabel#drop_label[drag_over="true"] { color: DARK_TEXT; border: 1px solid DARK_ACCENT; }

QPushButton {
    background-color: INPUT_BG;
    color: DARK_TEXT;
    border: 1px solid DARK_BORDER;
    padding: 6px 10px;
    outline: none;
}
QPushButton:hover { background-color: DARK_PANEL_2; }
QPushButton:focus { border: 1px solid DARK_ACCENT; }
QPushButton:pressed { background-color: INPUT_BG; }
QPushButton:disabled { background-color: INPUT_DISABLED; color: DARK_MUTED; }

QCheckBox {
    background-color: DARK_BG;
    color: DARK_TEXT;
    padding: 3px 4px;
    spacing: 6px;
    border: 1px solid transparent;
}
QCheckBox:focus { border: 1px solid DARK_ACCENT; }
QCheckBox:hover { background-color: DARK_BG; }
QCheckBox:disabled { color: DARK_MUTED; }
QCheckBox::indicator { width: 18px; height: 18px; }

QLineEdit {
    background-color: INPUT_BG;
    color: DARK_TEXT;
    border: 1px solid DARK_BORDER;
    padding: 4px;
}
QLineEdit:focus { border: 1px solid DARK_ACCENT; }
QLineEdit:disabled { background-color: INPUT_DISABLED; }

QComboBox {
    background-color: INPUT_BG;
    color: DARK_TEXT;
    border: 1px solid DARK_BORDER;
    padding: 4px;
    selection-background-color: INPUT_BG;
    selection-color: DARK_TEXT;
}
QComboBox:focus { border: 1px solid DARK_ACCENT; }
QComboBox:disabled { background-color: INPUT_DISABLED; color: DARK_MUTED; }
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 18px;
    background-color: INPUT_BG;
    border-left: 1px solid DARK_BORDER;
}
QComboBox::drop-down:disabled { background-color: INPUT_DISABLED; }
QComboBox::down-arrow { image: url(:/vidrane/arrow_down.xpm); width: 9px; height: 5px; }
QComboBox::down-arrow:disabled { image: url(:/vidrane/arrow_down_disabled.xpm); }
QComboBox QAbstractItemView {
    background-color: INPUT_BG;
    color: DARK_TEXT;
    border: 1px solid DARK_BORDER;
    selection-background-color: DARK_ACCENT;
    selection-color: DARK_BG;
    outline: 0px;
}

QListWidget#listbox {
    background-color: INPUT_BG;
    color: DARK_TEXT;
    border: 1px solid DARK_BORDER;
    outline: 0px;
}
QListWidget#listbox:focus { border: 1px solid DARK_ACCENT; }
QListWidget#listbox[drag_over="true"] { background-color: DROP_HIGHLIGHT_BG; border: 1px dashed DARK_ACCENT; }
QListWidget#listbox::item:selected { background-color: DARK_ACCENT; color: DARK_BG; }

QPlainTextEdit#log_text {
    background-color: INPUT_BG;
    color: DARK_TEXT;
    border: 1px solid DARK_BORDER;
}
QPlainTextEdit#log_text:focus { border: 1px solid DARK_ACCENT; }

QScrollBar:vertical {
    background-color: DARK_PANEL;
    border: 1px solid DARK_BORDER;
    width: 16px;
    margin: 0px;
}
QScrollBar:horizontal {
    background-color: DARK_PANEL;
    border: 1px solid DARK_BORDER;
    height: 16px;
    margin: 0px;
}
QScrollBar::handle {
    background-color: INPUT_BG;
    border: 1px solid DARK_BORDER;
}
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QProgressBar {
    background-color: INPUT_BG;
    border: 1px solid DARK_BORDER;
    color: DARK_TEXT;
    text-align: center;
}
QProgressBar::chunk { background-color: DARK_ACCENT; }
)"));
}

void apply_dark_theme(QMainWindow* window) {
    // The sheet loads the combo arrows from these resources, so they are registered before it is
    // set.
    init_theme_resources();
    // Fusion is the flat base; without it the platform's style is styled the same way.
    QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"));
    // The application takes ownership of the new style, and the proxy of its base, so neither is
    // deleted here. The palette follows the style because a change of style can reset the
    // application's palette.
    QApplication::setStyle(new DarkStyle(base));
    QApplication::setPalette(dark_palette());

    // The sheet sets no fonts, so the sizes come from these calls. QLineEdit goes to 11 here, over
    // the 10 from apply_default_fonts().
    QApplication::setFont(ui_font(11), "QLabel");
    QApplication::setFont(ui_font(11), "QCheckBox");
    QApplication::setFont(ui_font(11), "QLineEdit");
    QApplication::setFont(ui_font(11), "QComboBox");
    QApplication::setFont(ui_font(10), "QPushButton");
    QApplication::setFont(semibold_ui_font(11), "QGroupBox");

    qApp->setStyleSheet(dark_style_sheet());
    // window may be null; the calls above have already set style, palette, fonts and sheet for the
    // whole application.
    if (window) window->setPalette(dark_palette());
}

}  // namespace vidrane
