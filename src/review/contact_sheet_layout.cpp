/*
 * Turns the size settings and the number of stills into the pixel geometry of a contact sheet. The
 * setting texts give a page width; the width and item count give a filled ContactSheetLayout, from
 * which the position functions derive where cells, labels, title and credit go. The arithmetic is
 * in integers, so equal inputs give equal pages. A layout must be computed before positions are
 * asked of it, because a default one has zero columns and the cell position divides by that count.
 */
#include "review/contact_sheet_layout.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/settings.h"

namespace vidrane {

namespace {

constexpr int SMALL_WIDTH = 1600;
constexpr int MEDIUM_WIDTH = 2400;
constexpr int LARGE_WIDTH = 3600;
constexpr int CUSTOM_MIN_WIDTH = 1200;
constexpr int CUSTOM_MAX_WIDTH = 8000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// A whole decimal number with an optional sign, saturated far beyond the clamp range so that
// a long run of digits still clamps instead of overflowing.
std::optional<long long> read_whole_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    constexpr long long SATURATION = 1'000'000'000'000LL;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Capping at every digit keeps the product near 10^13 at most, well inside a long long.
        value = std::min(SATURATION, value * 10 + (c - '0'));
    }
    return negative ? -value : value;
}

}  // namespace

// Case and surrounding blanks do not matter, so " Large " gives 3600. For "custom", "900" is
// raised to 1200 and "-5" likewise, while "12px" is not a number and gives 2400.
int contact_sheet_width_for(std::string_view size_text, std::string_view custom_width_text) {
    std::string size{trimmed(size_text)};
    // Changes ASCII letters only, so other bytes pass through and the locale has no effect.
    std::transform(size.begin(), size.end(), size.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (size == "small") return SMALL_WIDTH;
    if (size == "large") return LARGE_WIDTH;
    if (size == "custom") {
        const auto width = read_whole_number(trimmed(custom_width_text));
        if (!width) return MEDIUM_WIDTH;
        return static_cast<int>(std::clamp<long long>(*width, CUSTOM_MIN_WIDTH, CUSTOM_MAX_WIDTH));
    }
    return MEDIUM_WIDTH;
}

int get_contact_sheet_target_width(const Settings& settings) {
    return contact_sheet_width_for(settings.text(keys::CONTACT_SHEET_SIZE),
                                   settings.text(keys::CONTACT_SHEET_CUSTOM_WIDTH));
}

int contact_sheet_columns(int item_count) {
    // Short sheets get one column per item up to four: 3 items give 3 columns. The lower bound of
    // 1 protects the divisions by the column count even for zero items.
    if (item_count <= 12) return std::max(1, std::min(4, item_count));
    if (item_count <= 36) return 5;
    return 6;
}

// Worked example: 13 items at width 2400 with labels give 5 columns, 3 rows, margin 60, padding
// 20, usable width 2200 and thumbnails of 440 x 247. The height is 120 + 56 + 3 * 301 + 2 * 20 +
// 100 = 1219.
ContactSheetLayout compute_contact_sheet_layout(int item_count, int page_w, bool labels_on) {
    ContactSheetLayout layout;
    layout.item_count = item_count;
    layout.page_w = page_w;
    layout.cols = contact_sheet_columns(item_count);
    // Rounds up, so a partly filled last row still gets its space.
    layout.rows = (std::max(1, item_count) + layout.cols - 1) / layout.cols;
    layout.page_margin = std::max(24, page_w / 40);
    layout.cell_padding = std::max(12, page_w / 120);
    layout.usable_w = page_w - 2 * layout.page_margin - layout.cell_padding * (layout.cols - 1);
    // At width 1200 with six columns this is (1200 - 60 - 60) / 6 = 180, exactly the floor, so the
    // narrowest custom page still fits its columns.
    layout.thumb_w = std::max(180, layout.usable_w / layout.cols);
    layout.thumb_h = layout.thumb_w * 9 / 16;
    layout.label_h = labels_on ? CONTACT_SHEET_LABEL_H : CONTACT_SHEET_BARE_LABEL_H;
    layout.title_h = CONTACT_SHEET_TITLE_H;
    layout.footer_h = std::max(90, layout.page_margin + 40);
    // Widened first so that the height below is computed in 64 bits. Padding lies between rows
    // only, hence one gap fewer than rows.
    const long long rows = layout.rows;
    layout.page_h = 2LL * layout.page_margin + layout.title_h + rows * (layout.thumb_h + layout.label_h) +
                    std::max(0LL, rows - 1) * layout.cell_padding + layout.footer_h;
    layout.title_font_px = std::max(22, layout.thumb_w / 13);
    layout.text_font_px = std::max(16, layout.thumb_w / 18);
    return layout;
}

// Items fill row by row. The row step here must match the one used for the page height. In the
// 13-item example, index 7 is row 1, column 2, at x = 60 + 2 * 460 = 980 and y = 116 + 321 = 437.
PixelPoint contact_sheet_cell_position(const ContactSheetLayout& layout, int index) {
    const long long row = index / layout.cols;
    const long long col = index % layout.cols;
    return {
        layout.page_margin + col * (layout.thumb_w + layout.cell_padding),
        layout.page_margin + layout.title_h + row * (layout.thumb_h + layout.label_h + layout.cell_padding)};
}

PixelPoint contact_sheet_label_position(const ContactSheetLayout& layout, int index) {
    const PixelPoint cell = contact_sheet_cell_position(layout, index);
    // The 10 pixel gap comes out of the label height, not on top of it.
    return {cell.x, cell.y + layout.thumb_h + 10};
}

PixelPoint contact_sheet_title_position(const ContactSheetLayout& layout) {
    return {layout.page_margin, layout.page_margin / 2};
}

PixelPoint contact_sheet_credit_position(const ContactSheetLayout& layout) {
    // Measured up from the page bottom, so it follows the row count: 1219 - 100 + 30 = 1149 in the
    // example.
    return {layout.page_margin, layout.page_h - layout.footer_h + std::max(24, layout.page_margin / 2)};
}

PixelSize contact_sheet_preview_box(int target_width) {
    return {target_width, std::max(CONTACT_SHEET_PREVIEW_MIN_H, target_width * 9 / 16)};
}

// An empty image or box gives 1 x 1, which also avoids dividing by zero.
PixelSize fit_inside(PixelSize image, PixelSize box) {
    if (image.width <= 0 || image.height <= 0 || box.width <= 0 || box.height <= 0) return {1, 1};
    // 64-bit copies keep the cross products from overflowing an int.
    const long long w = image.width;
    const long long h = image.height;
    // Compare the aspect ratios exactly, in integers: the side that limits takes the box size,
    // the other follows the image's ratio, rounded to the nearest pixel.
    if (w * box.height >= h * box.width) {
        // Doubling both parts and adding the divisor's half rounds to nearest. The clamp matters
        // for extreme shapes: 10000 x 1 in a 100 x 100 box computes height 0, raised to 1.
        const long long height = (h * box.width * 2 + w) / (2 * w);
        return {box.width, static_cast<int>(std::clamp<long long>(height, 1, box.height))};
    }
    // Height limits here: 4000 x 3000 in 2400 x 1350 gives 1800 x 1350.
    const long long width = (w * box.height * 2 + h) / (2 * h);
    return {static_cast<int>(std::clamp<long long>(width, 1, box.width)), box.height};
}

}  // namespace vidrane
