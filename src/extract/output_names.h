#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vidrane {

// Base name: the nine characters Windows forbids become "_", then trimmed; "" -> "untitled".
std::string sanitize_folder_name(std::string_view name);

// Between a video's base name and the counter of a temporary frame, which FFmpeg writes as
// "{base_name}_tmp_{run_token}_{counter}.{ext}" and finalizing renames to its still's name.
// No still's name holds it.
inline constexpr const char* TEMP_FRAME_INFIX = "_tmp_";

// The longest base name kept whole, in UTF-8 bytes. Every name written for a video is its base
// name plus at most 55 bytes (the review video's "_review_h265_vertical_centercrop_24fps.mp4",
// a still's "_{timecode}_f{frame}_{k}.{ext}", a temporary frame's
// "_tmp_{run_token}_{counter}.{ext}"), so with this the longest stays within the 255 bytes (or
// UTF-16 units on Windows) that file systems allow a name.
inline constexpr std::size_t MAX_BASE_NAME_BYTES = 200;

// A base name longer than MAX_BASE_NAME_BYTES: its first 191 bytes (cut back to a whole UTF-8
// character, trailing blanks and points removed), "~" and 8 hex digits of a hash of the whole
// name, so two names that differ only after the cut stay distinct. Shorter names are returned
// as they are.
std::string fit_base_name(std::string_view base_name);

// File name without the text from its last point on ("take.final.mp4" -> "take.final").
std::string file_stem_text(std::string_view file_name);

std::string seconds_to_hhmmss(double seconds);                                // "01:02:05.500"
std::string seconds_to_filename_tc(double seconds);                           // "01-02-05-500"
std::string frame_number_string(long long frame_number, int min_digits = 6);  // "f001625"

struct TimeValue {
    bool ok = true;
    std::optional<double> seconds;  // no value for an empty entry
    std::string error;              // "Invalid time value: {value}" when !ok
};
TimeValue parse_time_value(std::string_view text);

// Stem from the two name switches (read by the caller at each call).
std::string build_output_stem(std::string_view base_name, std::optional<double> time_seconds,
                              std::optional<long long> frame_number, bool timecode_names,
                              bool frame_number_names);

}  // namespace vidrane
