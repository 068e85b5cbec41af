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
// (missing, unreadable, invalid UTF-8, byte-order mark, invalid JSON, not an object).
nlohmann::ordered_json load_settings();
nlohmann::ordered_json load_settings_from(const std::filesystem::path& file);

// The exact bytes of the settings file: indent 2, ASCII only with lowercase \u escapes,
// `line_break` between lines and none after the closing brace.
std::string serialize_settings(const SettingList& values, std::string_view line_break);

// Platform line break: "\r\n" on Windows, "\n" elsewhere.
std::string_view settings_line_break();

// Writes the file in place; every failure is swallowed.
void save_settings(const SettingList& values);
void save_settings_to(const std::filesystem::path& file, const SettingList& values);

}  // namespace vidrane
