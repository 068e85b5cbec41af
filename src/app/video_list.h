#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vidrane {

// ".avi", ".m4v", ".mkv", ".mov", ".mp4", ".mpg", ".mts", ".mxf", ".wmv", ".m2ts", ".mpeg", ".webm"
extern const std::vector<std::string> VIDEO_EXTENSIONS;

// By the last extension of the file name, lower-cased; ".mp4" alone is no video. Points that
// open the name belong to the name, so "..mp4" is no video either.
bool is_video_file_name(std::string_view file_name);

// Path rules of one system; the native one unless a test asks for the other.
enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Posix;
#endif

// The system's normal form of a path text: separators unified (backslashes on Windows),
// redundant separators and "." components dropped; not made absolute, ".." kept.
std::string normalize_path_text(std::string_view path_text, PathStyle style = NATIVE_PATH_STYLE);

// Ascending path order, component by component; Windows ignores (ASCII) letter case.
bool path_components_less(const std::vector<std::string>& a, const std::vector<std::string>& b,
                          PathStyle style = NATIVE_PATH_STYLE);

// Files and folders to video paths: folders recursively, sorted component by component, passing
// over Vidrane's own review videos (a file given by itself is taken whatever its name).
// Repeats are kept; add_paths drops them.
std::vector<std::string> collect_video_paths(const std::vector<std::string>& paths);

// The drop payload: space-separated paths, braces around paths holding blanks. White space
// is space, tab, line feed, vertical tab, form feed and carriage return.
std::vector<std::string> split_dropped_files(std::string_view payload);

// The batch's list of videos. The UI thread edits it; a starting batch takes a copy of its
// entries under the same lock.
class VideoList {
public:
    struct Entry {
        std::string path;
    };

    // Appends the paths not already present (exact text); returns how many were added.
    std::size_t add_paths(const std::vector<std::string>& paths);
    // Row numbers in any order; out-of-range rows are ignored.
    void remove_rows(std::vector<std::size_t> rows);
    void clear();

    std::vector<Entry> entries() const;
    std::vector<std::string> paths() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace vidrane
