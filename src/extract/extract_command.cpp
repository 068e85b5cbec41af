#include "extract/extract_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "common/decimal_number.h"
#include "common/output_format.h"
#include "common/path_text.h"
#include "extract/frame_timing.h"
#include "extract/output_names.h"
#include "extract/shot_detect.h"
#include "extract/tone_map.h"

namespace vidrane {

namespace {

// FFmpeg's image sequence writer reads "%" as the start of a pattern field, so a literal one
// has to be doubled or FFmpeg refuses the name (or numbers the wrong part of it).
std::string escape_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

bool is_every_frame_mode(const ExtractCommandInput& input) {
    return input.extract_mode == ExtractMode::every_frame;
}

// Every-frame and scene-cut mode on a read timeline cut the part by the frames' own starts.
bool cuts_part_on_timeline(const ExtractCommandInput& input) {
    return input.extract_mode != ExtractMode::interval && input.timeline_part.has_value();
}

// The select that keeps the frames of the timeline part, or empty when it cuts nothing.
std::string timeline_part_select(const ExtractCommandInput& input) {
    const TimelinePart& part = *input.timeline_part;
    const std::string time = "(t+" + float_text(extraction_seek_point(input).value_or(0.0)) + ")";
    std::string select;
    if (part.from) select = "gte(" + time + "," + float_text(*part.from) + ")";
    if (part.before) {
        if (!select.empty()) select += '*';
        select += "lt(" + time + "," + float_text(*part.before) + ")";
    }
    return select.empty() ? std::string() : "select='" + select + "',";
}

// Every-frame mode with an Out point and a frame rate keeps exactly the frames that start
// before Out: FFmpeg's own cut puts each frame on its output frame grid first, which can drop
// the last frame before Out.
bool cuts_every_frame_at_out(const ExtractCommandInput& input) {
    return is_every_frame_mode(input) && !cuts_part_on_timeline(input) && input.out_sec && input.fps &&
           *input.fps > 0.0;
}

// Seconds that a run with an In point seeks before it besides, so that no frame of the part is
// among the undecodable leading frames of the keyframe the seek lands on (see
// extraction_seek_point). Runs on a read timeline seek to a frame's start instead.
double reorder_lead(const ExtractCommandInput& input) {
    if (input.reorder_delay <= 0 || !input.fps || !(*input.fps > 0.0)) return 0.0;
    return static_cast<double>(input.reorder_delay + 1) / *input.fps;
}

// Every-frame and scene-cut runs that seek before the In point by reorder_lead keep the frames
// that start at or after it: the cut lies midway between the last frame before In and the first
// one at or after it, on the frame grid of the rate.
std::optional<double> in_cut_on_grid(const ExtractCommandInput& input) {
    if (!input.in_sec || reorder_lead(input) == 0.0 || input.extract_mode == ExtractMode::interval ||
        picks_by_position(input) || input.timeline_part)
        return std::nullopt;
    const double first = std::ceil(*input.in_sec * *input.fps - 1e-6);
    return (first - 0.5) / *input.fps;
}

// One frame, in seconds, that a run reads beyond the Out point when its filter makes the exact
// cut (and, in interval mode, before the In point too, since the frame nearest a step can lie
// just outside the part).
double end_margin(const ExtractCommandInput& input, const std::optional<IntervalGrid>& grid) {
    if (grid) return 1.0 / grid->fps;
    if (cuts_part_on_timeline(input)) return input.fps && *input.fps > 0.0 ? 1.0 / *input.fps : 0.1;
    return cuts_every_frame_at_out(input) ? 1.0 / *input.fps : 0.0;
}

// The whole -vf text. Every mode ends in "showinfo", whose frame times name the stills, and
// runs with "-vsync passthrough", so that the image writer neither fills gaps with copies nor
// drops a frame that showinfo logged (with "vfr" it drops frames closer than one step of the
// guessed rate, and every later still would then be named after the wrong frame).
std::string filter_chain_after_in_cut(const ExtractCommandInput& input,
                                      const std::optional<IntervalGrid>& grid);

std::string filter_chain(const ExtractCommandInput& input, const std::optional<IntervalGrid>& grid) {
    const std::string chain = filter_chain_after_in_cut(input, grid);
    const std::optional<double> in_cut = in_cut_on_grid(input);
    if (!in_cut) return chain;
    const std::string origin = float_text(extraction_seek_point(input).value_or(0.0));
    return "select='gte(t+" + origin + "," + float_text(*in_cut) + ")'," + chain;
}

// Every-frame mode's "mpdecimate" and the "showinfo" that logs what it keeps.
std::string dedupe_filters(const ExtractCommandInput& input) {
    if (dedupe_compares_copy(input)) {
        // Each branch converts on its own ("scale"): "split" makes its outputs share one format,
        // which would otherwise be mpdecimate's 8-bit one for both.
        return std::string(
                   "split[dedupe_all][dedupe_cmp];[dedupe_cmp]scale,mpdecimate,metadata=mode=add:key=") +
               DEDUPE_KEPT_KEY + ":value=1,metadata=mode=print:key=" + DEDUPE_KEPT_KEY +
               ",nullsink;[dedupe_all]scale,showinfo";
    }
    if (!dedupe_converts_first(input)) return "mpdecimate,showinfo";
    // The stills are 8-bit RGB here; mpdecimate takes that as planar RGB without loss.
    return (input.tone_map.empty() ? std::string("format=rgb24") : input.tone_map) + ",mpdecimate,showinfo";
}

std::string filter_chain_after_in_cut(const ExtractCommandInput& input,
                                      const std::optional<IntervalGrid>& grid) {
    if (picks_by_position(input))
        return "select='" + position_select_expression(*input.pick_positions) + "',showinfo";
    if (input.extract_mode == ExtractMode::interval) {
        const std::string select =
            grid ? interval_select_expression(*grid, extraction_seek_point(input).value_or(0.0))
                 : interval_select_expression_without_fps(input.interval.value_or(0.0));
        return "select='" + select + "',showinfo";
    }
    if (input.extract_mode == ExtractMode::scene_cut) {
        // Where seeking is not exact, no cut's frame can be fetched: the candidates must hold them.
        const double floor = input.raw_shot_candidates               ? RAW_CANDIDATE_SCENE_FLOOR
                             : input_seek_is_exact(input.video_path) ? CANDIDATE_SCENE_FLOOR
                                                                     : CANDIDATE_SCENE_FLOOR_WITHOUT_FETCH;
        const std::string shots =
            shot_filter_chain(floor, input.showinfo_without_checksum,
                              small_copy_line_halvings(input.picture_side), shot_candidate_pick(input));
        return cuts_part_on_timeline(input) ? timeline_part_select(input) + shots : shots;
    }
    const std::string dedupe = dedupe_filters(input);
    if (cuts_part_on_timeline(input)) return timeline_part_select(input) + dedupe;
    if (cuts_every_frame_at_out(input)) {
        // A frame's number is its time times the rate, rounded; it starts before Out when that
        // number is below Out times the rate.
        const std::string origin = float_text(extraction_seek_point(input).value_or(0.0));
        return "select='lt(round((t+" + origin + ")*" + float_text(*input.fps) + ")," +
               float_text(*input.out_sec * *input.fps) + ")'," + dedupe;
    }
    return dedupe;
}

}  // namespace

bool dedupe_keeps_picture(std::string_view pixel_format) {
    // As FFmpeg 5.1 measured: what "showinfo" after "mpdecimate" logs for each format; packed
    // 8-bit RGB and YUV are only rearranged.
    static constexpr std::string_view TAKEN[] = {"",         "yuv420p",  "yuvj420p", "yuv422p", "yuvj422p",
                                                 "yuv444p",  "yuvj444p", "yuv440p",  "yuv411p", "yuva420p",
                                                 "yuva444p", "gbrp",     "nv12",     "nv21",    "rgb24",
                                                 "bgr24",    "yuyv422"};
    return std::find(std::begin(TAKEN), std::end(TAKEN), pixel_format) != std::end(TAKEN);
}

bool dedupe_converts_first(const ExtractCommandInput& input) {
    if (input.extract_mode != ExtractMode::every_frame) return false;
    const std::optional<OutputFormatRow> row = find_output_format(input.output_format);
    if (!row || row->pixel_format != "rgb24") return false;
    return !input.tone_map.empty() || !dedupe_keeps_picture(input.picture_format);
}

bool dedupe_compares_copy(const ExtractCommandInput& input) {
    if (input.extract_mode != ExtractMode::every_frame) return false;
    const std::optional<OutputFormatRow> row = find_output_format(input.output_format);
    return row && row->pixel_format != "rgb24" && !dedupe_keeps_picture(input.picture_format);
}

std::optional<std::vector<bool>> frames_kept_by_dedupe(const std::vector<long long>& written_pts,
                                                       const std::vector<long long>& kept_pts,
                                                       bool cut_short) {
    std::vector<bool> keep(written_pts.size(), false);
    std::size_t next = 0;
    for (const long long pts : kept_pts) {
        const std::optional<std::size_t> frame = match_kept_frame(written_pts, next, pts);
        if (!frame) {
            if (cut_short) break;
            return std::nullopt;
        }
        keep[*frame] = true;
    }
    return keep;
}

std::optional<std::size_t> match_kept_frame(const std::vector<long long>& written_pts, std::size_t& next,
                                            long long kept_pts) {
    const auto found =
        std::find(written_pts.begin() + static_cast<std::ptrdiff_t>(next), written_pts.end(), kept_pts);
    if (found == written_pts.end()) return std::nullopt;
    const auto frame = static_cast<std::size_t>(found - written_pts.begin());
    next = frame + 1;
    return frame;
}

ShotCandidatePick shot_candidate_pick(const ExtractCommandInput& input) {
    return input.raw_shot_candidates && !shot_scene_score_keeps_picture(input.picture_format)
               ? ShotCandidatePick::scene_detector
               : ShotCandidatePick::select;
}

int quality_percent_to_ffmpeg_q(int percent) {
    const int p = std::clamp(percent, 1, 100);
    // (100 - p) * 30 / 99 never ends in exactly one half for a whole p, so plain rounding does.
    const int q = static_cast<int>(std::lround((100 - p) * 30.0 / 99.0)) + 1;
    return std::clamp(q, 1, 31);
}

std::filesystem::path output_dir_path(const std::string& video_path, const std::string& base_name,
                                      bool global_output, std::string_view global_output_path) {
    const std::filesystem::path folder_name = path_from_utf8(base_name + " - extracted images");
    if (global_output) {
        // A relative (or empty) folder is resolved against the working folder by every file call.
        return path_from_utf8(trim_whitespace(global_output_path)) / folder_name;
    }
    return path_from_utf8(video_path).parent_path() / folder_name;
}

std::string full_video_base_name(const WorkerContext& context, const std::string& video_path) {
    if (context.batch_base_name && context.batch_base_name->video_path == video_path)
        return context.batch_base_name->base_name;
    return sanitize_folder_name(file_stem_text(utf8_from_path(path_from_utf8(video_path).filename())));
}

std::string video_base_name(const WorkerContext& context, const std::string& video_path) {
    return fit_base_name(full_video_base_name(context, video_path));
}

std::filesystem::path get_output_dir(const WorkerContext& context, const std::string& video_path) {
    const std::filesystem::path dir = output_dir_path(video_path, video_base_name(context, video_path),
                                                      context.settings.flag(keys::GLOBAL_OUTPUT),
                                                      context.settings.text(keys::GLOBAL_OUTPUT_PATH));
    std::filesystem::create_directories(dir);
    return dir;
}

bool picks_by_position(const ExtractCommandInput& input) {
    return input.extract_mode == ExtractMode::interval && input.pick_positions.has_value();
}

std::optional<IntervalGrid> interval_grid_of(const ExtractCommandInput& input) {
    if (input.extract_mode != ExtractMode::interval || picks_by_position(input)) return std::nullopt;
    if (!input.interval || !(*input.interval > 0.0) || !input.fps || !(*input.fps > 0.0)) return std::nullopt;
    IntervalGrid grid;
    grid.start = input.in_sec.value_or(0.0);
    grid.interval = *input.interval;
    grid.fps = *input.fps;
    grid.end = input.out_sec;
    return grid;
}

std::optional<double> extraction_seek_point(const ExtractCommandInput& input) {
    // Positions count from the first frame, so such a run reads from the start.
    if (!input.in_sec || picks_by_position(input)) return std::nullopt;
    if (cuts_part_on_timeline(input)) return input.timeline_part->seek;
    const std::optional<IntervalGrid> grid = interval_grid_of(input);
    return std::max(0.0, *input.in_sec - (grid ? 1.0 / grid->fps : 0.0) - reorder_lead(input));
}

bool input_seek_is_exact(std::string_view video_path) {
    const std::size_t point = video_path.rfind('.');
    if (point == std::string_view::npos) return true;
    const std::string extension = to_lower_ascii(video_path.substr(point));
    return extension != ".mts" && extension != ".m2ts" && extension != ".ts" && extension != ".m2t";
}

std::vector<std::string> build_extract_args(const ExtractCommandInput& input) {
    return build_extract_command_line(input).args;
}

std::string filter_script_name(const ExtractCommandInput& input) {
    return input.base_name + "_tmp_" + (input.run_token.empty() ? std::string() : input.run_token + "_") +
           "filters.txt";
}

ExtractArgs build_extract_command_line(const ExtractCommandInput& input) {
    ExtractArgs built;
    const std::optional<IntervalGrid> grid = interval_grid_of(input);
    const double margin = end_margin(input, grid);
    const std::optional<double> seek = extraction_seek_point(input);
    std::vector<std::string> args;
    args.push_back(input.ffmpeg_path);
    if (!input.bypass_existing) args.push_back("-y");
    args.insert(args.end(), {"-hide_banner", "-loglevel", "info", "-progress", "pipe:2"});
    if (input.use_gpu) args.insert(args.end(), {"-hwaccel", "cuda"});
    const bool seek_by_input = seek && input_seek_is_exact(input.video_path);
    if (seek_by_input) args.insert(args.end(), {"-ss", float_text(*seek)});
    args.insert(args.end(), {"-i", input.video_path});
    // FFmpeg counts the length from the first frame it passes, which in interval mode can lie
    // up to a frame after the seek point, and rounds each frame onto its output frame grid:
    // the margin keeps the frames nearest the Out point, and the filter stops at Out itself.
    // A run that picks by position stops after its last frame instead (see below).
    if (picks_by_position(input)) {
    } else if (input.out_sec && seek) {
        args.insert(args.end(), {"-t", float_text(*input.out_sec - *seek + margin)});
    } else if (input.out_sec) {
        args.insert(args.end(), {"-to", float_text(*input.out_sec + margin)});
    }
    args.insert(args.end(), {"-vsync", "passthrough"});
    std::string filters = filter_chain(input, grid);
    if (seek && !seek_by_input) {
        // What the seek would do, frame-exact: drop the frames before the seek point and count
        // time from it.
        const std::string point = float_text(*seek);
        filters = "trim=start=" + point + ",setpts=PTS-" + point + "/TB," + filters;
    }
    // Raw candidates keep the decoded picture; the kept ones are tone-mapped as they are encoded.
    if (!input.raw_shot_candidates && !dedupe_converts_first(input))
        filters = append_filters(filters, input.tone_map);
    if (filters.size() > LONGEST_INLINE_FILTER_GRAPH) {
        // "./" first, as for the frame pattern: the name must not read as a protocol.
        args.insert(args.end(), {"-filter_script:v", "./" + filter_script_name(input)});
        built.filter_script = std::move(filters);
    } else {
        args.insert(args.end(), {"-vf", filters});
    }

    const std::vector<std::string> format_args =
        input.raw_shot_candidates ? std::vector<std::string>{"-c:v", "rawvideo", "-f", "image2"}
                                  : output_format_args(input);
    args.insert(args.end(), format_args.begin(), format_args.end());
    if (picks_by_position(input) && !input.pick_positions->empty())
        args.insert(args.end(), {"-frames:v", std::to_string(input.pick_positions->size())});
    args.insert(args.end(),
                {"-start_number", "1",
                 input.raw_shot_candidates ? raw_candidate_pattern(input) : temp_frame_pattern(input)});
    built.args = std::move(args);
    return built;
}

std::vector<std::string> output_format_args(const ExtractCommandInput& input) {
    const std::optional<OutputFormatRow> row = find_output_format(input.output_format);
    if (!row) return {};
    std::vector<std::string> args{"-pix_fmt", std::string(row->pixel_format)};
    if (!row->codec_option.empty())
        args.insert(args.end(), {std::string(row->codec_option), std::string(row->codec_value)});
    if (row->takes_quality)
        args.insert(
            args.end(),
            {"-q:v", std::to_string(quality_percent_to_ffmpeg_q(input.jpg_quality_percent.value_or(92)))});
    return args;
}

std::string temp_frame_pattern(const ExtractCommandInput& input) {
    // "./" first: a video named "-y.mp4" or "http:x.mp4" must not read as an option or a protocol.
    return "./" + escape_percent(input.base_name) + TEMP_FRAME_INFIX +
           (input.run_token.empty() ? std::string() : input.run_token + "_") + "%05d." +
           escape_percent(input.output_format);
}

std::string raw_candidate_pattern(const ExtractCommandInput& input) {
    ExtractCommandInput raw = input;
    raw.output_format = RAW_CANDIDATE_EXTENSION;
    return temp_frame_pattern(raw);
}

namespace {

// FFmpeg's names of formats and colours are words; anything else would change the filter text.
bool is_option_word(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

bool is_ratio(std::string_view text) {
    const std::size_t slash = text.find('/');
    return slash != std::string_view::npos && slash > 0 && slash + 1 < text.size() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c == '/' || (c >= '0' && c <= '9'); }) &&
           text.find('/', slash + 1) == std::string_view::npos;
}

}  // namespace

std::optional<std::vector<std::string>> build_raw_encode_args(const ExtractCommandInput& input,
                                                              const CandidatePicture& picture,
                                                              std::size_t first, std::size_t count) {
    if (!is_option_word(picture.pixel_format) || picture.width <= 0 || picture.height <= 0)
        return std::nullopt;
    std::string filters;
    if (is_ratio(picture.sample_aspect) && !picture.sample_aspect.starts_with("0/"))
        filters = "setsar=" + picture.sample_aspect;
    // The colours as the decoder's options, which every FFmpeg version passes on to the frames.
    std::vector<std::string> colours;
    const std::pair<const char*, const std::string*> fields[] = {
        {"-color_range", &picture.color_range},
        {"-colorspace", &picture.color_space},
        {"-color_primaries", &picture.color_primaries},
        {"-color_trc", &picture.color_trc}};
    for (const auto& [option, value] : fields) {
        if (*value == "unknown" || value->empty()) continue;
        if (!is_option_word(*value)) return std::nullopt;
        colours.insert(colours.end(), {option, *value});
    }
    filters = append_filters(filters, input.tone_map);
    std::vector<std::string> args{input.ffmpeg_path};
    if (!input.bypass_existing) args.push_back("-y");
    const std::string first_number = std::to_string(first);
    args.insert(args.end(), {"-hide_banner", "-loglevel", "info"});
    args.insert(args.end(), colours.begin(), colours.end());
    args.insert(args.end(),
                {"-f", "image2", "-c:v", "rawvideo", "-pixel_format", picture.pixel_format, "-video_size",
                 std::to_string(picture.width) + "x" + std::to_string(picture.height), "-framerate", "25",
                 "-start_number", first_number, "-i", raw_candidate_pattern(input), "-frames:v",
                 std::to_string(count), "-vsync", "passthrough"});
    // One thread: a pool per core for a few stills cost two thirds more CPU than one, and
    // the stills are the same bytes. Not for an HDR source: "-threads" also sets the filters'
    // (in a simple graph), and zscale's slices change a tone-mapped still's last bits.
    if (input.tone_map.empty()) args.insert(args.end(), {"-threads", "1"});
    if (!filters.empty()) args.insert(args.end(), {"-vf", filters});
    const std::vector<std::string> format_args = output_format_args(input);
    args.insert(args.end(), format_args.begin(), format_args.end());
    args.insert(args.end(), {"-start_number", first_number, temp_frame_pattern(input)});
    return args;
}

std::string new_run_token() {
    // Another process's run (or one before a crash) draws its own; the count and the clock keep
    // two runs of this process apart even with a poor random source.
    static std::atomic<std::uint32_t> count{0};
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint32_t value = device() ^ (count.fetch_add(1) * 0x9E3779B9u) ^ static_cast<std::uint32_t>(now) ^
                          static_cast<std::uint32_t>(now >> 32);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string token(8, '0');
    for (char& digit : token) {
        digit = DIGITS[value & 0xFu];
        value >>= 4;
    }
    return token;
}

ExtractCommandInput read_extract_command_input(const WorkerContext& context, const VideoJob& job,
                                               bool use_gpu, std::optional<double> fps) {
    ExtractCommandInput input;
    // Without a found FFmpeg the batch never starts; an empty program name would only fail to launch.
    input.ffmpeg_path = context.ffmpeg_path ? utf8_from_path(*context.ffmpeg_path) : std::string();
    // FFmpeg reads "-y.mp4" as an option and "x:y.mp4" as a protocol: it gets absolute paths.
    input.video_path = tool_file_argument(path_from_utf8(job.video_path));
    input.base_name = video_base_name(context, job.video_path);
    input.output_dir = absolute_path(get_output_dir(context, job.video_path));
    input.output_format = to_lower_ascii(context.settings.text(keys::OUTPUT_FORMAT));
    input.extract_mode = read_extract_mode(context.settings);
    input.scene_threshold = context.settings.text(keys::SCENE_THRESHOLD);
    input.bypass_existing = context.settings.flag(keys::BYPASS_EXISTING);
    input.use_gpu = use_gpu;
    input.interval = job.interval;
    input.jpg_quality_percent = job.jpg_quality_percent;
    input.in_sec = job.in_sec;
    input.out_sec = job.out_sec;
    input.fps = fps;
    if (job.tone_map_from) input.tone_map = tone_map_filters(*job.tone_map_from, input.output_format);
    if (input.extract_mode == ExtractMode::scene_cut && context.ffmpeg_path)
        input.showinfo_without_checksum =
            ffmpeg_showinfo_can_skip_checksum(*context.ffmpeg_path, context.start_process);
    if (job.probes.width && job.probes.height)
        input.picture_side = std::min(*job.probes.width, *job.probes.height);
    input.picture_format = job.probes.pixel_format;
    input.run_token = new_run_token();
    return input;
}

}  // namespace vidrane
