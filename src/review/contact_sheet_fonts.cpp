/*
 * Finds the font family the contact sheet is drawn with and hands out fonts of it at given pixel
 * sizes. The folder list feeds the file search, a hit is registered with Qt's font database, and
 * the family name Qt reports becomes the answer. Failing that, Qt's own match for Arial is used,
 * then the application font. The answer is kept in a function-local static, so the search runs on
 * the first request and later fonts reuse it.
 */
#include "review/contact_sheet_fonts.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QStringList>

#include "common/app_paths.h"
#include "common/decimal_number.h"
#include "common/path_text.h"

namespace vidrane {

namespace {

const std::filesystem::path ARIAL_FILE_NAME = "arial.ttf";

// Only the entry's name is lowered here, so `wanted_lower` must arrive already in lower case or
// nothing matches.
bool same_name_ignoring_case(const std::filesystem::path& entry, const std::string& wanted_lower) {
    return to_lower_ascii(utf8_from_path(entry.filename())) == wanted_lower;
}

QString load_arial_family() {
    const auto file = find_font_file(contact_sheet_font_folders(), ARIAL_FILE_NAME);
    if (file) {
        // Qt gives -1 when it cannot load the file. The family is then read back from the font
        // itself, because a file with this name may hold a differently named family.
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(utf8_from_path(*file)));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) return families.front();
        }
    }
    // Without the file, take whatever the system substitutes for Arial (a metric-compatible
    // face such as Liberation Sans on Linux).
    const QString matched = QFontInfo(QFont(QStringLiteral("Arial"))).family();
    // QFontInfo tells which family was really matched, whereas QFont would just repeat the
    // requested name.
    if (!matched.isEmpty()) return matched;
    return QGuiApplication::font().family();
}

}  // namespace

std::vector<FontFolder> contact_sheet_font_folders() {
    std::vector<FontFolder> folders;
    // Order is priority, since the search stops at its first hit: a font beside the program wins
    // over an installed one. This folder is not marked recursive, so its subfolders are not
    // walked.
    folders.push_back({app_dir(), false});
#ifdef _WIN32
    if (const auto windir = environment_path("WINDIR")) folders.push_back({*windir / "Fonts", false});
    if (const auto local = environment_path("LOCALAPPDATA")) {
        folders.push_back({*local / "Microsoft" / "Windows" / "Fonts", false});
    }
#elif defined(__APPLE__)
    folders.push_back({"/Library/Fonts", true});
    folders.push_back({"/System/Library/Fonts", true});
    if (const auto home = environment_path("HOME")) folders.push_back({*home / "Library" / "Fonts", true});
#else
    folders.push_back({"/usr/share/fonts", true});
    if (const auto home = environment_path("HOME")) {
        folders.push_back({*home / ".fonts", true});
        folders.push_back({*home / ".local" / "share" / "fonts", true});
    }
    folders.push_back({"/usr/local/share/fonts", true});
#endif
    return folders;
}

std::optional<std::filesystem::path> find_font_file(const std::vector<FontFolder>& folders,
                                                    const std::filesystem::path& file_name) {
    namespace fs = std::filesystem;
    const std::string wanted = to_lower_ascii(utf8_from_path(file_name));
    for (const FontFolder& folder : folders) {
        // The error_code overloads keep a missing or unreadable folder from throwing.
        std::error_code ec;
        if (!fs::is_directory(folder.path, ec)) continue;
        if (folder.recursive) {
            fs::recursive_directory_iterator it(folder.path, fs::directory_options::skip_permission_denied,
                                                ec);
            // A failed step ends the walk of this folder and the search moves on to the next one.
            for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (same_name_ignoring_case(it->path(), wanted) && it->is_regular_file(ec)) return it->path();
            }
        } else {
            fs::directory_iterator it(folder.path, ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                if (same_name_ignoring_case(it->path(), wanted) && it->is_regular_file(ec)) return it->path();
            }
        }
    }
    return std::nullopt;
}

QString contact_sheet_font_family() {
    // Initialised once, even with concurrent first callers; a font installed later is not noticed
    // until restart.
    static const QString family = load_arial_family();
    return family;
}

QFont contact_sheet_font(int pixel_size) {
    QFont font(contact_sheet_font_family());
    // Pixels rather than points, so text keeps its proportion to the pixel layout whatever the
    // screen's DPI.
    font.setPixelSize(pixel_size);
    return font;
}

}  // namespace vidrane
