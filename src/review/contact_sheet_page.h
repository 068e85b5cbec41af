#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <QImage>

#include "review/contact_sheet.h"
#include "review/contact_sheet_layout.h"

namespace vidrane {

struct ContactSheetPage {
    ContactSheetLayout layout;
    QImage image;  // RGB888, page_w x page_h
    std::filesystem::path cache_dir;
};

// Lays out and draws the whole page of `items` (at least one), making one preview per cell in
// the cache folder next to the video; saves nothing. Throws ContactSheetError (or a process
// error) before anything is written when the page cannot be held in memory, and leaves the
// cache folder as it is when a preview cannot be made or read.
ContactSheetPage draw_contact_sheet_page(const WorkerContext& context, std::string_view video_path,
                                         std::string_view base_name,
                                         const std::vector<ContactSheetItem>& items);

}  // namespace vidrane
