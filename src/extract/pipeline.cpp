#include "extract/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/decimal_number.h"
#include "common/extract_mode.h"
#include "common/path_text.h"
#include "extract/event_messages.h"
#include "extract/extract_command.h"
#include "extract/ffmpeg_run.h"
#include "extract/file_ops.h"
#include "extract/finalize.h"
#include "extract/frame_timing.h"
#include "extract/gpu_absence.h"
#include "extract/interval_stills.h"
#include "extract/output_names.h"
#include "extract/probe_ahead.h"
#include "extract/raw_candidates.h"
#include "extract/review_outputs.h"
#include "extract/run_warning.h"
#include "extract/seek_choice.h"
#include "extract/seek_run.h"
#include "extract/shot_detect.h"
#include "extract/target_lock.h"
#include "extract/tone_map.h"
#include "extract/video_job.h"
#include "extract/video_record.h"

namespace vidrane {

namespace {

struct VideoTarget {
    std::filesystem::path output_dir;
    std::string output_format;  // lower case
    std::string base_name;
    double time_origin = 0.0;
    std::optional<IntervalGrid> interval_grid;
    std::string run_token;  // of the last attempt's temporary frames
    // Interval mode on a read timeline: the stills the run picks by position.
    std::optional<std::vector<TimelineStill>> timeline_stills;
    std::optional<ShotRule> shot_rule;  // scene-cut mode: which candidates open a shot
    // Scene-cut mode with the shots' missing frames fetched: per temporary frame, whether it stays.
    std::optional<std::vector<bool>> shot_keep;
};

// How a video's frames are placed: by time × rate (the default), by the timestamps read from
// its packets, or not at all (they needed reading and could not be read).
struct FramePlacing {
    std::string reason;  // why the timestamps were read; empty when time × rate holds
    std::optional<FrameTimeline> timeline;
    bool unknown() const { return !reason.empty() && !timeline; }
};

// What a run holds of its target while it writes, and what it leaves when it ends without the
// full set: the lock file stays as the sign of an unfinished folder when the run changed the
// stills (or the folder was unfinished already), and a stills folder this run made and left
// empty goes.
struct TargetHold {
    std::filesystem::path output_dir;
    std::string base_name;
    std::string output_format;
    std::unique_ptr<TargetLock> lock;  // none where the lock file cannot be made (read-only folder)
    bool folder_was_there = true;
    bool was_unfinished = false;

    // Ends the hold; `complete`: the folder now holds the video's stills as a finished run leaves them.
    void release(bool complete) {
        if (lock && complete) lock->mark_finished();
        lock.reset();
        if (!folder_was_there) {
            std::error_code ignored;
            if (std::filesystem::is_empty(output_dir, ignored) && !ignored)
                std::filesystem::remove(output_dir, ignored);
        }
    }
    // The run ends without touching the stills: the folder is as unfinished as it was.
    void release_unchanged() {
        if (!lock && folder_was_there) return;
        release(!was_unfinished && !has_temp_files(output_dir, base_name, output_format));
    }

    TargetHold() = default;
    TargetHold(const TargetHold&) = delete;
    TargetHold& operator=(const TargetHold&) = delete;
    // Let go without a word from the run (it failed on the way, or its frames were never
    // finalized): temporary frames left in the folder keep it marked unfinished.
    ~TargetHold() {
        if (lock) release_unchanged();
    }
};

// A filter script in the stills folder, removed again when the run is over (also on Cancel or a
// failure, which leave the run by an exception or an early return).
class FilterScript {
public:
    FilterScript() = default;
    FilterScript(const FilterScript&) = delete;
    FilterScript& operator=(const FilterScript&) = delete;
    ~FilterScript() {
        if (!file_.empty()) remove_file(file_);
    }
    void write(const std::filesystem::path& file, const std::string& text) {
        file_ = file;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw VideoFailure("Cannot write the filter script " + utf8_from_path(file));
    }

private:
    std::filesystem::path file_;
};

// The part to extract holds no frame: the In point lies at or past the end, or the Out point at
// or before the start.
void check_part_not_empty(std::optional<double> duration, std::optional<double> in_sec,
                          std::optional<double> out_sec) {
    const double start = in_sec.value_or(0.0);
    if (duration && in_sec && *in_sec >= *duration) {
        throw VideoFailure("In point " + seconds_to_hhmmss(*in_sec) + " is past the end of the video (" +
                           seconds_to_hhmmss(*duration) + ")");
    }
    if (out_sec && *out_sec <= start) {
        std::string text =
            "The part from " + seconds_to_hhmmss(start) + " to " + seconds_to_hhmmss(*out_sec) + " is empty";
        if (duration) text += " (the video is " + seconds_to_hhmmss(*duration) + " long)";
        throw VideoFailure(text);
    }
}

// The longest name written into the stills folder is the base name and at most this much more.
constexpr std::size_t LONGEST_NAME_SUFFIX = 55;

// Before FFmpeg starts: the stills folder and its longest name must fit the system's path limit;
// a too long base name is shortened by fit_base_name already.
void check_path_fits(const std::filesystem::path& output_dir, const std::string& base_name) {
    const std::filesystem::path longest =
        absolute_path(output_dir) / path_from_utf8(base_name + std::string(LONGEST_NAME_SUFFIX, 'x'));
    if (longest.native().size() > max_path_length()) {
        throw VideoFailure("The stills folder is too deep for the file system (its longest path would be " +
                           std::to_string(longest.native().size()) + " characters, at most " +
                           std::to_string(max_path_length()) +
                           " are possible): " + utf8_from_path(output_dir));
    }
}

double batch_share_percent(int file_index, int total_files) {
    return static_cast<double>(file_index) / static_cast<double>(total_files) * 100.0;
}

std::string ffmpeg_failure_text(const std::string& filename, bool gpu_attempted,
                                const std::vector<std::string>& stderr_lines) {
    std::string text = "FFmpeg failed on " + filename + ".";
    if (gpu_attempted) text += "\nGPU retry was attempted first.";
    text += "\n\n";
    const std::size_t first =
        stderr_lines.size() > STDERR_TAIL_LINES ? stderr_lines.size() - STDERR_TAIL_LINES : 0;
    for (std::size_t i = first; i < stderr_lines.size(); ++i) {
        if (i > first) text += "\n";
        text += stderr_lines[i];
    }
    return text;
}

void make_review_outputs(WorkerContext& context, const VideoJob& job, const VideoTarget& target,
                         const std::vector<std::filesystem::path>& final_files,
                         std::optional<std::vector<double>> selected_times) {
    if (!context.review) return;
    ContactSheetRequest sheet;
    sheet.video_path = job.video_path;
    sheet.output_dir = target.output_dir;
    sheet.base_name = target.base_name;
    sheet.output_format = target.output_format;
    sheet.final_files = final_files;
    sheet.interval = job.interval;
    sheet.start_time = job.start();
    sheet.fps = job.fps;
    sheet.filename = job.filename;
    sheet.selected_times = std::move(selected_times);
    sheet.record = job.record.get();
    context.review->maybe_generate_contact_sheet(context, sheet);

    ReviewVideoRequest review;
    review.video_path = job.video_path;
    review.base_name = target.base_name;
    review.final_files = final_files;
    review.filename = job.filename;
    review.file_index = job.file_index;
    review.record = job.record.get();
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
    TempFilesRemoved left_over = remove_temp_files(target.output_dir, target.base_name, target.output_format);
    const TempFilesRemoved raw =
        remove_temp_files(target.output_dir, target.base_name, RAW_CANDIDATE_EXTENSION);
    left_over.removed += raw.removed;
    left_over.kept += raw.kept;
    if (left_over.removed > 0) {
        context.queue.queue_log(filename + ": removed " + std::to_string(left_over.removed) +
                                " left-over temporary frame file(s)");
    }
    if (left_over.kept > 0) {
        throw VideoFailure("Cannot remove " + std::to_string(left_over.kept) +
                           " left-over temporary frame file(s) in " + utf8_from_path(target.output_dir));
    }
}

// The frame number of each written still, where the timestamps were read (or needed reading),
// and its time from the start S; the log says why a still has no number. `frame_times` are
// the run's logged times, from its time origin.
struct PlacedStills {
    std::vector<double> times;
    std::vector<std::optional<long long>> numbers;
};

PlacedStills place_on_timeline(WorkerContext& context, const VideoTarget& target, const FramePlacing& placing,
                               double start, bool has_in_point, const std::vector<double>& frame_times,
                               const std::string& filename) {
    PlacedStills placed;
    placed.times.reserve(frame_times.size());
    placed.numbers.reserve(frame_times.size());
    std::size_t next_step = 0;
    // A run from the start writes the first frame the decoder shows as its earliest still (the
    // stills fetched by seeking are listed after the run's own): frames listed before it (a
    // leading frame it could not decode) are not counted.
    long long shift = 0;
    if (placing.timeline && !has_in_point && !target.timeline_stills && !frame_times.empty()) {
        const double earliest =
            *std::min_element(frame_times.begin(), frame_times.end()) + target.time_origin;
        if (const std::optional<long long> position = frame_position(*placing.timeline, earliest))
            shift = *position;
    }
    for (std::size_t i = 0; i < frame_times.size(); ++i) {
        const double time = frame_times[i] + target.time_origin;
        std::optional<long long> position;
        if (placing.timeline) position = frame_position(*placing.timeline, time);
        if (position) *position -= shift;
        double name_time = time - start;
        if (target.timeline_stills && position) {
            const auto& stills = *target.timeline_stills;
            while (next_step < stills.size() && stills[next_step].position < *position) ++next_step;
            if (next_step < stills.size() && stills[next_step].position == *position)
                name_time = stills[next_step].step_time - start;
        }
        placed.times.push_back(name_time);
        placed.numbers.push_back(position);
    }
    const auto unnumbered = static_cast<std::size_t>(
        std::count(placed.numbers.begin(), placed.numbers.end(), std::optional<long long>()));
    if (unnumbered > 0) {
        context.queue.queue_log(
            filename + ": " + std::to_string(unnumbered) + " still(s) named without a frame number: " +
            (placing.timeline ? "their times match no frame of the stream's timestamps"
                              : "the frame timing (" + placing.reason + ") could not be read"));
    }
    return placed;
}

// Notes what the video's stills are, and makes the outputs that are made from them.
void record_stills(WorkerContext& context, const VideoJob& job, const VideoTarget& target,
                   std::vector<FinalStill> stills, bool reused, bool gpu,
                   const FrameTimeline* timeline = nullptr) {
    if (!job.record && !context.stills_output) return;
    VideoStills made;
    made.output_dir = target.output_dir;
    made.base_name = target.base_name;
    made.output_format = target.output_format;
    made.stills = std::move(stills);
    made.reused = reused;
    made.gpu = gpu;
    made.start_time = job.start();
    if (job.run_duration) made.end_time = job.start() + *job.run_duration;
    made.fps = job.fps;
    if (timeline && made.end_time) made.end_frame = frames_before(*timeline, *made.end_time);
    if (job.record) job.record->set_stills(made);
    if (context.stills_output) context.stills_output->make(context, job.filename, made, job.record.get());
}

// After Cancel: the frames of the run whose times were read are named, except the last one
// written, which the ended FFmpeg may have cut off; the rest are removed. Gives how many stills
// were made.
std::size_t keep_cancelled_frames(WorkerContext& context, const VideoJob& job, const VideoTarget& target,
                                  const std::vector<double>& still_times) {
    std::vector<std::filesystem::path> frames = wait_for_temp_files_stable(
        target.output_dir, target.base_name, target.output_format, 0.0, 0.0, target.run_token);
    std::size_t keep = std::min(frames.size(), still_times.size());
    if (keep == frames.size() && keep > 0) --keep;
    const std::vector<std::filesystem::path> named(frames.begin(),
                                                   frames.begin() + static_cast<std::ptrdiff_t>(keep));
    std::size_t made = 0;
    if (!named.empty()) {
        made = finalize_temp_stills(context, job,
                                    RunFrames{target.output_dir, target.output_format, &still_times}, named)
                   .size();
    }
    remove_temp_files(target.output_dir, target.base_name, target.output_format);
    return made;
}

// Deletes, while an every-frame run that writes every frame goes on (dedupe_compares_copy), the
// stills of the frames mpdecimate dropped, some frames behind the newest one logged: a video of
// many repeats would otherwise hold all of them until the end (a Full HD EXR is 25 MB). A still
// not there yet, or one the system will not delete now, goes after the run.
class DuplicateStillPruner {
public:
    explicit DuplicateStillPruner(const ExtractCommandInput& input) : input_(input) {}

    void follow(const ShotSeriesReader& series) {
        const std::vector<long long>& written = series.candidate_pts();
        const std::vector<FrameSample>& kept = series.frames();
        // As frames_kept_by_dedupe matches them: the frames before each kept one were dropped.
        for (; kept_seen_ < kept.size(); ++kept_seen_) {
            const std::size_t from = cursor_;
            const std::optional<std::size_t> frame = match_kept_frame(written, cursor_, kept[kept_seen_].pts);
            if (!frame) break;
            for (std::size_t k = from; k < *frame; ++k) dropped_.push_back(k);
        }
        // FFmpeg's EXR encoder works on several frames at once: a still is written some frames
        // after it was logged.
        constexpr std::size_t BEHIND = 32;
        while (!dropped_.empty() && dropped_.front() + BEHIND < written.size()) {
            remove_file(seek_still_file(input_, static_cast<long long>(dropped_.front()) + 1));
            dropped_.pop_front();
        }
    }

private:
    const ExtractCommandInput& input_;
    std::size_t kept_seen_ = 0;
    std::size_t cursor_ = 0;
    std::deque<std::size_t> dropped_;
};

// Every-frame stills written beside the 8-bit copy that mpdecimate compared
// (dedupe_compares_copy): the ones it dropped are deleted, and with them their logged times, so
// that files and times stay in step for the naming.
void drop_duplicate_frames(const ExtractCommandInput& input, FfmpegRunResult& run, bool cancelled,
                           ProgressQueue& queue, const std::string& filename) {
    const std::vector<long long>& written = run.shot_series.candidate_pts();
    if (written.size() != run.selected_times.size()) return;  // the naming refuses such a run
    std::vector<long long> kept;
    for (const FrameSample& frame : run.shot_series.frames()) kept.push_back(frame.pts);
    const std::optional<std::vector<bool>> keep = frames_kept_by_dedupe(written, kept, cancelled);
    if (!keep) {
        queue.queue_log(filename +
                        ": the duplicate check and the frames written do not line up, "
                        "no more stills deleted");
        return;
    }
    std::vector<double> times;
    std::vector<std::filesystem::path> held;
    for (std::size_t k = 0; k < written.size(); ++k) {
        // The run's temporary stills, numbered from 1 as seek runs number theirs.
        const std::filesystem::path still = seek_still_file(input, static_cast<long long>(k) + 1);
        std::error_code ec;
        if ((*keep)[k])
            times.push_back(run.selected_times[k]);
        else if (!remove_file(still) && std::filesystem::exists(still, ec))
            held.push_back(still);
    }
    // A still another program holds (a virus scanner) gets the retries a rename gets; one that
    // stays makes the naming refuse the run rather than name the stills after other frames.
    for (int attempt = 0; attempt < 5 && !held.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::erase_if(held, [](const std::filesystem::path& still) {
            std::error_code ec;
            return remove_file(still) || !std::filesystem::exists(still, ec);
        });
    }
    run.selected_times = std::move(times);
}

}  // namespace

std::optional<double> effective_duration(std::optional<double> duration, std::optional<double> in_sec,
                                         std::optional<double> out_sec) {
    if (!duration) return std::nullopt;
    const double start = in_sec.value_or(0.0);
    const double end = out_sec ? std::min(*out_sec, *duration) : *duration;
    return std::max(0.001, end - start);
}

ExtractedVideo extract_one_video(WorkerContext& context, VideoJob job) {
    ProgressQueue& queue = context.queue;

    // What the scene-cut command asks of FFmpeg (once per program run) is asked while FFmpeg's
    // probe runs instead of after it.
    std::future<bool> asked_ffmpeg;
    if (context.ffmpeg_path && read_extract_mode(context.settings) == ExtractMode::scene_cut) {
        asked_ffmpeg =
            std::async(std::launch::async, [path = *context.ffmpeg_path, start = context.start_process] {
                return ffmpeg_showinfo_can_skip_checksum(path, start);
            });
    }
    job.probes = context.probe_ahead ? context.probe_ahead->take(context, job.video_path)
                                     : probe_video(context, job.video_path);
    // The video stream's own end: a video that starts late ends before its container does.
    job.duration = video_end_time(job.probes);
    job.fps = job.probes.fps;
    job.run_duration = effective_duration(job.duration, job.in_sec, job.out_sec);
    job.filename = video_file_name(job.video_path);
    job.base_name = video_base_name(context, job.video_path);
    const double start = job.start();
    // Where the timestamps are read, the stream's end comes from them (a container's duration
    // can end before its last frame does), so the part is checked after the read.
    const std::string timing_reason = timing_read_reason(job.probes, job.video_path);

    VideoTarget target;
    target.output_format = to_lower_ascii(context.settings.text(keys::OUTPUT_FORMAT));
    target.base_name = job.base_name;
    const std::filesystem::path planned_dir =
        output_dir_path(job.video_path, target.base_name, context.settings.flag(keys::GLOBAL_OUTPUT),
                        context.settings.text(keys::GLOBAL_OUTPUT_PATH));
    if (job.record) job.record->set_output_dir(planned_dir);
    queue.post(VideoStarted{job.file_index, job.total_files, job.video_path, planned_dir});
    if (timing_reason.empty()) check_part_not_empty(job.duration, job.in_sec, job.out_sec);

    if (target.base_name != full_video_base_name(context, job.video_path))
        queue.queue_log(job.filename + ": name too long for the file system, its outputs are named \"" +
                        target.base_name + "\"");
    check_path_fits(planned_dir, target.base_name);
    auto hold = std::make_shared<TargetHold>();
    {
        std::error_code ec;
        hold->folder_was_there = std::filesystem::is_directory(planned_dir, ec);
    }
    target.output_dir = get_output_dir(context, job.video_path);
    hold->output_dir = target.output_dir;
    hold->base_name = target.base_name;
    hold->output_format = target.output_format;

    // One run at a time writes a target: a second one fails at once instead of mixing its frames
    // with the first one's. A folder where no file can be made is left to FFmpeg to fail in.
    TargetLockResult locked = try_lock_target(target.output_dir, target.base_name);
    if (locked.status == TargetLockStatus::HeldByAnother) {
        hold->folder_was_there = true;  // the other run's folder
        throw VideoFailure("another Vidrane run is writing " + utf8_from_path(target.output_dir));
    }
    hold->lock = std::move(locked.lock);
    // An earlier run that did not finish left its lock file, or temporary frames: the stills
    // there are not the whole set.
    hold->was_unfinished = (hold->lock && hold->lock->file_was_there()) ||
                           has_temp_files(target.output_dir, target.base_name, target.output_format);

    std::vector<std::filesystem::path> kept_existing;
    if (context.settings.flag(keys::BYPASS_EXISTING)) {
        const auto existing = get_existing_final_files(target.output_dir, target.output_format);
        if (!existing.empty() && hold->was_unfinished) {
            queue.queue_log(job.filename +
                            ": an earlier run did not finish in this folder, extracting again; its " +
                            std::to_string(existing.size()) + " existing still(s) are kept");
            kept_existing = existing;
        } else if (!existing.empty()) {
            const std::string count = std::to_string(existing.size());
            queue.queue_log(job.filename + ": reusing " + count + " existing extracted file(s)");
            if (context.probe_ahead) context.probe_ahead->begin_next(context);
            ExtractedVideo reused;
            reused.progress_percent = batch_share_percent(job.file_index, job.total_files);
            reused.finish = [context, job, target, existing, hold, progress = reused.progress_percent](
                                bool post_progress, bool review_outputs) mutable {
                std::vector<FinalStill> found;
                for (const auto& file : existing)
                    found.push_back(FinalStill{file, std::nullopt, std::nullopt});
                record_stills(context, job, target, std::move(found), true, false);
                if (review_outputs) make_review_outputs(context, job, target, existing, std::nullopt);
                hold->release(true);
                if (post_progress) context.queue.queue_progress(progress);
                context.queue.queue_status(job.filename + ": reused existing " +
                                           to_upper_ascii(target.output_format) + " files");
                return static_cast<int>(existing.size());
            };
            return reused;
        }
    }

    // Where time × rate does not place the frames, their timestamps are read from the packets
    // (no decoding); names take their positions from there.
    FramePlacing placing;
    placing.reason = timing_reason;
    if (!placing.reason.empty()) {
        placing.timeline = read_frame_timeline(context, job.video_path, job.probes);
        if (placing.timeline && placing.timeline->end) {
            job.duration = placing.timeline->end;
            job.run_duration = effective_duration(job.duration, job.in_sec, job.out_sec);
        }
        check_part_not_empty(job.duration, job.in_sec, job.out_sec);
    }

    // Without zscale the frames are not tone-mapped: flat, but there.
    if (hdr_transfer_of(job.probes.color) != HdrTransfer::none) {
        if (context.ffmpeg_path && ffmpeg_can_tone_map(*context.ffmpeg_path, context.start_process))
            job.tone_map_from = job.probes.color;
        else
            queue.queue_log(job.filename + ": HDR source, but this FFmpeg cannot tone-map (zscale missing)");
    }

    // Interval stills where time × rate does not hold: by position on the read timeline, or,
    // when it could not be read, the first frame at or after each step (no rate).
    std::optional<std::vector<TimelineStill>> timeline_stills;
    if (placing.timeline && job.interval)
        timeline_stills = plan_timeline_stills(*placing.timeline, start, *job.interval, job.out_sec);
    // Interval stills far apart in a long video: seeking to each decodes far less than the
    // single run, and gives the same files. Each seek goes to its frame's start: by time × rate,
    // or on the read timeline; where the timing is not known, none.
    std::vector<SeekStill> seek_stills;
    if (placing.reason.empty())
        seek_stills = choose_seek_stills(context, job.video_path, job.interval, job.duration, job.fps,
                                         job.in_sec, job.out_sec, frame_pixels(job.probes));
    else if (timeline_stills)
        seek_stills =
            choose_timeline_seek_stills(context, job.video_path, job.interval, *placing.timeline,
                                        *timeline_stills, job.in_sec, job.out_sec, frame_pixels(job.probes));
    const std::optional<double> command_fps = placing.unknown() ? std::nullopt : job.fps;

    bool every_frame_run = false;
    // Scene-cut mode with candidates written as stills: a cut with no candidate within two frames
    // of it is taken by an accurate seek, as job.interval stills are, and named by the time the
    // run logged for it. Where FFmpeg's seek is not exact (transport streams), where the seeks
    // would cost more than decoding the video once more (and a second), or where one missed its
    // frame, the nearest candidate after the cut stands in for it.
    auto fetch_missing_shot_stills = [&](const ExtractCommandInput& input, FfmpegRunResult& run) {
        if (run.selected_times.size() != run.shot_series.candidate_pts().size()) return;
        ShotStillChoice choice;
        choice.time_origin = target.time_origin;
        choice.first_number = static_cast<long long>(run.selected_times.size()) + 1;
        const std::optional<ShotStills> plan =
            plan_shot_stills(run.shot_series, job.fps, *target.shot_rule, choice);
        if (!plan) return;
        if (!plan->fetch.empty()) {
            if (!input_seek_is_exact(input.video_path) ||
                !shot_fetch_pays(plan->fetch.size(), run.shot_series.frames().size(), job.fps,
                                 frame_pixels(job.probes)))
                return;
            SeekRunOptions options;
            options.frame_pixels = frame_pixels(job.probes);
            options.landing_window = plan->landing_window;
            const SeekRunResult seek = run_seek_extraction(context, input, plan->fetch, job.filename,
                                                           job.file_index, job.total_files, options);
            if (!seek.complete) {
                for (const SeekStill& still : plan->fetch) remove_file(seek_still_file(input, still.number));
                if (!context.cancel_requested.load())
                    queue.queue_log(job.filename +
                                    ": a seek missed its frame, cuts without a candidate take the next one");
                return;
            }
            for (const SeekStill& still : plan->fetch) run.selected_times.push_back(still.step_time);
        }
        std::vector<bool> keep = plan->keep;
        keep.insert(keep.end(), plan->fetch.size(), true);
        target.shot_keep = std::move(keep);
    };
    // After Cancel in scene-cut mode with raw candidates: the stills are the shots encoded by
    // then, each named by its candidate's time.
    auto keep_shots_encoded_so_far = [](FfmpegRunResult& run, RawShotCandidates& raw) {
        std::vector<double> times;
        for (const std::size_t k : raw.stills_so_far()) {
            if (k < run.selected_times.size()) times.push_back(run.selected_times[k]);
        }
        run.selected_times = std::move(times);
    };
    // Scene-cut mode with raw candidates, once the run has ended: the whole series chooses the
    // shots' stills; the raw frames chosen and not encoded yet are encoded by further FFmpeg
    // runs (a copy of the decoded picture costs about a tenth of a JPG, so far more frames can
    // be candidates), and a cut with no candidate within its reach is taken by seeking. False
    // where the raw frames cannot stand for the stills (a picture that changes midway, an
    // encoding that failed): the run is then made again with candidates of the output format.
    auto finish_raw_shot_candidates = [&](const ExtractCommandInput& input, FfmpegRunResult& run,
                                          RawShotCandidates& raw) {
        const ShotSeriesReader& series = run.shot_series;
        const std::size_t candidates = series.candidate_pts().size();
        const std::optional<CandidatePicture> picture = series.candidate_picture();
        if (!picture || run.selected_times.size() != candidates || candidates == 0) return false;
        std::vector<bool> available(candidates, true);
        for (std::size_t k = 0; k < candidates; ++k) available[k] = raw.available(k);
        ShotStillChoice choice;
        choice.time_origin = target.time_origin;
        choice.first_number = static_cast<long long>(candidates) + 1;
        choice.available = &available;
        choice.fetch = input_seek_is_exact(input.video_path);
        std::optional<ShotStills> plan = plan_shot_stills(series, job.fps, *target.shot_rule, choice);
        if (!plan || std::none_of(plan->keep.begin(), plan->keep.end(), [](bool k) { return k; }))
            return false;
        if (!plan->fetch.empty() &&
            !shot_fetch_pays(plan->fetch.size(), series.frames().size(), job.fps, frame_pixels(job.probes)))
            plan->fetch.clear();
        // The seeks run beside the last encodings: both are short runs that leave cores idle. A
        // cut's frame is often a keyframe (encoders put one there), so each seek decodes on one
        // thread: three fetches of Full HD cuts cost 0.6 s of CPU so, 0.9 s on frame threads.
        std::optional<SeekRunResult> seek;
        std::exception_ptr seek_error;
        std::thread fetching;
        if (!plan->fetch.empty()) {
            fetching = std::thread([&] {
                try {
                    SeekRunOptions options;
                    options.frame_pixels = frame_pixels(job.probes);
                    options.landing_window = plan->landing_window;
                    options.decoding = SeekDecoding::one_thread;
                    seek = run_seek_extraction(context, input, plan->fetch, job.filename, job.file_index,
                                               job.total_files, options);
                } catch (...) {
                    seek_error = std::current_exception();
                }
            });
        }
        const bool encoded = raw.finish(plan->keep, *picture);
        if (fetching.joinable()) fetching.join();
        if (seek_error) std::rethrow_exception(seek_error);
        if (context.cancel_requested.load()) {
            keep_shots_encoded_so_far(run, raw);
            return true;
        }
        if (!encoded) return false;
        // The stills in the folder are the kept candidates', under their own numbers, then the
        // fetched ones.
        std::vector<double> kept_times;
        for (std::size_t k = 0; k < candidates; ++k) {
            if (plan->keep[k]) kept_times.push_back(run.selected_times[k]);
        }
        run.selected_times = std::move(kept_times);
        if (seek && seek->complete) {
            for (const SeekStill& still : plan->fetch) run.selected_times.push_back(still.step_time);
        } else if (seek) {
            for (const SeekStill& still : plan->fetch) remove_file(seek_still_file(input, still.number));
            queue.queue_log(job.filename + ": a seek missed its frame, " +
                            std::to_string(plan->fetch.size()) + " shot(s) without a still");
        }
        target.shot_keep = std::vector<bool>(run.selected_times.size(), true);
        return true;
    };
    bool raw_shot_candidates = true;
    // Runs one attempt with the settings as they are now; the builder reads them anew each time.
    // Every mode's command logs the time of each frame it writes, and those times name the stills.
    std::function<FfmpegRunResult(bool)> run_attempt;
    run_attempt = [&](bool use_gpu) -> FfmpegRunResult {
        if (!seek_stills.empty() && read_extract_mode(context.settings) == ExtractMode::interval) {
            const ExtractCommandInput input = read_extract_command_input(context, job, use_gpu, job.fps);
            target.output_dir = input.output_dir;
            target.output_format = input.output_format;
            target.base_name = input.base_name;
            target.run_token = input.run_token;
            clear_left_over_frames(context, target, job.filename);
            SeekRunOptions options;
            options.video_duration = job.duration;
            options.frame_pixels = frame_pixels(job.probes);
            SeekRunResult seek = run_seek_extraction(context, input, seek_stills, job.filename,
                                                     job.file_index, job.total_files, options);
            if (seek.complete || context.cancel_requested.load()) {
                every_frame_run = false;
                // Each still is named by the step it stands for, as the single run names it. On a
                // read timeline the names come from the frames' starts, placed as the single
                // run's are.
                target.time_origin = start;
                target.interval_grid.reset();
                target.timeline_stills.reset();
                if (seek_stills.front().frame_start) target.timeline_stills = timeline_stills;
                target.shot_keep.reset();
                FfmpegRunResult done;
                for (std::size_t i = 0; i < seek.written; ++i) {
                    const SeekStill& still = seek_stills[i];
                    done.selected_times.push_back(still.frame_start ? *still.frame_start - start
                                                                    : still.step_time);
                }
                return done;
            }
            // A GPU attempt that failed is retried on the CPU as always; any other failure
            // falls back to the single run, over stills of its own.
            if (use_gpu && seek.exit_status != 0) {
                FfmpegRunResult failed;
                failed.exit_status = seek.exit_status;
                failed.stderr_lines = std::move(seek.stderr_lines);
                return failed;
            }
            for (const SeekStill& still : seek_stills) remove_file(seek_still_file(input, still.number));
        }
        ExtractCommandInput input = read_extract_command_input(context, job, use_gpu, command_fps);
        // Raw candidates need the frames' colours from "showinfo", which an FFmpeg that can leave out its
        // checksums logs (FFmpeg 4.1 does neither).
        input.raw_shot_candidates = raw_shot_candidates && input.extract_mode == ExtractMode::scene_cut &&
                                    input.showinfo_without_checksum;
        target.timeline_stills.reset();
        if (timeline_stills && input.extract_mode == ExtractMode::interval) {
            std::vector<long long> positions;
            positions.reserve(timeline_stills->size());
            for (const TimelineStill& still : *timeline_stills) positions.push_back(still.position);
            input.pick_positions = std::move(positions);
            target.timeline_stills = timeline_stills;
        }
        input.reorder_delay = job.probes.reorder_delay;
        if (placing.timeline && (job.in_sec || job.out_sec) && input.extract_mode != ExtractMode::interval)
            input.timeline_part =
                timeline_part(*placing.timeline, job.in_sec, job.out_sec, job.probes.reorder_delay);
        const ExtractArgs built = build_extract_command_line(input);
        const std::vector<std::string>& args = built.args;
        target.output_dir = input.output_dir;
        target.output_format = input.output_format;
        target.base_name = input.base_name;
        target.time_origin = extraction_seek_point(input).value_or(0.0);
        target.interval_grid = interval_grid_of(input);
        target.run_token = input.run_token;
        every_frame_run = input.extract_mode == ExtractMode::every_frame;
        target.shot_rule.reset();
        if (input.extract_mode == ExtractMode::scene_cut)
            target.shot_rule = shot_rule_for(input.scene_threshold);
        target.shot_keep.reset();
        clear_left_over_frames(context, target, job.filename);
        // The script lives as long as the run: it goes when FFmpeg has ended, however it ended.
        FilterScript script;
        if (built.filter_script)
            script.write(input.output_dir / path_from_utf8(filter_script_name(input)), *built.filter_script);
        // Raw candidates are deleted or encoded while the run goes on: a long video's would
        // otherwise fill the disk.
        std::optional<RawShotCandidates> raw;
        std::function<void(const ShotSeriesReader&)> follow_shots;
        std::optional<DuplicateStillPruner> duplicates;
        if (input.raw_shot_candidates) {
            raw.emplace(context, input, job.fps, *target.shot_rule, job.filename, job.file_index,
                        job.total_files);
            follow_shots = [&raw](const ShotSeriesReader& series) { raw->follow(series); };
        } else if (dedupe_compares_copy(input)) {
            duplicates.emplace(input);
            follow_shots = [&duplicates](const ShotSeriesReader& series) { duplicates->follow(series); };
        }
        FfmpegRunResult run = run_ffmpeg_once(
            context, args, job.filename, job.run_duration, job.file_index, job.total_files,
            /*collect_selected_times=*/true, input.output_dir, ChildAllocator::Default, follow_shots);
        const bool cancelled_now = context.cancel_requested.load();
        if (dedupe_compares_copy(input) && (run.exit_status == 0 || cancelled_now))
            drop_duplicate_frames(input, run, cancelled_now, queue, job.filename);
        if (raw) {
            const bool ran = run.exit_status == 0 && !context.cancel_requested.load();
            if (ran && !finish_raw_shot_candidates(input, run, *raw)) {
                raw.reset();
                remove_temp_files(input.output_dir, input.base_name, RAW_CANDIDATE_EXTENSION);
                remove_temp_files(input.output_dir, input.base_name, input.output_format);
                if (context.cancel_requested.load()) return run;
                queue.queue_log(job.filename +
                                ": the raw candidates cannot stand for the stills, running again");
                raw_shot_candidates = false;
                return run_attempt(use_gpu);
            }
            if (!ran && context.cancel_requested.load()) keep_shots_encoded_so_far(run, *raw);
            raw.reset();
            remove_temp_files(input.output_dir, input.base_name, RAW_CANDIDATE_EXTENSION);
            return run;
        }
        if (target.shot_rule && run.exit_status == 0 && !context.cancel_requested.load())
            fetch_missing_shot_stills(input, run);
        return run;
    };

    if (asked_ffmpeg.valid()) asked_ffmpeg.wait();  // the command builder takes the answer kept
    bool gpu_attempted = false;
    bool gpu_succeeded = false;
    FfmpegRunResult result;
    // After Cancel the frames written so far are kept where they can be named; the folder stays
    // marked unfinished when any were.
    auto cancelled = [&]() {
        remove_temp_files(target.output_dir, target.base_name, RAW_CANDIDATE_EXTENSION);
        const std::size_t made = keep_cancelled_frames(
            context, job, target, times_from_start(target, start, result.selected_times));
        if (made > 0) {
            queue.queue_log(job.filename + ": cancelled, kept " + std::to_string(made) + " still(s) in " +
                            utf8_from_path(target.output_dir));
            hold->release(false);
        } else {
            hold->release_unchanged();
        }
        return ExtractedVideo{-1, {}, {}, 0.0};
    };
    try {
        const bool gpu_known_absent = context.gpu_state && context.gpu_state->no_cuda_device.load();
        // When the next video starts while this one is finished, its job.probes may as well run now.
        if (context.probe_ahead && context.overlap_videos) context.probe_ahead->begin_next(context);
        if (context.settings.flag(keys::USE_GPU) && !gpu_known_absent) {
            gpu_attempted = true;
            const std::string starting = job.filename + ": starting with GPU decode";
            queue.queue_logged_status(starting, starting);
            result = run_attempt(true);
            if (context.cancel_requested.load()) return cancelled();
            if (result.exit_status == 0) {
                gpu_succeeded = true;
            } else {
                // Frames the GPU attempt wrote are removed before the CPU run starts.
                const std::string retrying = job.filename + ": GPU failed, retrying on CPU";
                queue.queue_logged_status(retrying, retrying);
                if (context.gpu_state && says_no_cuda_device(result.stderr_lines) &&
                    !context.gpu_state->no_cuda_device.exchange(true)) {
                    queue.queue_log(NO_CUDA_DEVICE_LOG);
                }
            }
        }

        if (!gpu_succeeded) {
            result = run_attempt(false);
            if (context.cancel_requested.load()) return cancelled();
            if (result.exit_status != 0) {
                throw VideoFailure(ffmpeg_failure_text(job.filename, gpu_attempted, result.stderr_lines));
            }
        }
    } catch (...) {
        // A failed run's frames are no stills; they would only be removed by the next run.
        remove_temp_files(target.output_dir, target.base_name, target.output_format);
        remove_temp_files(target.output_dir, target.base_name, RAW_CANDIDATE_EXTENSION);
        hold->release_unchanged();
        throw;
    }

    // FFmpeg exits with 0 on a cut-off or damaged file: the stills it made stay, with a warning.
    std::vector<std::string> warnings;
    for (const std::string& warning : extraction_warnings(
             result.input_signs, job.run_duration,
             read_extract_mode(context.settings) == ExtractMode::interval ? job.interval : std::nullopt))
        warnings.push_back(job.filename + ": warning: " + warning);

    // Finalizing starts by waiting for the frames to settle: time enough to probe the next video.
    if (context.probe_ahead) context.probe_ahead->begin_next(context);
    ExtractedVideo extracted;
    extracted.progress_percent = batch_share_percent(job.file_index, job.total_files);
    // The frames as they settled; filled by `settle`, or by `finish` when nothing settled them.
    auto settled = std::make_shared<std::optional<std::vector<std::filesystem::path>>>();
    extracted.settle = [settled, target] {
        try {
            *settled = wait_for_temp_files_stable(target.output_dir, target.base_name, target.output_format,
                                                  4.0, 0.25, target.run_token);
        } catch (...) {
            *settled = std::vector<std::filesystem::path>{};  // no frames to finalize
        }
    };
    // Everything the finishing needs is copied in: it may run on another thread while the batch
    // goes on to the next video.
    std::vector<double> still_times;
    std::optional<std::vector<std::optional<long long>>> frame_numbers;
    if (!placing.reason.empty()) {
        PlacedStills placed = place_on_timeline(context, target, placing, start, job.in_sec.has_value(),
                                                result.selected_times, job.filename);
        still_times = std::move(placed.times);
        frame_numbers = std::move(placed.numbers);
    } else {
        still_times = times_from_start(target, start, result.selected_times);
    }
    std::optional<FrameTimeline> timeline = std::move(placing.timeline);
    const std::size_t logged_frames = result.selected_times.size();
    extracted.finish = [context, job, target, gpu_succeeded, still_times = std::move(still_times),
                        frame_numbers = std::move(frame_numbers), timeline = std::move(timeline),
                        every_frame_run, logged_frames, settled, settle = extracted.settle,
                        progress = extracted.progress_percent, warnings = std::move(warnings), hold,
                        kept_existing, shot_series = std::move(result.shot_series)](
                           bool post_progress, bool review_outputs) mutable {
        context.probe_ahead = nullptr;  // the batch's own, used by the batch alone
        if (!*settled) settle();
        // Every-frame stills are named by the logged frames in order: with a frame more or less
        // on either side, each name after it would point at another frame.
        if (every_frame_run && (*settled)->size() != logged_frames) {
            throw VideoFailure("FFmpeg wrote " + std::to_string((*settled)->size()) +
                               " frame file(s) but logged " + std::to_string(logged_frames) +
                               " frame(s), so the files cannot be named after their frames");
        }
        if (target.shot_keep)
            drop_unkept_candidates(**settled, still_times, *target.shot_keep,
                                   frame_numbers ? &*frame_numbers : nullptr);
        else if (target.shot_rule)
            drop_unkept_candidates(**settled, still_times, shot_series, job.fps, *target.shot_rule,
                                   frame_numbers ? &*frame_numbers : nullptr);
        const RunFrames run{target.output_dir, target.output_format, &still_times,
                            frame_numbers ? &*frame_numbers : nullptr};
        std::vector<FinalStill> stills = finalize_temp_stills(context, job, run, **settled);
        if (!kept_existing.empty()) {
            // The stills of the unfinished run that this run's frames did not replace belong to
            // the set as reused stills do, known by name only.
            for (const auto& file : kept_existing) {
                std::error_code ec;
                const bool listed =
                    std::any_of(stills.begin(), stills.end(),
                                [&file](const FinalStill& still) { return still.path == file; });
                if (!listed && std::filesystem::is_regular_file(file, ec))
                    stills.push_back(FinalStill{file, std::nullopt, std::nullopt});
            }
            std::sort(stills.begin(), stills.end(), [](const FinalStill& a, const FinalStill& b) {
                return name_order_less(utf8_from_path(a.path.filename()), utf8_from_path(b.path.filename()));
            });
        }
        std::vector<std::filesystem::path> final_files;
        final_files.reserve(stills.size());
        for (const auto& still : stills) final_files.push_back(still.path);
        // The stills come in name order, the run's times in the order the frames were written
        // (in scene-cut mode the fetched ones last): the contact sheet gets each still's own time.
        std::vector<double> sheet_times;
        if (std::all_of(stills.begin(), stills.end(),
                        [](const FinalStill& still) { return still.time_seconds; })) {
            for (const auto& still : stills) sheet_times.push_back(*still.time_seconds - job.start());
        } else {
            sheet_times = still_times;
        }
        record_stills(context, job, target, std::move(stills), false, gpu_succeeded,
                      timeline ? &*timeline : nullptr);
        for (const std::string& warning : warnings) {
            context.queue.queue_log(warning);
            if (job.record) job.record->add_warning(warning);
        }
        if (review_outputs) make_review_outputs(context, job, target, final_files, sheet_times);
        // Frames that could not be renamed stay, and so does the sign that the folder is
        // unfinished.
        hold->release(wait_for_temp_files_stable(target.output_dir, target.base_name, target.output_format,
                                                 0.0, 0.0, target.run_token)
                          .empty());
        if (post_progress) context.queue.queue_progress(progress);
        const std::string saved = "saved " + std::to_string(final_files.size()) + " " +
                                  to_upper_ascii(target.output_format) + " file(s)";
        context.queue.queue_status(job.filename + (gpu_succeeded ? ": done with GPU, " : ": done on CPU, ") +
                                   saved);
        return static_cast<int>(final_files.size());
    };
    return extracted;
}

}  // namespace vidrane
