#pragma once

#include <QImage>

namespace vidrane {

// A new RGB888 image for a whole sheet page, contents undefined; a null image when the memory
// cannot be had. Where the system allows it the buffer is backed by huge pages: a page of
// hundreds of megabytes is touched once per pixel row, and on virtual machines the faults of
// ordinary 4 KiB pages cost more than drawing the whole sheet.
QImage allocate_contact_sheet_page(int width, int height);

}  // namespace vidrane
