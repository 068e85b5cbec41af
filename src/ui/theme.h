#pragma once

#include <QFont>
#include <QString>

class QMainWindow;

namespace vidrane {

inline constexpr const char* DARK_BG = "#22252b";
inline constexpr const char* DARK_PANEL = "#2a2e35";
inline constexpr const char* DARK_PANEL_2 = "#252931";
inline constexpr const char* DARK_BORDER = "#4a4f59";
inline constexpr const char* DARK_TEXT = "#eceff4";
inline constexpr const char* DARK_MUTED = "#b8bec9";
inline constexpr const char* DARK_ACCENT = "#c2a15a";
inline constexpr const char* INPUT_BG = "#313640";
inline constexpr const char* INPUT_DISABLED = "#3a3f49";
// The file list while files are dragged over it: the input colour tinted towards the accent.
inline constexpr const char* DROP_HIGHLIGHT_BG = "#3d3b36";

// "Segoe UI" and friends at a point size. Where the family is not installed the font system
// picks the closest one; the style hint steers that choice.
QFont ui_font(int point_size);
QFont semibold_ui_font(int point_size);
QFont fixed_width_font(int point_size);  // "Consolas"

// The default fonts: widgets, text entries and menus "Segoe UI" 10.
void apply_default_fonts();

// Fusion style, the dark palette, the per-kind fonts and one style sheet.
void apply_dark_theme(QMainWindow* window);

// The one style sheet of the theme, built from the palette constants.
QString dark_style_sheet();

}  // namespace vidrane
