#include "review/contact_sheet_fonts.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QStringList>

#include "app/app_paths.h"
#include "extract/path_text.h"

namespace vidrane {

namespace {

const std::filesystem::path ARIAL_FILE_NAME = "arial.ttf";

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool same_name_ignoring_case(const std::filesystem::path& entry, const std::string& wanted_lower) {
    return lower_ascii(utf8_from_path(entry.filename())) == wanted_lower;
}

std::optional<std::filesystem::path> env_path(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr || *value == L'\0') return std::nullopt;
    return std::filesystem::path(value);
#else
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return path_from_utf8(value);
#endif
}

QString load_arial_family() {
    const auto file = find_font_file(contact_sheet_font_folders(), ARIAL_FILE_NAME);
    if (file) {
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(utf8_from_path(*file)));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) return families.front();
        }
    }
    // Without the file, take whatever the system substitutes for Arial (a metric-compatible
    // face such as Liberation Sans on Linux).
    const QString matched = QFontInfo(QFont(QStringLiteral("Arial"))).family();
    if (!matched.isEmpty()) return matched;
    return QGuiApplication::font().family();
}

}  // namespace

std::vector<FontFolder> contact_sheet_font_folders() {
    std::vector<FontFolder> folders;
    folders.push_back({app_dir(), false});
#ifdef _WIN32
    if (const auto windir = env_path("WINDIR")) folders.push_back({*windir / "Fonts", false});
    if (const auto local = env_path("LOCALAPPDATA")) {
        folders.push_back({*local / "Microsoft" / "Windows" / "Fonts", false});
    }
#elif defined(__APPLE__)
    folders.push_back({"/Library/Fonts", true});
    folders.push_back({"/System/Library/Fonts", true});
    if (const auto home = env_path("HOME")) folders.push_back({*home / "Library" / "Fonts", true});
#else
    folders.push_back({"/usr/share/fonts", true});
    if (const auto home = env_path("HOME")) {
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
    const std::string wanted = lower_ascii(utf8_from_path(file_name));
    for (const FontFolder& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder.path, ec)) continue;
        if (folder.recursive) {
            fs::recursive_directory_iterator it(folder.path, fs::directory_options::skip_permission_denied,
                                                ec);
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
    static const QString family = load_arial_family();
    return family;
}

QFont contact_sheet_font(int pixel_size) {
    QFont font(contact_sheet_font_family());
    font.setPixelSize(pixel_size);
    return font;
}

}  // namespace vidrane
