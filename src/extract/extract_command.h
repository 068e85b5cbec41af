#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/extract_mode.h"
#include "extract/frame_timing.h"
#include "extract/interval_stills.h"
#include "extract/probe.h"
#include "extract/shot_detect.h"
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
    // Every-frame and scene-cut mode with an In or Out point on a video whose frame timestamps
    // were read: the part by each frame's own start (see TimelinePart), not by time × the
    // guessed rate.
    std::optional<TimelinePart> timeline_part;
    // Frames the decoder holds back (FFprobe's has_b_frames): with an In point the run seeks
    // that many frames and one more earlier, see extraction_seek_point.
    int reorder_delay = 0;
    std::string tone_map;   // filters after the frame selection; empty for ordinary video
    std::string run_token;  // see new_run_token; empty in names without one
    // Scene-cut mode: the candidates are written as raw frames of the decoded picture (no
    // conversion, no tone mapping, no encoding), to be encoded after the run for the kept ones.
    bool raw_shot_candidates = false;
    // The FFmpeg's "showinfo" can leave out its checksums (scene-cut mode asks).
    bool showinfo_without_checksum = false;
    // Scene-cut mode: the smaller side of the picture in pixels, as FFprobe gave it, for the
    // statistics copy (small_copy_line_halvings).
    std::optional<int> picture_side;
    // FFprobe's name of the picture's pixel format (shot_candidate_pick, dedupe_converts_first).
    std::string picture_format;
};

// Whether FFmpeg's "mpdecimate" takes frames of this pixel format (FFprobe's name) as they are,
// or turns them into an 8-bit format without loss. Deeper pictures become 8-bit YUV before it,
// packed RGB with alpha and grey become YUV. An unknown format (empty) counts as taken.
bool dedupe_keeps_picture(std::string_view pixel_format);

// Every-frame mode: whether the picture is turned into the stills' own pixels before
// "mpdecimate" compares it (the tone mapping of an HDR source, else the output format's
// conversion), so that the comparison's 8-bit copy is not what the stills are made from. Where
// the stills are 8-bit RGB and the picture is one mpdecimate would convert (or tone-mapped); a
// floating-point format keeps the order, since mpdecimate takes none.
bool dedupe_converts_first(const ExtractCommandInput& input);

// Every-frame mode: whether every frame is written as a still while "mpdecimate" compares an
// 8-bit copy beside them, the stills of the frames it drops to be deleted (frames_kept_by_dedupe). Where the
// stills are floating point (which mpdecimate cannot take) and the picture is one mpdecimate would convert:
// its stills would otherwise be made from the 8-bit copy.
bool dedupe_compares_copy(const ExtractCommandInput& input);

// The metadata key that every-frame mode's copy prints for each frame mpdecimate keeps.
inline constexpr const char* DEDUPE_KEPT_KEY = "vidrane.kept";

// Which of the written frames (their pts in order, as "showinfo" logged them) mpdecimate kept
// (the pts it passed, in order). Kept frames are matched in order, so that equal timestamps
// cannot confuse them. No value when a kept pts matches no written frame after the previous one,
// unless `cut_short` (the run was cancelled, and the copy may have run ahead of the writing).
std::optional<std::vector<bool>> frames_kept_by_dedupe(const std::vector<long long>& written_pts,
                                                       const std::vector<long long>& kept_pts,
                                                       bool cut_short);

// One step of that matching, for following a run as it goes: the first written frame from
// `next` on with pts `kept_pts`, after which `next` then stands; none (and `next` unmoved) when
// no such frame is written yet.
std::optional<std::size_t> match_kept_frame(const std::vector<long long>& written_pts, std::size_t& next,
                                            long long kept_pts);

// Scene-cut mode: how the run picks its candidates. "scdet" where the picture is written raw and
// is one that "select" would convert.
ShotCandidatePick shot_candidate_pick(const ExtractCommandInput& input);

// The extension of raw candidate frames: no output format's, so never taken for a still.
inline constexpr const char* RAW_CANDIDATE_EXTENSION = "raw";

// Eight lower-case hex digits, new at each call: the temporary frames of one extraction are
// "{base_name}_tmp_{token}_%05d.{ext}", so a run renames only frames its own FFmpeg wrote, never
// those of a run killed before it whose FFmpeg may still be writing.
std::string new_run_token();

// Interval mode with an interval and a frame rate: the steps from the In point to the Out point.
std::optional<IntervalGrid> interval_grid_of(const ExtractCommandInput& input);

// Whether the run picks frames by position (interval mode with pick_positions).
bool picks_by_position(const ExtractCommandInput& input);

// The seek point written after "-ss" (no value without an In point, or when picking by
// position). Interval mode seeks one frame early, so that the frame nearest the In point is
// decoded even when it starts just before it. With reordered frames every mode seeks
// reorder_delay + 1 frames earlier still, and the filter cuts at the In point: in an MP4 with
// an open GOP, FFmpeg's seek to a point up to that many frames before a keyframe lands on that
// keyframe, and the frames shown before it but decoded after it (which need the GOP before)
// are lost, though they lie after the point.
std::optional<double> extraction_seek_point(const ExtractCommandInput& input);

// Whether FFmpeg's seek before "-i" lands exactly on the asked time in this file. In an MPEG
// transport stream (.mts, .m2ts, .ts, .m2t) it lands up to several frames late, and the frames
// it passes over are lost; such a file is read from its start and cut by the filter instead.
bool input_seek_is_exact(std::string_view video_path);

// A filter graph longer than this goes to FFmpeg in a file (`-filter_script:v`), not on the
// command line: a position list of a long variable-rate video with a short interval can run to
// hundreds of thousands of characters, and Windows takes at most 32,767 for a whole command line.
inline constexpr std::size_t LONGEST_INLINE_FILTER_GRAPH = 4096;

// The argument vector in its fixed order and, when the filter graph is too long for the command
// line, the text of the filter script that the arguments name (filter_script_name).
struct ExtractArgs {
    std::vector<std::string> args;
    std::optional<std::string> filter_script;
};
ExtractArgs build_extract_command_line(const ExtractCommandInput& input);

// Pure: the argument vector of build_extract_command_line.
std::vector<std::string> build_extract_args(const ExtractCommandInput& input);

// "{base_name}_tmp_{run_token}_filters.txt": the filter script's name in the output folder, where
// FFmpeg is started (its temporary name: no still, and one run's own).
std::string filter_script_name(const ExtractCommandInput& input);

// The options after the filter that fix the still's pixel format and encoding.
std::vector<std::string> output_format_args(const ExtractCommandInput& input);
// "./{base_name}_tmp_{run_token}_%05d.{ext}" (without "{run_token}_" when the token is empty) with
// every literal "%" doubled: a name relative to the output folder, where FFmpeg is started. FFmpeg
// cuts an image pattern at 1023 bytes and writes to whatever path is left, so it is never given
// the folder; the name has no separator and, with the base name at most MAX_BASE_NAME_BYTES,
// fits that buffer.
std::string temp_frame_pattern(const ExtractCommandInput& input);
// The same pattern with the raw candidates' extension.
std::string raw_candidate_pattern(const ExtractCommandInput& input);

// The command that encodes `count` raw candidates, numbered from `first`, into temporary stills
// of the output format with the same numbers, as the run would have written them: the picture's
// aspect and colours set again (raw files carry none), then the tone mapping and the format's
// options. No value when the picture names something an option cannot hold.
std::optional<std::vector<std::string>> build_raw_encode_args(const ExtractCommandInput& input,
                                                              const CandidatePicture& picture,
                                                              std::size_t first, std::size_t count);

// Reads the settings now and makes the output folder. `fps` is the rate the command places
// frames by: the job's, or none where the video's frame timing is not known. The job's
// `tone_map_from` adds the conversion the output format needs.
ExtractCommandInput read_extract_command_input(const WorkerContext& context, const VideoJob& job,
                                               bool use_gpu, std::optional<double> fps);

}  // namespace vidrane
