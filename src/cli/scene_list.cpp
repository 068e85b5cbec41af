/*
 * Writes the shots of one video as CSV text, from the stills its extraction left. A first pass
 * copies the time, frame and file name of each still and gives up the whole list at a still
 * without a time. The shots are then sorted, because a row takes its end from the shot after it.
 * Values that are not known become empty fields, so a row keeps its full number of columns.
 */
#include "cli/scene_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/path_text.h"
#include "extract/output_names.h"

namespace vidrane::cli {

namespace {

// Quotes a field only when it holds a comma, a quote or a line break, doubling inner quotes:
// a"b.png becomes "a""b.png".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string seconds_field(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

}  // namespace

std::filesystem::path scene_list_path(const VideoStills& video) {
    return video.output_dir.parent_path() / path_from_utf8(video.base_name + SCENE_LIST_SUFFIX);
}

std::optional<std::string> scene_list_csv(const VideoStills& video) {
    struct Shot {
        double time;
        std::optional<long long> frame;  // counted from 0, as finalizing names it
        std::string file;
    };
    std::vector<Shot> shots;
    for (const auto& still : video.stills) {
        if (!still.time_seconds) return std::nullopt;
        std::optional<long long> frame;
        // Without a positive rate the frame number is dropped here, which is what empties the
        // frame columns below.
        if (video.fps && *video.fps > 0.0) frame = still.frame_number;
        shots.push_back({*still.time_seconds, frame, utf8_from_path(still.path.filename())});
    }
    std::stable_sort(shots.begin(), shots.end(),
                     [](const Shot& a, const Shot& b) { return a.time < b.time; });

    std::optional<long long> end_frame_of_video;
    if (video.end_frame && video.fps && *video.fps > 0.0) {
        end_frame_of_video = video.end_frame;  // counted where time × rate does not hold
    } else if (video.end_time && video.fps && *video.fps > 0.0) {
        end_frame_of_video = static_cast<long long>(std::llround(*video.end_time * *video.fps));
    }
    std::string csv = std::string(SCENE_LIST_HEADER) + "\n";
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const Shot& shot = shots[i];
        const bool last = i + 1 == shots.size();
        const std::optional<double> end_time =
            last ? video.end_time : std::optional<double>(shots[i + 1].time);
        const std::optional<long long> end_frame = last ? end_frame_of_video : shots[i + 1].frame;
        std::vector<std::string> fields;
        fields.push_back(std::to_string(i + 1));
        fields.push_back(shot.frame ? std::to_string(*shot.frame + 1) : "");
        fields.push_back(seconds_to_hhmmss(shot.time));
        fields.push_back(seconds_field(shot.time));
        // An end before the start, as when the last still lies past the end of the part, leaves
        // the fields empty instead of giving a negative length.
        const bool have_end = end_time && *end_time >= shot.time;
        const bool have_end_frame = end_frame && shot.frame && *end_frame >= *shot.frame;
        // The end is the next shot's first frame counted from 0, which equals this shot's last
        // frame counted from 1, so nothing is added: 0 and 48 give start 1, end 48, length 48.
        fields.push_back(have_end_frame ? std::to_string(*end_frame) : "");
        fields.push_back(have_end ? seconds_to_hhmmss(*end_time) : "");
        fields.push_back(have_end ? seconds_field(*end_time) : "");
        fields.push_back(have_end_frame ? std::to_string(*end_frame - *shot.frame) : "");
        fields.push_back(have_end ? seconds_to_hhmmss(*end_time - shot.time) : "");
        fields.push_back(have_end ? seconds_field(*end_time - shot.time) : "");
        fields.push_back(csv_field(shot.file));
        std::string row;
        for (std::size_t f = 0; f < fields.size(); ++f) row += (f ? "," : "") + fields[f];
        csv += row + "\n";
    }
    return csv;
}

}  // namespace vidrane::cli
