/*
 * Turns a video's extracted stills into one JPEG page of labelled thumbnails, with a PDF copy if
 * the settings ask for it. Stills become labelled items, each item gets a small preview file in a
 * cache folder beside the video, and the page is painted from those previews, saved and the cache
 * cleared. Previews are made on worker threads, but painting stays on the calling thread. Inner
 * steps report trouble by throwing, except for the PDF, whose error is returned as text; the
 * outermost function turns both into queue messages and failure notes.
 */
#include "review/contact_sheet.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include <QColor>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "common/decimal_number.h"
#include "common/extract_mode.h"
#include "common/path_text.h"
#include "common/settings.h"
#include "extract/frame_time.h"
#include "extract/output_names.h"
#include "process/child_process.h"
#include "review/contact_sheet_fonts.h"
#include "review/contact_sheet_image.h"
#include "review/contact_sheet_layout.h"
#include "review/contact_sheet_page.h"
#include "review/contact_sheet_page_memory.h"
#include "review/ordered_parallel.h"

namespace vidrane {

namespace fs = std::filesystem;

namespace {

const QColor PAGE_BG(0, 0, 0);
const QColor TITLE_COLOR(230, 230, 230);
const QColor FRAME_COLOR(10, 10, 10);
const QColor OUTLINE_COLOR(55, 55, 55);
const QColor LABEL_COLOR(225, 225, 225);
const QColor CREDIT_COLOR(150, 150, 150);

constexpr int PREVIEW_JPEG_QUALITY = 92;

// Decides which route a still takes to its preview: these formats are read in this process, others
// go through FFmpeg. The extension is lowered first, so "A.JPG" counts as well.
bool decoded_by_image_library(const fs::path& still) {
    const std::string ext = to_lower_ascii(utf8_from_path(still.extension()));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

// Text is placed by the top-left of its line box.
void draw_text_at(QPainter& painter, const QFont& font, const QColor& color, PixelPoint top_left,
                  const QString& text) {
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetrics metrics(font);
    // Qt places text by its baseline, so the ascent is added: a top of 100 with an ascent of 20
    // draws at y = 120.
    painter.drawText(QPoint(static_cast<int>(top_left.x), static_cast<int>(top_left.y) + metrics.ascent()),
                     text);
}

// The four one-pixel strips lie inside the rectangle, hence the - 1: with x = 10 and w = 100 the
// right edge is column 109, and nothing spills into the gap beside the cell.
void draw_outline(QPainter& painter, int x, int y, int w, int h) {
    painter.fillRect(x, y, w, 1, OUTLINE_COLOR);
    painter.fillRect(x, y + h - 1, w, 1, OUTLINE_COLOR);
    painter.fillRect(x, y, 1, h, OUTLINE_COLOR);
    painter.fillRect(x + w - 1, y, 1, h, OUTLINE_COLOR);
}

// Stops silently at the first failure; whatever is left stays.
void clean_up_cache(const fs::path& cache_dir) {
    std::error_code ec;
    std::vector<fs::path> previews;
    // Paths are collected first and deleted afterwards, so the folder does not change while it is
    // being listed.
    for (fs::directory_iterator it(cache_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        if (utf8_from_path(entry.extension()) == ".jpg") previews.push_back(entry);
    }
    if (ec) return;
    for (const fs::path& preview : previews) {
        if (!fs::remove(preview, ec) || ec) return;
    }
    // Removes an empty folder only. If it holds anything other than the .jpg files deleted above,
    // this call fails and the folder stays with its contents.
    fs::remove(cache_dir, ec);
}

// Previews are small JPEG encodes and decodes (or one FFmpeg run each for EXR and DPX), so one
// thread per core keeps them all busy; more would only add memory.
int preview_thread_count(int item_count) {
    // hardware_concurrency may return 0 when the count is unknown; at least one thread is needed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The smallest of cores, 8 and items wins: 16 cores with 100 items give 8 threads, 16 cores
    // with 5 items give 5.
    return static_cast<int>(std::min<unsigned>({cores, 8u, static_cast<unsigned>(std::max(1, item_count))}));
}

// Removes the previews of the items first_index to end_index - 1 (counted from 0).
void remove_previews(const fs::path& cache_dir, int first_index, int end_index) {
    std::error_code ignored;
    for (int index = first_index; index < end_index; ++index) {
        // File names count from 1 while indexes count from 0: the range 3 to 6 removes
        // preview_00004.jpg to preview_00006.jpg. A range whose start is not below its end removes
        // nothing.
        fs::remove(cache_dir / contact_sheet_preview_name(index + 1), ignored);
    }
}

}  // namespace

// Joins the parts switched on in the settings, name first and time second. The result is empty
// when both are off, and a still without a known time simply gets no time part.
std::string contact_sheet_text_for_file(const Settings& settings, const fs::path& still,
                                        std::optional<double> time_seconds) {
    std::vector<std::string> parts;
    if (settings.flag(keys::CONTACT_SHEET_CAPTION)) parts.push_back(utf8_from_path(still.stem()));
    if (settings.flag(keys::CONTACT_SHEET_TIMECODE) && time_seconds)
        parts.push_back(seconds_to_hhmmss(*time_seconds));
    std::string label;
    for (const std::string& part : parts) {
        // Skipped so that an empty part leaves no stray separator.
        if (part.empty()) continue;
        if (!label.empty()) label += " | ";
        label += part;
    }
    return label;
}

std::vector<ContactSheetItem> build_contact_sheet_items(
    const Settings& settings, const std::vector<fs::path>& final_files, std::optional<double> interval,
    double start_time, std::optional<double> fps, const std::optional<std::vector<double>>& selected_times) {
    std::vector<ContactSheetItem> items;
    items.reserve(final_files.size());
    // A null pointer means no times were selected at all, which stays distinct from a selection
    // that is empty.
    const std::vector<double>* selected = selected_times ? &*selected_times : nullptr;
    long long idx = 0;
    for (const fs::path& file : final_files) {
        ++idx;
        const bool interval_mode = read_extract_mode(settings) == ExtractMode::interval;
        // The time is worked out from the file's place in the list, counted from 1, not from its
        // name. The list must therefore be in the order the rule expects, or labels show the wrong
        // times.
        const FrameTime time = frame_time_rule(idx, start_time, selected, interval_mode, interval, fps);
        items.push_back(
            {file, time.time_seconds, contact_sheet_text_for_file(settings, file, time.time_seconds)});
    }
    return items;
}

ReviewOutputPaths get_review_output_paths(std::string_view video_path, std::string_view base_name) {
    // A bare file name has an empty parent, so the outputs then become relative names in the
    // working folder.
    const fs::path folder = path_from_utf8(video_path).parent_path();
    const std::string base(base_name);
    return {folder / path_from_utf8(base + "_contactsheet.jpg"),
            folder / path_from_utf8(base + "_contactsheet.pdf")};
}

// The base name is part of the folder name, so videos with different base names in one folder do
// not mix previews: "clip" gives ".clip_vidrane_contactsheet_cache". The leading dot hides it on
// POSIX systems.
fs::path contact_sheet_cache_dir(std::string_view video_path, std::string_view base_name) {
    std::string name(1, '.');
    name += base_name;
    name += "_vidrane_contactsheet_cache";
    return path_from_utf8(video_path).parent_path() / path_from_utf8(name);
}

std::string contact_sheet_preview_name(int number) {
    char digits[32];
    // Five digits are a minimum, not a limit: 7 gives preview_00007.jpg and 123456 keeps all six
    // digits, so names stay distinct. The .jpg ending is what clean_up_cache looks for.
    std::snprintf(digits, sizeof digits, "%05d", number);
    return std::string("preview_") + digits + ".jpg";
}

fs::path create_preview_for_contact_sheet(const std::optional<fs::path>& ffmpeg_path, const fs::path& still,
                                          const fs::path& preview, int target_width,
                                          const ProcessStarter& start) {
    std::error_code ec;
    const fs::path folder = preview.parent_path();
    // A preview path without a folder needs none created, and creating an empty path would be
    // reported as an error.
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec)
            throw ContactSheetError("Cannot create folder " + utf8_from_path(folder) + ": " + ec.message());
    }
    if (decoded_by_image_library(still)) {
        const QImage fitted = read_image_fitted(still, contact_sheet_preview_box(target_width));
        save_jpeg(fitted, preview, PREVIEW_JPEG_QUALITY);
        return preview;
    }
    // A missing FFmpeg matters only here, so sheets made of JPEG or PNG stills work without it.
    if (!ffmpeg_path) throw ContactSheetError("Preview generation failed: FFmpeg was not found");
    // The scale filter never enlarges: with a target of 320, a 200 pixel wide still keeps 200 and
    // a 1920 wide one becomes 320. The -2 derives the height from the aspect ratio, rounded to an
    // even number. The single quotes keep the comma inside min() from ending the filter, and -y
    // replaces a preview left by an earlier run instead of asking.
    const std::vector<std::string> args = {utf8_from_path(*ffmpeg_path),
                                           "-y",
                                           "-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-i",
                                           tool_file_argument(still),
                                           "-frames:v",
                                           "1",
                                           "-vf",
                                           "scale='min(" + std::to_string(target_width) + ",iw)':-2",
                                           tool_file_argument(preview)};
    const CapturedRun run = run_and_capture(args, start);
    // An exit code of 0 is not enough; the preview must also exist. The error text FFmpeg wrote
    // becomes the message when there is any.
    if (run.exit_code != 0 || !fs::exists(preview, ec)) {
        const std::string message = std::string(trim_whitespace(run.err));
        throw ContactSheetError(message.empty() ? "Preview generation failed" : message);
    }
    return preview;
}

ContactSheetPage draw_contact_sheet_page(const WorkerContext& context, std::string_view video_path,
                                         std::string_view base_name,
                                         const std::vector<ContactSheetItem>& items) {
    if (items.empty()) throw ContactSheetError("No stills for the contact sheet");
    // Text needs the font database of a running QGuiApplication.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        throw ContactSheetError("The image library is not available (no GUI application)");
    }
    // The layout and the item indexes use int, so a larger count would not survive the casts
    // below.
    if (items.size() > static_cast<size_t>(INT_MAX))
        throw ContactSheetError("Too many stills for one contact sheet");

    // Whether the layout allows for labels follows the settings, not the items, so a sheet whose
    // labels all turn out empty is laid out the same.
    const bool labels_on = context.settings.flag(keys::CONTACT_SHEET_CAPTION) ||
                           context.settings.flag(keys::CONTACT_SHEET_TIMECODE);
    const int page_w = get_contact_sheet_target_width(context.settings);
    ContactSheetPage page;
    page.layout = compute_contact_sheet_layout(static_cast<int>(items.size()), page_w, labels_on);
    const ContactSheetLayout& layout = page.layout;

    const std::string size_text = std::to_string(layout.page_w) + " x " + std::to_string(layout.page_h);
    // Checked before the height is narrowed to int for the allocation, where a larger value would
    // change silently.
    if (layout.page_h > INT_MAX) {
        throw ContactSheetError("A contact sheet page of " + size_text + " pixels is too large");
    }
    page.image = allocate_contact_sheet_page(layout.page_w, static_cast<int>(layout.page_h));
    if (page.image.isNull()) {
        throw ContactSheetError("Not enough memory for a contact sheet page of " + size_text + " pixels");
    }
    page.image.fill(PAGE_BG);

    const QFont title_font = contact_sheet_font(layout.title_font_px);
    const QFont text_font = contact_sheet_font(layout.text_font_px);

    QPainter painter(&page.image);
    if (!painter.isActive()) throw ContactSheetError("Cannot draw the contact sheet page");
    draw_text_at(painter, title_font, TITLE_COLOR, contact_sheet_title_position(layout),
                 QString::fromStdString(std::string(base_name) + " contact sheet"));

    page.cache_dir = contact_sheet_cache_dir(video_path, base_name);
    std::error_code ec;
    fs::create_directories(page.cache_dir, ec);
    if (ec)
        throw ContactSheetError("Cannot create folder " + utf8_from_path(page.cache_dir) + ": " +
                                ec.message());

    // Previews are made and read back on a few threads, the page is painted here in item order.
    const PixelSize cell{layout.thumb_w, layout.thumb_h};
    const fs::path cache_dir = page.cache_dir;
    const std::optional<fs::path> ffmpeg_path = context.ffmpeg_path;
    const ProcessStarter& start = context.start_process;
    // Runs on worker threads and captures by reference, so what it refers to must outlive the
    // thumbs object; the locals are declared before it for that reason. The start function can be
    // called from several threads at once. Only the cell size is copied.
    auto make_thumb = [&items, &cache_dir, &ffmpeg_path, &start, cell](int index) {
        const fs::path preview = create_preview_for_contact_sheet(
            ffmpeg_path, items[static_cast<size_t>(index)].path,
            cache_dir / contact_sheet_preview_name(index + 1), cell.width, start);
        // The preview was limited by width alone on the FFmpeg route, so a tall still may exceed
        // the cell; this second fit brings it inside both dimensions.
        return read_image_fitted(preview, cell);
    };
    const int threads = preview_thread_count(layout.item_count);
    OrderedParallel<QImage> thumbs(layout.item_count, threads, 2 * threads, make_thumb);
    // Declared outside the try block so that the handler knows which item failed.
    int index = 0;
    try {
        for (; index < layout.item_count; ++index) {
            const ContactSheetItem& item = items[static_cast<size_t>(index)];
            const PixelPoint at = contact_sheet_cell_position(layout, index);
            const int x = static_cast<int>(at.x);
            const int y = static_cast<int>(at.y);
            const QImage thumb = thumbs.take(index);
            painter.fillRect(x, y, layout.thumb_w, layout.thumb_h, FRAME_COLOR);
            // Centres the thumbnail, leaving the frame colour as bars: a 300 pixel wide image in a
            // 320 cell gets 10 on each side. An odd remainder of 5 puts 2 on the left and 3 on the
            // right.
            painter.drawImage(
                QPoint(x + (layout.thumb_w - thumb.width()) / 2, y + (layout.thumb_h - thumb.height()) / 2),
                thumb);
            // Drawn after the image, so a thumbnail that fills the cell cannot cover the outline.
            draw_outline(painter, x, y, layout.thumb_w, layout.thumb_h);
            const std::string label = std::string(trim_whitespace(item.label));
            if (!label.empty()) {
                draw_text_at(painter, text_font, LABEL_COLOR, contact_sheet_label_position(layout, index),
                             QString::fromStdString(label));
            }
        }
    } catch (...) {
        // A failed sheet leaves the previews made before the failing item, as if they had been
        // made one at a time; those made ahead of it go.
        thumbs.finish();
        // Must follow finish, so that no worker is still adding files. If item index 3 fails after
        // 7 were begun, indexes 4 to 6 are removed, and a preview of the failing item itself is
        // left.
        remove_previews(cache_dir, index + 1, thumbs.begun());
        throw;
    }
    draw_text_at(
        painter, text_font, CREDIT_COLOR, contact_sheet_credit_position(layout),
        QString::fromUtf8(CONTACT_SHEET_CREDIT.data(), static_cast<qsizetype>(CONTACT_SHEET_CREDIT.size())));
    // Ends painting before the page is handed over, so no active painter still refers to the
    // image.
    painter.end();
    return page;
}

ContactSheetResult generate_contact_sheet(WorkerContext& context, std::string_view video_path,
                                          std::string_view base_name,
                                          const std::vector<ContactSheetItem>& items) {
    // No items is a normal, empty result here, whereas draw_contact_sheet_page treats it as an
    // error.
    if (items.empty()) return {};
    const ContactSheetPage page = draw_contact_sheet_page(context, video_path, base_name, items);
    const ReviewOutputPaths paths = get_review_output_paths(video_path, base_name);
    ContactSheetResult result;
    // The JPEG is saved before the PDF is tried, so a PDF error returned below does not cost the
    // sheet.
    result.sheet = save_contact_sheet_page(page.image, paths.jpg);
    if (context.settings.flag(keys::CONTACT_SHEET_PDF)) {
        result.pdf_error = save_contact_sheet_pdf(page.image, paths.pdf);
        if (!result.pdf_error) result.pdf = paths.pdf;
    }
    // Also reached after a returned PDF error, but not when drawing or saving throws; the cache
    // folder then stays on disk.
    clean_up_cache(page.cache_dir);
    return result;
}

namespace {

// The log names the sheet by its full path, also for a video added by a relative path.
std::string full_path_text(const fs::path& file) {
    std::error_code ignored;
    const fs::path absolute = fs::absolute(file, ignored);
    // An empty result means the absolute path could not be formed; the path as given is logged
    // instead.
    return utf8_from_path(absolute.empty() ? file : absolute);
}

}  // namespace

void maybe_generate_contact_sheet(WorkerContext& context, const ContactSheetRequest& request) {
    const std::string& filename = request.filename;
    // Called from the catch handlers below, so it swallows errors of its own: a queue or record
    // that fails must not turn a lost sheet into an exception for the caller.
    auto report_failure = [&](const std::string& message) {
        try {
            const std::string line = filename + ": contact sheet failed (" + message + ")";
            context.queue.queue_logged_status(filename + ": contact sheet failed", line);
            note_output_failure(request.record, ReviewOutputKind::ContactSheet, line);
        } catch (...) {
        }
    };
    try {
        if (!context.settings.flag(keys::GENERATE_CONTACT_SHEET)) return;
        // Having no stills is logged but not noted as an output failure in the record.
        if (request.final_files.empty()) {
            context.queue.queue_log(filename + ": no final files available for contact sheet");
            return;
        }
        const std::vector<ContactSheetItem> items =
            build_contact_sheet_items(context.settings, request.final_files, request.interval,
                                      request.start_time, request.fps, request.selected_times);
        const ContactSheetResult result =
            generate_contact_sheet(context, request.video_path, request.base_name, items);
        // Written files are noted before the messages go out, so a failure while queueing text
        // does not lose the record of a sheet already on disk.
        if (result.sheet) note_output_written(request.record, ReviewOutputKind::ContactSheet, *result.sheet);
        if (result.pdf) note_output_written(request.record, ReviewOutputKind::ContactSheetPdf, *result.pdf);
        if (result.pdf && result.sheet) {
            context.queue.queue_status(filename + ": contact sheet saved next to source video with PDF");
            context.queue.queue_log("Contact sheet: " + full_path_text(*result.sheet));
            context.queue.queue_log("PDF: " + full_path_text(*result.pdf));
        } else if (result.sheet) {
            context.queue.queue_status(filename + ": contact sheet saved next to source video");
            context.queue.queue_log("Contact sheet: " + full_path_text(*result.sheet));
        }
        // Independent of the branches above: a saved sheet with a failed PDF reports both, the
        // success first and the PDF failure after it.
        if (result.pdf_error) {
            const std::string line = filename + ": contact sheet PDF failed (" + *result.pdf_error + ")";
            context.queue.queue_logged_status(filename + ": contact sheet PDF failed", line);
            note_output_failure(request.record, ReviewOutputKind::ContactSheetPdf, line);
        }
    } catch (const std::exception& error) {
        report_failure(error.what());
    } catch (...) {
        report_failure("unknown error");
    }
}

}  // namespace vidrane
