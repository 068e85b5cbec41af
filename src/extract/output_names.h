#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vidrane {

// Base name: the nine characters Windows forbids become "_", then trimmed; "" -> "untitled".
std::string sanitize_folder_name(std::string_view name);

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
