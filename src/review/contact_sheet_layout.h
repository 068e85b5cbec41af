#pragma once

#include <string_view>

namespace vidrane {

class Settings;

// Page width from the two setting texts: "small" 1600, "large" 3600, "custom" the custom width
// clamped to 1200..8000 (2400 when it is not a whole number), anything else 2400.
int contact_sheet_width_for(std::string_view size_text, std::string_view custom_width_text);

// Reads `contact_sheet_size` and `contact_sheet_custom_width` now.
int get_contact_sheet_target_width(const Settings& settings);

struct PixelPoint {
    long long x = 0;
    long long y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

inline constexpr int CONTACT_SHEET_TITLE_H = 56;
inline constexpr int CONTACT_SHEET_LABEL_H = 54;
inline constexpr int CONTACT_SHEET_BARE_LABEL_H = 14;
inline constexpr int CONTACT_SHEET_PREVIEW_MIN_H = 120;

// Every quantity of the page, in whole pixels. The page height is 64-bit because very many
// stills can push it past what an int holds; the image library then refuses the page.
struct ContactSheetLayout {
    int item_count = 0;
    int page_w = 0;
    int cols = 0;
    int rows = 0;
    int page_margin = 0;
    int cell_padding = 0;
    int usable_w = 0;
    int thumb_w = 0;
    int thumb_h = 0;
    int label_h = 0;
    int title_h = CONTACT_SHEET_TITLE_H;
    int footer_h = 0;
    long long page_h = 0;
    int title_font_px = 0;
    int text_font_px = 0;
};

// `labels_on`: `contact_sheet_caption` or `contact_sheet_timecode`. item_count must be >= 1.
ContactSheetLayout compute_contact_sheet_layout(int item_count, int page_w, bool labels_on);

int contact_sheet_columns(int item_count);

// Top-left of the cell (thumbnail frame) of the item at `index`, counted from 0.
PixelPoint contact_sheet_cell_position(const ContactSheetLayout& layout, int index);
PixelPoint contact_sheet_label_position(const ContactSheetLayout& layout, int index);
PixelPoint contact_sheet_title_position(const ContactSheetLayout& layout);
PixelPoint contact_sheet_credit_position(const ContactSheetLayout& layout);

// The box a JPEG or PNG still is fitted into for its preview: (target_width, max(120, 9/16 of it)).
PixelSize contact_sheet_preview_box(int target_width);

// Largest size inside `box` with the aspect ratio of `image`, touching the box on at least one
// side; enlarges as well as shrinks. Never smaller than 1 x 1.
PixelSize fit_inside(PixelSize image, PixelSize box);

}  // namespace vidrane
