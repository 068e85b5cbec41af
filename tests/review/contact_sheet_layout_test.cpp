/*
 * Pins the arithmetic of a contact sheet with tables of expected numbers. The page width comes
 * from settings text; that width, the item count and the label switch go into one layout value,
 * from which the positions of title, cells, labels and credit are then read. One width test goes
 * through a Settings object, while the layout tests pass plain values. The last test covers the
 * scaling that fits a still into a box. No image is opened or drawn.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "review/contact_sheet_layout.h"

namespace vidrane {
namespace {

TEST(ContactSheetWidth, SizeWordsAndCustomWidths) {
    struct Case {
        std::string size;
        std::string custom;
        int width;
    };
    // The size word decides first, trimmed and without regard to case; an unknown or empty word
    // means 2400 whatever the custom text says. For "custom" the trimmed text must be one whole
    // decimal number, with an optional sign, and is held between 1200 and 8000: 500 becomes 1200,
    // and a number too long for an integer type becomes 8000. Text that isn't such a number, like
    // "3000.5" or "3e3", gives 2400.
    const std::vector<Case> cases = {
        {"small", "2400", 1600},
        {"medium", "2400", 2400},
        {"large", "2400", 3600},
        {" LARGE ", "", 3600},
        {"Medium", "", 2400},
        {"\tSmall\n", "", 1600},
        {"huge", "5000", 2400},
        {"", "5000", 2400},
        {"small", "abc", 1600},  // the custom width only counts for "custom"
        {"custom", "500", 1200},
        {"custom", "9000", 8000},
        {"custom", " 3000 ", 3000},
        {"Custom", "3000", 3000},
        {"custom", "1200", 1200},
        {"custom", "8000", 8000},
        {"custom", "+1500", 1500},
        {"custom", "-5", 1200},
        {"custom", "99999999999999999999999999", 8000},
        {"custom", "3000.5", 2400},
        {"custom", "abc", 2400},
        {"custom", "", 2400},
        {"custom", "   ", 2400},
        {"custom", "30 00", 2400},
        {"custom", "3e3", 2400},
        {"custom", "+", 2400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contact_sheet_width_for(c.size, c.custom), c.width)
            << "size '" << c.size << "', custom '" << c.custom << "'";
    }
}

TEST(ContactSheetWidth, ReadsTheSettingsNow) {
    Settings settings;
    EXPECT_EQ(get_contact_sheet_target_width(settings), 2400);  // "medium" by default
    settings.set_text("contact_sheet_size", "custom");
    settings.set_text("contact_sheet_custom_width", "1777");
    // The same object is asked again after each change, so a width kept from an earlier call would
    // fail here.
    EXPECT_EQ(get_contact_sheet_target_width(settings), 1777);
    settings.set_text("contact_sheet_size", " Small ");
    EXPECT_EQ(get_contact_sheet_target_width(settings), 1600);
}

TEST(ContactSheetLayout, ColumnsAndRowsByItemCount) {
    struct Case {
        int items;
        int cols;
        int rows;
    };
    // Up to four items stand in one row. The table then covers both sides of two edges: 12 to 13,
    // where four columns become five, and 36 to 37, where five become six. Rows are rounded up, so
    // 13 items in 5 columns need 3.
    const std::vector<Case> cases = {
        {1, 1, 1},  {2, 2, 1},  {3, 3, 1},  {4, 4, 1},  {5, 4, 2},    {12, 4, 3},
        {13, 5, 3}, {36, 5, 8}, {37, 6, 7}, {50, 6, 9}, {100, 6, 17},
    };
    for (const Case& c : cases) {
        const ContactSheetLayout layout = compute_contact_sheet_layout(c.items, 2400, true);
        EXPECT_EQ(layout.cols, c.cols) << c.items << " items";
        EXPECT_EQ(layout.rows, c.rows) << c.items << " items";
    }
}

// Every quantity of a page, for pages of each size, with and without labels, at the floors of
// the thumbnail and the preview box.
struct LayoutCase {
    std::string name;
    int items;
    int page_w;
    bool labels_on;
    int cols, rows, page_margin, cell_padding, usable_w, thumb_w, thumb_h, label_h, footer_h;
    long long page_h;
    int title_font, text_font;
    PixelPoint title, first_cell, second_cell, cell_below_first;
    int last_index;
    PixelPoint last_cell, last_label, credit;
    PixelSize preview_box;
};

// For 7 stills at 2400 px, two margins of 60 and three gaps of 20 leave 2220 px, so four columns
// are 555 wide and, at 16:9, 312 high. The height adds up as 120 of margins, 56 of title, two rows
// of 312 + 54, one gap of 20 and a footer of 100, which is 1028.
TEST(ContactSheetLayout, EveryQuantityOfThePage) {
    // clang-format off
    const std::vector<LayoutCase> cases = {
        {"7 stills, medium", 7, 2400, true,
         4, 2, 60, 20, 2220, 555, 312, 54, 100, 1028, 42, 30,
         {60, 30}, {60, 116}, {635, 116}, {60, 502},
         6, {1210, 502}, {1210, 824}, {60, 958}, {555, 312}},
        {"50 stills, small", 50, 1600, true,
         6, 9, 40, 13, 1455, 242, 136, 54, 90, 2040, 22, 16,
         {40, 20}, {40, 96}, {295, 96}, {40, 299},
         49, {295, 1720}, {295, 1866}, {40, 1974}, {242, 136}},
        {"50 stills, small, no labels", 50, 1600, false,
         6, 9, 40, 13, 1455, 242, 136, 14, 90, 1680, 22, 16,
         {40, 20}, {40, 96}, {295, 96}, {40, 259},
         49, {295, 1400}, {295, 1546}, {40, 1614}, {242, 136}},
        // One still covers nearly the whole width; the big title runs into the first cell.
        {"1 still, medium", 1, 2400, true,
         1, 1, 60, 20, 2280, 2280, 1282, 54, 100, 1612, 175, 126,
         {60, 30}, {60, 116}, {60, 116}, {60, 116 + 1282 + 54 + 20},
         0, {60, 116}, {60, 1408}, {60, 1542}, {2280, 1282}},
        // The 180 px floor of the thumbnail and the 120 px floor of the preview box.
        {"37 stills, 1200 px", 37, 1200, true,
         6, 7, 30, 12, 1080, 180, 101, 54, 90, 1363, 22, 16,
         {30, 15}, {30, 86}, {222, 86}, {30, 253},
         36, {30, 1088}, {30, 1199}, {30, 1297}, {180, 120}},
        {"3 stills, large, no labels", 3, 3600, false,
         3, 1, 90, 30, 3360, 1120, 630, 14, 130, 1010, 86, 62,
         {90, 45}, {90, 146}, {1240, 146}, {90, 146 + 630 + 14 + 30},
         2, {2390, 146}, {2390, 786}, {90, 925}, {1120, 630}},
    };
    // clang-format on
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ContactSheetLayout l = compute_contact_sheet_layout(c.items, c.page_w, c.labels_on);
        EXPECT_EQ(l.page_w, c.page_w);
        EXPECT_EQ(l.cols, c.cols);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.page_margin, c.page_margin);
        EXPECT_EQ(l.cell_padding, c.cell_padding);
        EXPECT_EQ(l.usable_w, c.usable_w);
        EXPECT_EQ(l.thumb_w, c.thumb_w);
        EXPECT_EQ(l.thumb_h, c.thumb_h);
        EXPECT_EQ(l.label_h, c.label_h);
        EXPECT_EQ(l.title_h, 56);
        EXPECT_EQ(l.footer_h, c.footer_h);
        EXPECT_EQ(l.page_h, c.page_h);
        EXPECT_EQ(l.title_font_px, c.title_font);
        EXPECT_EQ(l.text_font_px, c.text_font);
        EXPECT_EQ(contact_sheet_title_position(l), c.title);
        EXPECT_EQ(contact_sheet_cell_position(l, 0), c.first_cell);
        // A page with one item has no second cell, so index 0 is asked again.
        EXPECT_EQ(contact_sheet_cell_position(l, std::min(1, c.items - 1)), c.second_cell);
        // This index may lie past the last item: with one still, index 1 gives (60, 1472), where a
        // second row would begin. The position follows from column and row without regard to the
        // item count.
        EXPECT_EQ(contact_sheet_cell_position(l, c.cols), c.cell_below_first);
        EXPECT_EQ(contact_sheet_cell_position(l, c.last_index), c.last_cell);
        EXPECT_EQ(contact_sheet_label_position(l, c.last_index), c.last_label);
        EXPECT_EQ(contact_sheet_credit_position(l), c.credit);
        EXPECT_EQ(contact_sheet_preview_box(l.thumb_w), c.preview_box);
    }
}

TEST(ContactSheetLayout, HugeItemCountsKeepThePageHeightExact) {
    // 3 million stills at 8000 px: 500,000 rows of 801 px overflow an int.
    const ContactSheetLayout l = compute_contact_sheet_layout(3'000'000, 8000, true);
    EXPECT_EQ(l.cols, 6);
    EXPECT_EQ(l.rows, 500'000);
    EXPECT_EQ(l.thumb_w, 1211);
    EXPECT_EQ(l.thumb_h, 681);
    // Gaps lie between rows, so there is one fewer than rows. The LL suffixes make the products
    // long long before they are summed.
    const long long expected = 2LL * 200 + 56 + 500'000LL * (681 + 54) + 499'999LL * 66 + 240;
    EXPECT_EQ(l.page_h, expected);
    EXPECT_EQ(contact_sheet_cell_position(l, 2'999'999).y, 200 + 56 + 499'999LL * (681 + 54 + 66));
}

TEST(ContactSheetLayout, FitInsideKeepsTheAspectAndTouchesTheBox) {
    struct Case {
        PixelSize image;
        PixelSize box;
        PixelSize fitted;
    };
    // One scale serves both sides, the smaller of the two ratios, and the results are rounded. For
    // 1920 x 1080 in 555 x 312 the height ratio 0.28889 is just below the width ratio 0.28906, and
    // the width of 554.67 rounds to 555.
    const std::vector<Case> cases = {
        {{1920, 1080}, {555, 312}, {555, 312}},  // height limits by a hair
        {{1920, 1080}, {242, 136}, {242, 136}},
        {{1920, 1080}, {180, 120}, {180, 101}},  // the 120 floor box
        {{180, 101}, {180, 101}, {180, 101}},    // already fitting: unchanged
        {{160, 90}, {555, 312}, {555, 312}},     // small stills are enlarged
        {{100, 50}, {400, 400}, {400, 200}},
        {{1080, 1920}, {555, 312}, {176, 312}},  // portrait: 175.5 rounds up
        {{1000, 1000}, {300, 100}, {100, 100}},
        {{1, 1}, {10, 5}, {5, 5}},
        {{10000, 1}, {100, 100}, {100, 1}},  // never thinner than one pixel
        {{0, 10}, {100, 100}, {1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_inside(c.image, c.box), c.fitted)
            << c.image.width << "x" << c.image.height << " in " << c.box.width << "x" << c.box.height;
    }
}

}  // namespace
}  // namespace vidrane
