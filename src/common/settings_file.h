#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/settings.h"

namespace vidrane {

inline constexpr const char* SETTINGS_FILE = "vidrane_settings.json";

// app_dir() / SETTINGS_FILE.
std::filesystem::path settings_path();

// The members of the settings file's JSON object, or an empty object on any failure
// (missing, unreadable, invalid UTF-8, invalid JSON, not an object). A UTF-8 byte-order mark
// at the start, as Notepad writes one, is skipped.
nlohmann::ordered_json load_settings();
nlohmann::ordered_json load_settings_from(const std::filesystem::path& file);

// A settings file read by the same rules, with the reason when it cannot be used: for a file
// that the user names, where falling back to the defaults would run something not asked for.
struct SettingsFileRead {
    nlohmann::ordered_json members = nlohmann::ordered_json::object();
    std::string error;  // empty when the file was read, else why not ("no such file", ...)
};
SettingsFileRead read_settings_file(const std::filesystem::path& file);

// The exact bytes of the settings file: indent 2, ASCII only with lowercase \u escapes,
// `line_break` between lines and none after the closing brace.
std::string serialize_settings(const SettingList& values, std::string_view line_break);

// Platform line break: "\r\n" on Windows, "\n" elsewhere.
std::string_view settings_line_break();

// Writes a temporary file beside it and renames that over it, so a crash or a full disk never
// leaves a cut-off file; every failure is swallowed and leaves the earlier file as it was. A
// file that may not be written (read-only) is left alone.
void save_settings_to(const std::filesystem::path& file, const SettingList& values);

}  // namespace vidrane
