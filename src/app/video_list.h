#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vidrane {

// One accepted video extension, lower case with its point, and where the file picker's
// "Video files" filter lists it (from 0).
struct VideoExtension {
    std::string_view extension;
    int picker_position;
};

inline constexpr std::array<VideoExtension, 12> VIDEO_EXTENSION_TABLE = {{
    {".avi", 3},
    {".m4v", 6},
    {".mkv", 2},
    {".mov", 1},
    {".mp4", 0},
    {".mpg", 7},
    {".mts", 10},
    {".mxf", 4},
    {".wmv", 5},
    {".m2ts", 11},
    {".mpeg", 8},
    {".webm", 9},
}};

// The extensions in the table's order.
extern const std::vector<std::string> VIDEO_EXTENSIONS;

// The picker's patterns in its order: "*.mp4 *.mov ... *.m2ts".
std::string video_file_patterns();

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

// What a path given to a batch (dropped, picked, or named on the command line) is to it: a
// folder to search, a video to take, or nothing, for the reason `kind` gives.
struct GivenPath {
    enum class Kind { Folder, Video, Missing, Unreadable, NotVideo };
    Kind kind = Kind::Missing;
    std::error_code error;  // for Unreadable
};
GivenPath classify_given_path(const std::string& path_text);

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
