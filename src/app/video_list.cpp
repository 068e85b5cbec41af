/*
 * Turns what the user gives, as dropped text, files or folders, into the list of videos for a
 * batch. split_dropped_files() cuts a drop payload into paths, and collect_video_paths()
 * classifies each path, walks and sorts folders and normalizes the resulting texts.
 * VideoList::add_paths() then stores those not yet present. It compares exact text, so paths need
 * to be normalized before they reach it. The list locks its mutex in each method and hands out
 * copies, so a worker can read it while the owner edits.
 */
#include "app/video_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/review_video_names.h"

namespace vidrane {

// Built once at program start. is_video_file_name() looks up a lowercased extension with its
// point, so a table row can match only if it is written that way.
const std::vector<std::string> VIDEO_EXTENSIONS = [] {
    std::vector<std::string> extensions;
    for (const VideoExtension& row : VIDEO_EXTENSION_TABLE) extensions.emplace_back(row.extension);
    return extensions;
}();

// Builds the file picker's pattern text, such as "*.mp4 *.mov", in the order of picker_position
// and not of the table. The positions must be 0 to size - 1 without repeats: at() throws on one
// outside, and a repeat would leave another slot empty, which comes out as a bare "*" matching
// every file.
std::string video_file_patterns() {
    std::array<std::string_view, VIDEO_EXTENSION_TABLE.size()> ordered{};
    for (const VideoExtension& row : VIDEO_EXTENSION_TABLE)
        ordered.at(static_cast<std::size_t>(row.picker_position)) = row.extension;
    std::string patterns;
    for (const std::string_view extension : ordered) {
        if (!patterns.empty()) patterns += ' ';
        patterns += '*';
        patterns += extension;
    }
    return patterns;
}

namespace {

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

char separator_of(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

bool is_drive_prefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// A fixed set of ASCII blanks, independent of the locale. Unlike std::isspace it is also well
// defined for negative char values, which UTF-8 bytes can be.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool holds_non_blank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !is_blank(c); });
}

void append_split_at_blanks(std::string_view text, std::vector<std::string>& result) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) result.emplace_back(text.substr(start, i - start));
    }
}

// Joins like the system's path join: no separator after one already there, or after a bare
// drive ("C:" + "a.mp4" stays relative to that drive).
std::string join_path_text(std::string_view base, std::string_view relative, PathStyle style) {
    if (base.empty()) return std::string(relative);
    std::string joined(base);
    const bool bare_drive = style == PathStyle::Windows && base.size() == 2 && is_drive_prefix(base);
    // "C:\v" and "a.mp4" give "C:\v\a.mp4", while "C:\" and "a.mp4" give "C:\a.mp4" without a
    // doubled separator.
    if (!is_separator(base.back(), style) && !bare_drive) joined += separator_of(style);
    joined += relative;
    return joined;
}

struct FoundVideo {
    std::vector<std::string> components;  // relative to the given folder
};

// Every video below a folder, in no particular order. A folder that cannot be opened or read
// to its end gives what was read of it; links to folders are not followed, so a loop of links
// cannot keep the walk going.
std::vector<FoundVideo> list_videos_below(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<FoundVideo> found;
    // Folders still to be read, each with its components below the root. An explicit stack
    // replaces recursion, so deep trees do not use up the call stack.
    std::vector<std::pair<fs::path, std::vector<std::string>>> pending;
    pending.emplace_back(root, std::vector<std::string>{});
    while (!pending.empty()) {
        auto [folder, prefix] = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        // increment(error) reports a failure through error instead of throwing. The loop then ends
        // for this folder only, and the other pending folders are still read.
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::directory_entry& entry = *it;
            std::vector<std::string> components = prefix;
            components.push_back(utf8_from_path(entry.path().filename()));
            std::error_code ignored;
            // Both type queries follow links. A link to a folder therefore fails both branches and
            // is skipped, while a link to a video file is still taken. An entry whose type cannot
            // be read is passed over too.
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                pending.emplace_back(entry.path(), std::move(components));
            } else if (entry.is_regular_file(ignored) && is_video_file_name(components.back()) &&
                       !is_review_video_name(components.back())) {
                // Our own review videos lie next to their sources: not new sources.
                found.push_back(FoundVideo{std::move(components)});
            }
        }
    }
    return found;
}

std::string join_components(const std::vector<std::string>& components, char separator) {
    std::string joined;
    for (const auto& component : components) {
        if (!joined.empty()) joined += separator;
        joined += component;
    }
    return joined;
}

}  // namespace

// Accepts a bare name or a whole path and judges by the last extension, ignoring ASCII case:
// "clip.old.MP4" is looked up as ".mp4".
bool is_video_file_name(std::string_view file_name) {
    const auto last_separator = file_name.find_last_of(NATIVE_PATH_STYLE == PathStyle::Windows ? "/\\" : "/");
    if (last_separator != std::string_view::npos) file_name.remove_prefix(last_separator + 1);
    const auto first_other = file_name.find_first_not_of('.');
    if (first_other == std::string_view::npos) return false;
    const auto point = file_name.rfind('.');
    // Leading points belong to the name and start no extension, so ".mp4" and "..mp4" are not
    // videos.
    if (point == std::string_view::npos || point < first_other) return false;
    const std::string extension = to_lower_ascii(file_name.substr(point));
    return std::find(VIDEO_EXTENSIONS.begin(), VIDEO_EXTENSIONS.end(), extension) != VIDEO_EXTENSIONS.end();
}

// Tidies a path by its text alone, without asking the file system: "C:/a//./b/" becomes "C:\a\b"
// in Windows style. A ".." is kept, because dropping it with the component before it could name
// another file when that component is a link. Empty text stays empty, and a relative path stays
// relative.
std::string normalize_path_text(std::string_view path_text, PathStyle style) {
    if (path_text.empty()) return {};
    const char separator = separator_of(style);
    std::string text(path_text);
    if (style == PathStyle::Windows) {
        std::replace(text.begin(), text.end(), '/', '\\');
        // Device and long-path names are taken literally by the system.
        if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\")) return text;
    }
    std::string_view rest = text;
    std::string prefix;
    if (style == PathStyle::Windows && is_drive_prefix(rest)) {
        prefix = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    std::size_t leading = 0;
    while (leading < rest.size() && is_separator(rest[leading], style)) ++leading;
    // Exactly two separators are kept, while one, three or more become one. After a drive two mean
    // nothing special, so "C:\\a" becomes "C:\a" and "C:a" stays relative to its drive.
    if (leading == 2 && prefix.empty()) {
        // "//" may mean something of its own (a network share on Windows).
        prefix += std::string(2, separator);
    } else if (leading > 0) {
        prefix += separator;
    }
    rest.remove_prefix(leading);

    std::string body;
    bool dropped_leading_dot = false;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end], style)) ++end;
        const std::string_view component = rest.substr(0, end);
        // Noted only while no component has been kept, since only a "." at the front can have
        // shielded a name that looks like a drive.
        if (component == "." && body.empty()) dropped_leading_dot = true;
        if (!component.empty() && component != ".") {
            if (!body.empty()) body += separator;
            body += component;
        }
        rest.remove_prefix(end);
        while (!rest.empty() && is_separator(rest.front(), style)) rest.remove_prefix(1);
    }
    // ".\x:y" names stream y of file x; without its ".\" it would name drive x.
    if (style == PathStyle::Windows && prefix.empty() && dropped_leading_dot && is_drive_prefix(body)) {
        body.insert(0, std::string{'.', separator});
    }
    std::string result = prefix + body;
    // A path made only of "." components, such as "./", leaves nothing behind and still has to
    // name the current folder.
    return result.empty() ? std::string(".") : result;
}

// Compares component by component, so a folder's files stay together. As joined text "a-1/x" would
// sort before "a/x", because '-' comes before '/'; here "a" is compared with "a-1" and goes first.
// Windows style ignores ASCII case, while Posix style compares bytes and puts "B" before "a".
bool path_components_less(const std::vector<std::string>& a, const std::vector<std::string>& b,
                          PathStyle style) {
    if (style == PathStyle::Posix) return a < b;
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const std::string& x, const std::string& y) { return to_lower_ascii(x) < to_lower_ascii(y); });
}

GivenPath classify_given_path(const std::string& path_text) {
    namespace fs = std::filesystem;
    if (path_text.empty()) return {GivenPath::Kind::Missing, {}};
    std::error_code error;
    const fs::file_status status = fs::status(path_from_utf8(path_text), error);
    // Tested before the general error, because a missing path may come with the error code set as
    // well. Status follows links, so a link whose target is gone counts as missing.
    if (status.type() == fs::file_type::not_found || error == std::errc::no_such_file_or_directory)
        return {GivenPath::Kind::Missing, {}};
    if (error) return {GivenPath::Kind::Unreadable, error};
    if (fs::is_directory(status)) return {GivenPath::Kind::Folder, {}};
    // The name alone is not enough: something called "x.mp4" that is neither a folder nor a
    // regular file is NotVideo.
    if (fs::is_regular_file(status) && is_video_file_name(path_text)) return {GivenPath::Kind::Video, {}};
    return {GivenPath::Kind::NotVideo, {}};
}

// Keeps the order in which the paths were given and puts a folder's videos, sorted, in that
// folder's place. Missing, unreadable and other paths are dropped without a message; a caller that
// wants to report them can use classify_given_path(). Duplicates stay in, for add_paths() to drop.
// Review videos are left out only when found in a folder, so one given directly is accepted.
std::vector<std::string> collect_video_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> result;
    for (const auto& text : paths) {
        const GivenPath given = classify_given_path(text);
        if (given.kind == GivenPath::Kind::Folder) {
            auto found = list_videos_below(path_from_utf8(text));
            // The walk returns videos in no fixed order, so the sort is what makes the result
            // orderly.
            std::stable_sort(found.begin(), found.end(), [](const FoundVideo& x, const FoundVideo& y) {
                return path_components_less(x.components, y.components);
            });
            for (const auto& video : found) {
                const std::string relative =
                    join_components(video.components, separator_of(NATIVE_PATH_STYLE));
                // Built on the folder text as given, so a relative folder yields relative video
                // paths.
                result.push_back(normalize_path_text(join_path_text(text, relative, NATIVE_PATH_STYLE)));
            }
        } else if (given.kind == GivenPath::Kind::Video) {
            result.push_back(normalize_path_text(text));
        }
    }
    return result;
}

// Reads a list in which spaces part the paths and braces enclose those that contain spaces. "{C:/a
// b.mp4} C:/c.mp4" gives "C:/a b.mp4" at the closing brace, and "C:/c.mp4" after the loop, since
// no space follows it. Braces are not nested and do not become part of a path.
std::vector<std::string> split_dropped_files(std::string_view payload) {
    std::vector<std::string> result;
    std::string accumulator;
    bool inside_braces = false;
    for (const char c : payload) {
        if (c == '{') {
            inside_braces = true;
            // Text directly before a brace is split at tabs and line breaks too, whereas elsewhere
            // outside braces only a space ends a path.
            if (holds_non_blank(accumulator)) append_split_at_blanks(accumulator, result);
            accumulator.clear();
        } else if (c == '}') {
            inside_braces = false;
            result.push_back(std::move(accumulator));
            // A moved-from string has an unspecified value, so it is cleared before it is used
            // again.
            accumulator.clear();
        } else if (c == ' ' && !inside_braces) {
            // A blank-only accumulator is kept: it becomes part of the next path.
            if (holds_non_blank(accumulator)) {
                result.push_back(std::move(accumulator));
                accumulator.clear();
            }
        } else {
            accumulator += c;
        }
    }
    if (holds_non_blank(accumulator)) result.push_back(std::move(accumulator));
    // An empty pair of braces pushes an empty path, which is removed here.
    std::erase_if(result, [](const std::string& path) { return path.empty(); });
    return result;
}

// Appends the paths not yet listed and returns how many were added. A path repeated within the
// argument is added once.
std::size_t VideoList::add_paths(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    // Reserved first: the set points into the entries' strings, which must not move.
    entries_.reserve(entries_.size() + paths.size());
    std::unordered_set<std::string_view> present;
    present.reserve(entries_.size() + paths.size());
    for (const auto& entry : entries_) present.insert(entry.path);
    std::size_t added = 0;
    for (const auto& path : paths) {
        if (present.contains(path)) continue;
        // This view points into the caller's vector, which outlives the set.
        present.insert(path);
        entries_.push_back(Entry{path});
        ++added;
    }
    return added;
}

void VideoList::remove_rows(std::vector<std::size_t> rows) {
    std::sort(rows.begin(), rows.end());
    // Without this, a row given twice would also delete its neighbour: for {1, 1} the second erase
    // would hit what had been row 2.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::lock_guard lock(mutex_);
    // Highest first, so the rows still to go keep their numbers.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        // Rows past the end are ignored, as a caller's numbers may be older than the list.
        if (*row < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*row));
    }
}

void VideoList::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// Returns a copy made under the lock, so later edits do not disturb a caller still going through
// it.
std::vector<VideoList::Entry> VideoList::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> VideoList::paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_) result.push_back(entry.path);
    return result;
}

std::size_t VideoList::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace vidrane
