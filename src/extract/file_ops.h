#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vidrane {

enum class RenameOutcome { Ok, AccessDenied, DestinationExists, SourceMissing, Other };

// Renames src to dst but never replaces an existing dst (file or folder): that attempt gives
// DestinationExists and leaves both untouched.
RenameOutcome rename_no_replace(const std::filesystem::path& src, const std::filesystem::path& dst);

// Deletes a file (never a folder); false when it could not be deleted.
bool remove_file(const std::filesystem::path& file);

// One entry directly inside a folder; the name is UTF-8.
struct FolderEntry {
    std::string name;
    bool is_directory = false;
    bool is_regular_file = false;
    std::optional<std::uintmax_t> size;  // regular files that want_size accepted, when measured
};

// Lists the folder once; no value when it cannot be listed. Sizes are taken only for the
// entries that `want_size` accepts, so a large folder costs one measurement per wanted file.
std::optional<std::vector<FolderEntry>> list_folder(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& want_size);

// What tells a file or folder from every other, however it is reached (relative or absolute,
// through a link): device and inode, or on Windows the volume serial and file index. No value
// when it cannot be looked at.
std::optional<std::string> file_identity(const std::filesystem::path& path);

// The longest path, in the units of std::filesystem::path's native text (bytes; UTF-16 units on
// Windows), that the program's own file calls and FFmpeg can use: PATH_MAX on POSIX, MAX_PATH on
// Windows, where paths are not given the long-path prefix.
std::size_t max_path_length();

// Letter case as the file system compares names: ignored on Windows, exact elsewhere.
bool name_starts_with(std::string_view name, std::string_view prefix);
bool name_ends_with(std::string_view name, std::string_view suffix);
// A key that is equal for two names exactly when the file system takes them as one name.
std::string name_key(std::string_view name);

// Name order: character by character after lower-casing letters (ASCII letters; other
// characters compare by code point). Names equal that way fall back to their exact text.
bool name_order_less(std::string_view a, std::string_view b);

}  // namespace vidrane
