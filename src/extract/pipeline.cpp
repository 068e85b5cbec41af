#include "extract/pipeline.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/batch_observer.h"
#include "extract/extract_command.h"
#include "extract/ffmpeg_run.h"
#include "extract/file_ops.h"
#include "extract/finalize.h"
#include "extract/gpu_absence.h"
#include "extract/interval_stills.h"
#include "extract/output_names.h"
#include "extract/probe_ahead.h"
#include "extract/review_outputs.h"
#include "extract/seek_choice.h"
#include "extract/seek_run.h"
#include "extract/shot_detect.h"
#include "extract/tone_map.h"

namespace vidrane {

namespace {

constexpr std::size_t FAILURE_TAIL_LINES = 15;

struct VideoTarget {
    std::filesystem::path output_dir;
    std::string output_format;  // lower case
    std::string base_name;
    double time_origin = 0.0;
    std::optional<IntervalGrid> interval_grid;
    std::optional<ShotRule> shot_rule;  // scene-cut mode: which candidates open a shot
};

double batch_share_percent(int file_index, int total_files) {
    return static_cast<double>(file_index) / static_cast<double>(total_files) * 100.0;
}

std::string ffmpeg_failure_text(const std::string& filename, bool gpu_attempted,
                                const std::vector<std::string>& stderr_lines) {
    std::string text = "FFmpeg failed on " + filename + ".";
    if (gpu_attempted) text += "\nGPU retry was attempted first.";
    text += "\n\n";
    const std::size_t first =
        stderr_lines.size() > FAILURE_TAIL_LINES ? stderr_lines.size() - FAILURE_TAIL_LINES : 0;
    for (std::size_t i = first; i < stderr_lines.size(); ++i) {
        if (i > first) text += "\n";
        text += stderr_lines[i];
    }
    return text;
}

void make_review_outputs(WorkerContext& context, const std::string& video_path, const VideoTarget& target,
                         const std::vector<std::filesystem::path>& final_files,
                         std::optional<double> interval, double start, std::optional<double> fps,
                         const std::string& filename, std::optional<std::vector<double>> selected_times) {
    if (!context.review) return;
    ContactSheetRequest sheet;
    sheet.video_path = video_path;
    sheet.output_dir = target.output_dir;
    sheet.base_name = target.base_name;
    sheet.output_format = target.output_format;
    sheet.final_files = final_files;
    sheet.interval = interval;
    sheet.start_time = start;
    sheet.fps = fps;
    sheet.filename = filename;
    sheet.selected_times = std::move(selected_times);
    context.review->maybe_generate_contact_sheet(context, sheet);

    ReviewVideoRequest review;
    review.video_path = video_path;
    review.base_name = target.base_name;
    review.final_files = final_files;
    review.filename = filename;
    context.review->maybe_generate_review_video(context, review);
}

// The time of each written still from the start S, for the frame time rule: the step it stands
// for in interval mode, else the time of its own frame.
std::vector<double> times_from_start(const VideoTarget& target, double start,
                                     const std::vector<double>& frame_times) {
    if (target.interval_grid)
        return interval_still_times(*target.interval_grid, target.time_origin, frame_times);
    std::vector<double> times = frame_times;
    // The run seeked to the In point itself (or ran from 0 without one), so this adds 0.
    const double shift = target.time_origin - start;
    if (shift != 0.0) {
        for (double& time : times) time += shift;
    }
    return times;
}

// Temporary frames already in the folder are from a run that did not finish (or from a failed
// GPU attempt): finalizing would take them for frames of this run.
void clear_left_over_frames(WorkerContext& context, const VideoTarget& target, const std::string& filename) {
    const TempFilesRemoved left_over =
        remove_temp_files(target.output_dir, target.base_name, target.output_format);
    if (left_over.removed > 0) {
        context.queue.queue_log(filename + ": removed " + std::to_string(left_over.removed) +
                                " left-over temporary frame file(s)");
    }
    if (left_over.kept > 0) {
        throw VideoFailure("Cannot remove " + std::to_string(left_over.kept) +
                           " left-over temporary frame file(s) in " + utf8_from_path(target.output_dir));
    }
}

// Tells the observer, when there is one, what the video's stills are.
void observe_stills(WorkerContext& context, const VideoTarget& target, std::vector<FinalStill> stills,
                    bool reused, bool gpu, double start, std::optional<double> run_duration,
                    std::optional<double> fps) {
    if (!context.observer) return;
    VideoStills observed;
    observed.output_dir = target.output_dir;
    observed.base_name = target.base_name;
    observed.output_format = target.output_format;
    observed.stills = std::move(stills);
    observed.reused = reused;
    observed.gpu = gpu;
    observed.start_time = start;
    if (run_duration) observed.end_time = start + *run_duration;
    observed.fps = fps;
    context.observer->video_stills(observed);
}

}  // namespace

std::optional<double> effective_duration(std::optional<double> duration, std::optional<double> in_sec,
                                         std::optional<double> out_sec) {
    if (!duration) return std::nullopt;
    const double start = in_sec.value_or(0.0);
    const double end = out_sec ? std::min(*out_sec, *duration) : *duration;
    return std::max(0.001, end - start);
}

ExtractedVideo extract_one_video(WorkerContext& context, const std::string& video_path,
                                 std::optional<double> interval, std::optional<int> jpg_quality_percent,
                                 std::optional<double> in_sec, std::optional<double> out_sec, int file_index,
                                 int total_files) {
    ProgressQueue& queue = context.queue;

    const ProbeAnswers probes = context.probe_ahead ? context.probe_ahead->take(context, video_path)
                                                    : probe_video(context, video_path);
    const std::optional<double> duration = probes.duration;
    const std::optional<double> fps = probes.fps;
    const double start = in_sec.value_or(0.0);
    const std::optional<double> run_duration = effective_duration(duration, in_sec, out_sec);
    const std::string filename = utf8_from_path(path_from_utf8(video_path).filename());

    queue.queue_current_file("Processing " + std::to_string(file_index) + "/" + std::to_string(total_files) +
                             ": " + filename);

    VideoTarget target;
    target.output_dir = get_output_dir(context, video_path);
    target.output_format = to_lower_ascii(context.settings.text(keys::OUTPUT_FORMAT));
    target.base_name = video_base_name(context, video_path);

    if (context.settings.flag(keys::BYPASS_EXISTING)) {
        const auto existing = get_existing_final_files(target.output_dir, target.output_format);
        if (!existing.empty()) {
            const std::string count = std::to_string(existing.size());
            queue.queue_log(filename + ": reusing " + count + " existing extracted file(s)");
            if (context.probe_ahead) context.probe_ahead->begin_next(context);
            ExtractedVideo reused;
            reused.progress_percent = batch_share_percent(file_index, total_files);
            reused.finish = [context, video_path, target, existing, interval, start, run_duration, fps,
                             filename, progress = reused.progress_percent](bool post_progress,
                                                                           bool review_outputs) mutable {
                if (context.observer) {
                    std::vector<FinalStill> found;
                    for (const auto& file : existing)
                        found.push_back(FinalStill{file, std::nullopt, std::nullopt});
                    observe_stills(context, target, std::move(found), true, false, start, run_duration, fps);
                }
                if (review_outputs)
                    make_review_outputs(context, video_path, target, existing, interval, start, fps, filename,
                                        std::nullopt);
                if (post_progress) context.queue.queue_progress(progress);
                context.queue.queue_status(filename + ": reused existing " +
                                           to_upper_ascii(target.output_format) + " files");
                return static_cast<int>(existing.size());
            };
            return reused;
        }
    }

    // Without zscale the frames come out as they always did: flat, but there.
    std::optional<VideoColor> tone_map_from;
    if (hdr_transfer_of(probes.color) != HdrTransfer::none) {
        if (context.ffmpeg_path && ffmpeg_can_tone_map(*context.ffmpeg_path, context.start_process))
            tone_map_from = probes.color;
        else
            queue.queue_log(filename + ": HDR source, but this FFmpeg cannot tone-map (zscale missing)");
    }

    // Interval stills far apart in a long video: seeking to each decodes far less than the
    // single run, and gives the same files.
    const std::vector<SeekStill> seek_stills = choose_seek_stills(context, video_path, interval, duration,
                                                                  fps, in_sec, out_sec, frame_pixels(probes));

    // Runs one attempt with the settings as they are now; the builder reads them anew each time.
    // Every mode's command logs the time of each frame it writes, and those times name the stills.
    auto run_attempt = [&](bool use_gpu) {
        if (!seek_stills.empty() && context.settings.text(keys::EXTRACT_MODE) == INTERVAL_MODE) {
            const ExtractCommandInput input =
                read_extract_command_input(context, video_path, interval, jpg_quality_percent, use_gpu,
                                           in_sec, out_sec, fps, tone_map_from);
            target.output_dir = input.output_dir;
            target.output_format = input.output_format;
            target.base_name = input.base_name;
            clear_left_over_frames(context, target, filename);
            SeekRunResult seek = run_seek_extraction(context, input, seek_stills, duration, filename,
                                                     file_index, total_files, frame_pixels(probes));
            if (seek.complete || context.cancel_requested.load()) {
                // Each still is named by the step it stands for, as the single run names it.
                target.time_origin = start;
                target.interval_grid.reset();
                FfmpegRunResult done;
                for (std::size_t i = 0; i < seek.written; ++i)
                    done.selected_times.push_back(seek_stills[i].step_time);
                return done;
            }
            // A GPU attempt that failed is retried on the CPU as always; any other failure
            // falls back to the single run, over stills of its own.
            if (use_gpu && seek.exit_status != 0)
                return FfmpegRunResult{seek.exit_status, std::move(seek.stderr_lines), {}, {}, {}};
            for (const SeekStill& still : seek_stills) remove_file(seek_still_file(input, still.number));
        }
        ExtractCommand command = build_ffmpeg_extract_command(
            context, video_path, interval, jpg_quality_percent, use_gpu, in_sec, out_sec, fps, tone_map_from);
        target.output_dir = command.output_dir;
        target.output_format = command.output_format;
        target.base_name = command.base_name;
        target.time_origin = command.time_origin;
        target.interval_grid = command.interval_grid;
        target.shot_rule.reset();
        if (context.settings.text(keys::EXTRACT_MODE) == SCENE_CUT_MODE)
            target.shot_rule = shot_rule_for(context.settings.text(keys::SCENE_THRESHOLD));
        clear_left_over_frames(context, target, filename);
        return run_ffmpeg_once(context, command.args, filename, run_duration, file_index, total_files,
                               /*collect_selected_times=*/true);
    };

    bool gpu_attempted = false;
    bool gpu_succeeded = false;
    FfmpegRunResult result;
    const bool gpu_known_absent = context.gpu_state && context.gpu_state->no_cuda_device.load();
    // When the next video starts while this one is finished, its probes may as well run now.
    if (context.probe_ahead && context.overlap_videos) context.probe_ahead->begin_next(context);
    if (context.settings.flag(keys::USE_GPU) && !gpu_known_absent) {
        gpu_attempted = true;
        const std::string starting = filename + ": starting with GPU decode";
        queue.queue_status(starting);
        queue.queue_log(starting);
        result = run_attempt(true);
        if (context.cancel_requested.load()) return ExtractedVideo{-1, {}, {}, 0.0};
        if (result.exit_status == 0) {
            gpu_succeeded = true;
        } else {
            // Frames the GPU attempt wrote are removed before the CPU run starts.
            const std::string retrying = filename + ": GPU failed, retrying on CPU";
            queue.queue_status(retrying);
            queue.queue_log(retrying);
            if (context.gpu_state && says_no_cuda_device(result.stderr_lines) &&
                !context.gpu_state->no_cuda_device.exchange(true)) {
                queue.queue_log(NO_CUDA_DEVICE_LOG);
            }
        }
    }

    if (!gpu_succeeded) {
        result = run_attempt(false);
        if (context.cancel_requested.load()) return ExtractedVideo{-1, {}, {}, 0.0};
        if (result.exit_status != 0) {
            throw VideoFailure(ffmpeg_failure_text(filename, gpu_attempted, result.stderr_lines));
        }
    }

    // Finalizing starts by waiting for the frames to settle: time enough to probe the next video.
    if (context.probe_ahead) context.probe_ahead->begin_next(context);
    ExtractedVideo extracted;
    extracted.progress_percent = batch_share_percent(file_index, total_files);
    // The frames as they settled; filled by `settle`, or by `finish` when nothing settled them.
    auto settled = std::make_shared<std::optional<std::vector<std::filesystem::path>>>();
    extracted.settle = [settled, target] {
        try {
            *settled = wait_for_temp_files_stable(target.output_dir, target.base_name, target.output_format);
        } catch (...) {
            *settled = std::vector<std::filesystem::path>{};  // no frames to finalize, as before
        }
    };
    // Everything the finishing needs is copied in: it may run on another thread while the batch
    // goes on to the next video.
    extracted.finish = [context, video_path, target, interval, start, fps, filename, run_duration,
                        gpu_succeeded, still_times = times_from_start(target, start, result.selected_times),
                        settled, settle = extracted.settle, progress = extracted.progress_percent,
                        shot_series = std::move(result.shot_series)](bool post_progress,
                                                                     bool review_outputs) mutable {
        context.probe_ahead = nullptr;  // the batch's own, used by the batch alone
        if (!*settled) settle();
        if (target.shot_rule) drop_unkept_candidates(**settled, still_times, shot_series, fps, *target.shot_rule);
        std::vector<FinalStill> stills =
            finalize_temp_stills(context, target.output_dir, target.base_name, target.output_format,
                                 **settled, interval, start, fps, &still_times);
        std::vector<std::filesystem::path> final_files;
        final_files.reserve(stills.size());
        for (const auto& still : stills) final_files.push_back(still.path);
        observe_stills(context, target, std::move(stills), false, gpu_succeeded, start, run_duration, fps);
        if (review_outputs)
            make_review_outputs(context, video_path, target, final_files, interval, start, fps, filename,
                                still_times);
        if (post_progress) context.queue.queue_progress(progress);
        const std::string saved = "saved " + std::to_string(final_files.size()) + " " +
                                  to_upper_ascii(target.output_format) + " file(s)";
        context.queue.queue_status(filename + (gpu_succeeded ? ": done with GPU, " : ": done on CPU, ") +
                                   saved);
        return static_cast<int>(final_files.size());
    };
    return extracted;
}

int run_one_video(WorkerContext& context, const std::string& video_path, std::optional<double> interval,
                  std::optional<int> jpg_quality_percent, std::optional<double> in_sec,
                  std::optional<double> out_sec, int file_index, int total_files) {
    ExtractedVideo extracted = extract_one_video(context, video_path, interval, jpg_quality_percent, in_sec,
                                                 out_sec, file_index, total_files);
    return extracted.finish ? extracted.finish(true, true) : extracted.saved;
}

}  // namespace vidrane
