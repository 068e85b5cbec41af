#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <QImage>
#include <QString>

#include "review/contact_sheet_layout.h"

namespace vidrane {

QString qt_path(const std::filesystem::path& path);

// Reads an image and fits it inside `box` (enlarging a smaller one), as RGB888. A JPEG is
// decoded at reduced size where the format allows it, so a large still is never decoded whole.
// Throws ContactSheetError with the image library's message.
QImage read_image_fitted(const std::filesystem::path& file, PixelSize box);

// Throws ContactSheetError.
void save_jpeg(const QImage& image, const std::filesystem::path& file, int quality);

// Saves the page as JPEG (quality 94) at `jpg_path`, or, when that cannot be written (a page
// taller than JPEG can store, an unwritable file), as PNG at the same path with ".png". Gives the
// path written. A failed attempt leaves no partial file. Throws ContactSheetError when both fail.
std::filesystem::path save_contact_sheet_page(const QImage& page, const std::filesystem::path& jpg_path);

// One page at 200 dpi, page_w / 200 by page_h / 200 inches, the image filling it. Gives why it
// failed, or no value; a failure leaves no partial file.
std::optional<std::string> save_contact_sheet_pdf(const QImage& page, const std::filesystem::path& pdf_path);

}  // namespace vidrane
