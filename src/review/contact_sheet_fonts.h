#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QFont>
#include <QString>

namespace vidrane {

struct FontFolder {
    std::filesystem::path path;
    bool recursive = false;
};

// Where "arial.ttf" is looked for, in order: the program's folder, then the system's font
// folders.
std::vector<FontFolder> contact_sheet_font_folders();

// The first file named `file_name` (letter case ignored) directly in one of `folders`, or
// anywhere below a folder marked recursive. No value when there is none; unreadable folders
// are skipped.
std::optional<std::filesystem::path> find_font_file(const std::vector<FontFolder>& folders,
                                                    const std::filesystem::path& file_name);

// The family of the sheet's fonts: "arial.ttf" loaded into the application's font database
// when it can be found and loaded, otherwise what the system matches for "Arial", otherwise
// the application's default font. Looked up once per process; needs a QGuiApplication.
QString contact_sheet_font_family();

// The sheet font at a size in pixels.
QFont contact_sheet_font(int pixel_size);

}  // namespace vidrane
