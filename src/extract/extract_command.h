#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/extract_mode.h"
#include "extract/interval_stills.h"
#include "extract/probe.h"
#include "extract/video_job.h"
#include "extract/worker_context.h"

namespace vidrane {

// JPG percent (clamped to 1..100) to FFmpeg's q scale 1..31.
int quality_percent_to_ffmpeg_q(int percent);

// "{base_name} - extracted images" under the global folder (trimmed) or beside the video.
std::filesystem::path output_dir_path(const std::string& video_path, const std::string& base_name,
                                      bool global_output, std::string_view global_output_path);

// The base name of the video's outputs: its own (`sanitize_folder_name` of the file name without
// extension), or the one its batch gave it instead; shortened by `fit_base_name` when too long.
std::string video_base_name(const WorkerContext& context, const std::string& video_path);
// The same before `fit_base_name`.
std::string full_video_base_name(const WorkerContext& context, const std::string& video_path);

// Reads global_output / global_output_path now and creates the folder; throws
// std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path get_output_dir(const WorkerContext& context, const std::string& video_path);

// Everything the argument list depends on, as read from the settings at build time.
struct ExtractCommandInput {
    std::string ffmpeg_path;
    std::string video_path;
    std::filesystem::path output_dir;
    std::string base_name;
    std::string output_format;  // lower case
    ExtractMode extract_mode = ExtractMode::interval;
    std::string scene_threshold;
    bool bypass_existing = false;
    bool use_gpu = false;
    std::optional<double> interval;
    std::optional<int> jpg_quality_percent;
    std::optional<double> in_sec;
    std::optional<double> out_sec;
    std::optional<double> fps;  // from the probe; interval mode picks frames by it
    // Interval mode on a video whose frame timestamps were read: the positions (ascending, from
    // the video's first frame) of the frames to take. The run then reads from the start and
    // picks by position, not by time × rate.
    std::optional<std::vector<long long>> pick_positions;
    std::string tone_map;   // filters after the frame selection; empty for ordinary video
    std::string run_token;  // see new_run_token; empty in names without one
};

// Eight lower-case hex digits, new at each call: the temporary frames of one extraction are
// "{base_name}_tmp_{token}_%05d.{ext}", so a run renames only frames its own FFmpeg wrote, never
// those of a run killed before it whose FFmpeg may still be writing.
std::string new_run_token();

// Interval mode with an interval and a frame rate: the steps from the In point to the Out point.
std::optional<IntervalGrid> interval_grid_of(const ExtractCommandInput& input);

// Whether the run picks frames by position (interval mode with pick_positions).
bool picks_by_position(const ExtractCommandInput& input);

// The seek point written after "-ss" (no value without an In point, or when picking by
// position). Interval mode seeks one
// frame early, so that the frame nearest the In point is decoded even when it starts just
// before it.
std::optional<double> extraction_seek_point(const ExtractCommandInput& input);

// Whether FFmpeg's seek before "-i" lands exactly on the asked time in this file. In an MPEG
// transport stream (.mts, .m2ts, .ts, .m2t) it lands up to several frames late, and the frames
// it passes over are lost; such a file is read from its start and cut by the filter instead.
bool input_seek_is_exact(std::string_view video_path);

// Pure: the argument vector in its fixed order.
std::vector<std::string> build_extract_args(const ExtractCommandInput& input);

// The options after the filter that fix the still's pixel format and encoding.
std::vector<std::string> output_format_args(const ExtractCommandInput& input);
// "./{base_name}_tmp_{run_token}_%05d.{ext}" (without "{run_token}_" when the token is empty) with
// every literal "%" doubled: a name relative to the output folder, where FFmpeg is started. FFmpeg
// cuts an image pattern at 1023 bytes and writes to whatever path is left, so it is never given
// the folder; the name has no separator and, with the base name at most MAX_BASE_NAME_BYTES,
// fits that buffer.
std::string temp_frame_pattern(const ExtractCommandInput& input);

// Reads the settings now and makes the output folder. `fps` is the rate the command places
// frames by: the job's, or none where the video's frame timing is not known. The job's
// `tone_map_from` adds the conversion the output format needs.
ExtractCommandInput read_extract_command_input(const WorkerContext& context, const VideoJob& job,
                                               bool use_gpu, std::optional<double> fps);

}  // namespace vidrane
