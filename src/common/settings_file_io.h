#pragma once

#include <cstdio>
#include <filesystem>

// What the settings file needs of the file system, one body per system
// (settings_file_posix.cpp, settings_file_win.cpp).
namespace vidrane::settings_io {

// Opens for binary reading or writing. On Windows by the wide name, so that folders outside the
// ANSI code page work, and never for writing a file marked read-only.
std::FILE* open_file(const std::filesystem::path& file, bool for_writing);

// False for a file marked read-only.
bool may_write(const std::filesystem::path& file);

// Puts `part` in the place of `file` in one step.
bool replace_file(const std::filesystem::path& part, const std::filesystem::path& file);

// Names the temporary file, so that two programs saving at once do not write into each other's.
unsigned long current_process_id();

// The bytes on the disk before the rename, so the new name never points at a file the system
// has not written yet.
bool flush_to_disk(std::FILE* stream);

}  // namespace vidrane::settings_io
