/*
 * Moves contact sheet images between disk and memory: stills are read scaled to a box, and
 * finished pages are written as JPEG, PNG or PDF. Reading asks for the image size first, computes
 * the fitted size, and lets the decoder scale towards it. Pages and PDFs go through QSaveFile,
 * which replaces the target only on commit, so an earlier file survives a failed attempt. Most
 * failures throw ContactSheetError, but the PDF path returns its message instead.
 */
#include "review/contact_sheet_image.h"

#include <QImageReader>
#include <QImageWriter>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include "common/path_text.h"
#include "review/contact_sheet.h"

namespace vidrane {

namespace {

constexpr int PAGE_JPEG_QUALITY = 94;
constexpr int PDF_DPI = 200;

// Quality 50 and above makes Qt's JPEG reader use accurate decoding and smooth scaling.
constexpr int READ_QUALITY = 90;

std::string text_of(const QString& text) { return text.toStdString(); }

// Encodes into QSaveFile's temporary file and renames it over `file` on commit. `error` is set
// only on failure, and a negative `quality` leaves the format's default in place.
bool write_through_save_file(const QImage& image, const std::filesystem::path& file, const char* format,
                             int quality, QString& error) {
    QSaveFile out(qt_path(file));
    if (!out.open(QIODevice::WriteOnly)) {
        error = out.errorString();
        return false;
    }
    QImageWriter writer(&out, format);
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) {
        error = writer.errorString();
        // Drops the temporary data, so a half-encoded image cannot reach the target.
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        error = out.errorString();
        return false;
    }
    return true;
}

}  // namespace

QString qt_path(const std::filesystem::path& path) { return QString::fromStdString(utf8_from_path(path)); }

QImage read_image_fitted(const std::filesystem::path& file, PixelSize box) {
    QImageReader reader(qt_path(file));
    // Orientation tags stay unapplied, so the size reported below and the decoded pixels agree on
    // which side is the width.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // A file whose size cannot be determined before decoding is refused, since the fit needs it.
    if (!size.isValid() || size.isEmpty()) {
        throw ContactSheetError("Cannot open image " + utf8_from_path(file) + ": " +
                                text_of(reader.errorString()));
    }
    const PixelSize fitted = fit_inside({size.width(), size.height()}, box);
    const QSize target(fitted.width, fitted.height);
    reader.setQuality(READ_QUALITY);
    // Must be set before read(), as it lets the decoder shrink while decoding.
    reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        throw ContactSheetError("Cannot open image " + utf8_from_path(file) + ": " +
                                text_of(reader.errorString()));
    }
    // Catches a decoder that did not deliver the exact size. The ratio can be ignored because
    // `target` already follows it.
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != QImage::Format_RGB888) image.convertTo(QImage::Format_RGB888);
    return image;
}

// Writes straight to `file`, without the temporary file used for pages.
void save_jpeg(const QImage& image, const std::filesystem::path& file, int quality) {
    QImageWriter writer(qt_path(file), "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        throw ContactSheetError("Cannot write " + utf8_from_path(file) + ": " +
                                text_of(writer.errorString()));
    }
}

// Callers must use the returned path, as its extension may differ from the one passed in. If both
// attempts fail, the message carries the PNG error, which has overwritten the JPEG one.
std::filesystem::path save_contact_sheet_page(const QImage& page, const std::filesystem::path& jpg_path) {
    QString error;
    if (write_through_save_file(page, jpg_path, "jpeg", PAGE_JPEG_QUALITY, error)) return jpg_path;
    std::filesystem::path png_path = jpg_path;
    png_path.replace_extension(".png");
    if (write_through_save_file(page, png_path, "png", -1, error)) return png_path;
    throw ContactSheetError("Cannot write " + utf8_from_path(png_path) + ": " + text_of(error));
}

std::optional<std::string> save_contact_sheet_pdf(const QImage& page, const std::filesystem::path& pdf_path) {
    QSaveFile out(qt_path(pdf_path));
    if (!out.open(QIODevice::WriteOnly))
        return "Cannot write " + utf8_from_path(pdf_path) + ": " + text_of(out.errorString());
    {
        QPdfWriter writer(&out);
        writer.setResolution(PDF_DPI);
        const QSizeF inches(double(page.width()) / PDF_DPI, double(page.height()) / PDF_DPI);
        // ExactMatch keeps Qt from snapping to a standard paper size of similar dimensions. A page
        // 2400 pixels wide becomes 2400 / 200 = 12 inches.
        writer.setPageLayout(QPageLayout(QPageSize(inches, QPageSize::Inch, QString(), QPageSize::ExactMatch),
                                         QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer)) {
            out.cancelWriting();
            return std::string("Cannot draw the PDF page");
        }
        // Drawn to the writer's own size, so the image fills the sheet even where converting from
        // inches rounds a little differently.
        painter.drawImage(QRect(0, 0, writer.width(), writer.height()), page);
        // Ending the painter completes the document, so a failure here also discards the output.
        if (!painter.end()) {
            out.cancelWriting();
            return std::string("Cannot draw the PDF page");
        }
    }
    // The block above has destroyed the painter and the writer by now; both use `out`, so they
    // must be finished before it is committed.
    if (!out.commit()) return "Cannot write " + utf8_from_path(pdf_path) + ": " + text_of(out.errorString());
    return std::nullopt;
}

}  // namespace vidrane
