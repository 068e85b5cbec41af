/*
 * Gives the caller a page-sized image over a buffer that Linux builds allocate here and QImage
 * frees through a cleanup function; other builds let QImage allocate for itself. Either way a
 * failure shows up as a null image.
 */
#include "review/contact_sheet_page_memory.h"

#include <cstdint>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace vidrane {

#ifdef __linux__

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

void release_page(void* buffer) { std::free(buffer); }

}  // namespace

QImage allocate_contact_sheet_page(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    // Rows aligned to 4 bytes, as QImage lays them out itself.
    const std::uint64_t bytes_per_line = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
    const std::uint64_t total = bytes_per_line * static_cast<std::uint64_t>(height);
    // The division catches a product that wrapped; the second test keeps the rounding below from
    // overflowing.
    if (total / bytes_per_line != static_cast<std::uint64_t>(height) || total > SIZE_MAX - HUGE_PAGE)
        return {};
    // aligned_alloc wants a multiple of the alignment: a 1000 x 1000 page needs 3,000,000 bytes
    // and gets 4,194,304.
    const std::size_t rounded = (static_cast<std::size_t>(total) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* buffer = std::aligned_alloc(HUGE_PAGE, rounded);
    if (buffer == nullptr) return {};
    madvise(buffer, rounded, MADV_HUGEPAGE);  // a hint; refused means ordinary pages
    QImage image(static_cast<uchar*>(buffer), width, height, static_cast<qsizetype>(bytes_per_line),
                 QImage::Format_RGB888, release_page, buffer);
    // A null image never took the buffer over.
    if (image.isNull()) std::free(buffer);
    return image;
}

#else

QImage allocate_contact_sheet_page(int width, int height) {
    return QImage(width, height, QImage::Format_RGB888);
}

#endif

}  // namespace vidrane
