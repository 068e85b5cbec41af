#pragma once

#include <filesystem>

namespace vidrane {

// Folder of the running executable, absolute, links resolved; independent of the working folder.
std::filesystem::path app_dir();

// The user's own folder for Vidrane's settings, where the program's folder cannot be written:
// %APPDATA%\Vidrane on Windows, $XDG_CONFIG_HOME/vidrane or ~/.config/vidrane elsewhere. Empty
// when the system names no such place.
std::filesystem::path user_settings_dir();

// Whether `file` can be written: an existing file is opened for appending (its bytes stay as
// they are), a missing one is tried by creating and removing a scratch file in its folder.
bool can_write_file(const std::filesystem::path& file);

}  // namespace vidrane
