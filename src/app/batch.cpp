#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/batch_names.h"
#include "app/engine.h"
#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/file_ops.h"
#include "extract/gpu_absence.h"
#include "extract/output_names.h"
#include "extract/pipeline.h"
#include "extract/probe_ahead.h"
#include "extract/video_record.h"

namespace vidrane {

namespace {

std::string file_name_of(const std::string& path_text) {
    return utf8_from_path(path_from_utf8(path_text).filename());
}

std::string done_summary(long long total_saved, const std::string& format_word, std::size_t total_files,
                         const std::vector<std::string>& failures) {
    std::string summary = "Done. Saved " + std::to_string(total_saved) + " " + format_word +
                          " file(s) from " + std::to_string(total_files) + " video(s).";
    if (!failures.empty()) {
        summary += "\n\nFailures:";
        for (const auto& failure : failures) summary += "\n" + failure;
    }
    return summary;
}

// The batch's entry after `position`, if any.
std::optional<std::string> next_path(const std::vector<VideoList::Entry>& entries, int position) {
    const std::size_t next = static_cast<std::size_t>(position) + 1;
    if (next < entries.size()) return entries[next].path;
    return std::nullopt;
}

std::string own_base_name(const std::string& video_path) {
    return sanitize_folder_name(file_stem_text(file_name_of(video_path)));
}

// The base name the video writes under in this batch: its own, unless another video of the
// batch already writes under it in the same folder (clip.mp4 and clip.mov side by side, or
// a/clip.mp4 and b/clip.mp4 into one global folder).
std::string claim_base_name(const WorkerContext& context, BatchNames& names, const std::string& video_path) {
    // The review outputs go beside the video; the stills too, unless into the global folder.
    std::vector<std::string> places{place_key(utf8_from_path(path_from_utf8(video_path).parent_path()))};
    if (context.settings.flag(keys::GLOBAL_OUTPUT))
        places.push_back(
            place_key(std::string(trim_whitespace(context.settings.text(keys::GLOBAL_OUTPUT_PATH)))));
    return names.claim(own_base_name(video_path), places);
}

// A video once the batch went past its FFmpeg run: what the run left, or why there is nothing.
struct PassedVideo {
    int file_index = 0;
    std::string video_path;
    std::optional<ExtractedVideo> extracted;  // none: failed, or the same file as an earlier video
    std::optional<std::string> failure_message;
    std::shared_ptr<VideoRecord> record;  // what it made, its requested outputs that were not written
};

struct VideoOutcome {
    int saved = 0;
    std::optional<std::string> failure;        // the line of the failure list
    std::vector<std::string> output_failures;  // lines of the failure list, after `failure`
};

void post_video_finished(WorkerContext& context, const PassedVideo& video, VideoStatus status,
                         std::string message = {}) {
    VideoFinished finished = video.record->finished();
    finished.file_index = video.file_index;
    finished.video_path = video.video_path;
    finished.status = status;
    finished.message = std::move(message);
    context.queue.post(std::move(finished));
}

// The rest of a video after its FFmpeg, in batch order, ending with its VideoFinished: its
// finishing, its failure. A video whose FFmpeg ended before Cancel is still renamed, so no
// finished extraction is lost; one whose turn comes after Cancel gets no contact sheet or
// review video, so the batch ends soon.
VideoOutcome complete_video(WorkerContext& context, PassedVideo& video, bool overlapped) {
    VideoOutcome outcome;
    std::optional<std::string> failure = video.failure_message;
    if (!failure && video.extracted) {
        const ExtractedVideo& extracted = *video.extracted;
        if (!extracted.finish) {
            post_video_finished(context, video, VideoStatus::cancelled);
            return outcome;
        }
        try {
            const bool review_outputs = !overlapped || !context.cancel_requested.load();
            outcome.saved = extracted.finish(!overlapped, review_outputs);
            // Requested outputs that were not written are failures of the batch as well: the
            // video's stills stay and count, but the summary lists what is missing.
            for (OutputFailure& failed : video.record->failed_outputs())
                outcome.output_failures.push_back(std::move(failed.line));
            const VideoFinished made = video.record->finished();
            post_video_finished(context, video,
                                made.stills && made.stills->reused ? VideoStatus::reused : VideoStatus::done);
            return outcome;
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "Unknown error";
        }
    }
    if (failure) {
        std::string line = file_name_of(video.video_path) + ": " + *failure;
        context.queue.queue_log(line);
        post_video_finished(context, video, VideoStatus::failed, *failure);
        outcome.failure = std::move(line);
    } else if (!video.extracted) {
        // The same file as an earlier video of the batch: its stills are that video's.
        post_video_finished(context, video, VideoStatus::skipped);
    }
    return outcome;
}

// Videos whose FFmpeg has ended, each on a thread of its own: its frames settle at once, beside
// the videos before and after it (the wait only looks at its own frames); the rest, from the
// renaming to the status line, runs for one video at a time in batch order, each after the one
// before has finished.
class FinishingChain {
public:
    FinishingChain() = default;
    FinishingChain(const FinishingChain&) = delete;
    FinishingChain& operator=(const FinishingChain&) = delete;
    ~FinishingChain() {
        while (!jobs_.empty()) take_oldest();
    }

    std::size_t size() const { return jobs_.size(); }

    void add(WorkerContext context, PassedVideo video) {
        std::shared_future<void> before;
        if (!jobs_.empty()) before = jobs_.back()->done;
        auto job = std::make_unique<Job>();
        std::promise<void> done;
        job->done = done.get_future().share();
        job->thread = std::thread([job = job.get(), context = std::move(context), video = std::move(video),
                                   before, done = std::move(done)]() mutable {
            try {
                if (video.extracted && video.extracted->settle) video.extracted->settle();
                if (before.valid()) before.wait();
                job->outcome = complete_video(context, video, true);
            } catch (...) {
                // complete_video reports its own failures; nothing may leave the thread.
            }
            done.set_value();
        });
        jobs_.push_back(std::move(job));
    }

    // Waits for the oldest video; its outcome.
    VideoOutcome take_oldest() {
        std::unique_ptr<Job> job = std::move(jobs_.front());
        jobs_.pop_front();
        job->thread.join();
        return job->outcome;
    }

private:
    struct Job {
        std::thread thread;
        std::shared_future<void> done;
        VideoOutcome outcome;
    };
    std::deque<std::unique_ptr<Job>> jobs_;
};

// Videos past their FFmpeg but not finished yet: enough that the settle waits (half a second
// at least) of short videos overlap, few enough that Cancel leaves little to rename.
constexpr std::size_t MAX_FINISHING_VIDEOS = 5;

void run_batch(WorkerContext& batch_context, const VideoList& video_files, const BatchArguments& arguments,
               std::atomic<int>* failed_videos) {
    WorkerContext context = batch_context;
    ProbeAhead probe_ahead;  // after `context`: its probes use the context until they end
    context.probe_ahead = &probe_ahead;
    BatchGpuState gpu_state;
    if (context.remember_gpu_absence) context.gpu_state = &gpu_state;
    ProgressQueue& queue = context.queue;
    // The list stays editable while the batch runs, for the next batch: this one runs on the
    // entries present now, whatever is added, removed or cleared meanwhile, so its summary
    // counts exactly the videos it went through.
    const std::vector<VideoList::Entry> entries = video_files.entries();
    const int total_files = static_cast<int>(entries.size());
    long long total_saved = 0;
    std::vector<std::string> failures;
    const std::string format_word = to_upper_ascii(context.settings.text(keys::OUTPUT_FORMAT));
    std::vector<std::string> own_base_names;
    for (const auto& entry : entries) own_base_names.push_back(own_base_name(entry.path));
    BatchNames names(own_base_names);
    std::unordered_map<std::string, int> processed_files;  // file identity to position from 1

    // Outcomes are counted in batch order, so the failure list keeps it.
    auto count_outcome = [&](const VideoOutcome& outcome) {
        if (outcome.saved > 0) total_saved += outcome.saved;
        if (outcome.failure) {
            failures.push_back(*outcome.failure);
            if (failed_videos) failed_videos->fetch_add(1);
        }
        failures.insert(failures.end(), outcome.output_failures.begin(), outcome.output_failures.end());
    };
    FinishingChain finishing;

    for (int position = 0; position < total_files; ++position) {
        if (context.cancel_requested.load()) break;
        const VideoList::Entry& entry = entries[static_cast<std::size_t>(position)];

        probe_ahead.set_next(next_path(entries, position));
        PassedVideo video{position + 1, entry.path, std::nullopt, std::nullopt,
                          std::make_shared<VideoRecord>()};
        try {
            // The same file listed twice (by another path, or through a link) is processed once.
            bool same_file = false;
            if (const auto identity = file_identity(path_from_utf8(entry.path))) {
                const auto [first, added] = processed_files.try_emplace(*identity, position + 1);
                if (!added) {
                    same_file = true;
                    queue.queue_log(file_name_of(entry.path) + ": same file as video " +
                                    std::to_string(first->second) + " of this batch, skipped");
                    queue.queue_progress(static_cast<double>(position + 1) / total_files * 100.0);
                }
            }
            if (!same_file) {
                const std::string base_name = claim_base_name(context, names, entry.path);
                context.batch_base_name.reset();
                if (base_name != own_base_name(entry.path)) {
                    queue.queue_log(file_name_of(entry.path) + ": another video of this batch writes as \"" +
                                    own_base_name(entry.path) + "\", this one writes as \"" + base_name +
                                    "\"");
                    context.batch_base_name = BatchBaseName{entry.path, base_name};
                }
                VideoJob job;
                job.video_path = entry.path;
                job.interval = arguments.interval;
                job.jpg_quality_percent = arguments.jpg_quality;
                job.in_sec = arguments.in_sec;
                job.out_sec = arguments.out_sec;
                job.file_index = position + 1;
                job.total_files = total_files;
                job.record = video.record;
                video.extracted = extract_one_video(context, std::move(job));
            }
        } catch (const std::exception& error) {
            // VideoFailure, ProcessStartError, filesystem_error and the rest fail only this video.
            video.failure_message = error.what();
        } catch (...) {
            video.failure_message = "Unknown error";
        }

        if (!context.overlap_videos) {
            count_outcome(complete_video(context, video, false));
            continue;
        }
        // Its progress is posted now: the next video's FFmpeg posts more from here on.
        if (video.extracted && video.extracted->finish)
            queue.queue_progress(video.extracted->progress_percent);
        finishing.add(context, std::move(video));
        while (finishing.size() >= MAX_FINISHING_VIDEOS) count_outcome(finishing.take_oldest());
    }
    while (finishing.size() > 0) count_outcome(finishing.take_oldest());

    if (context.cancel_requested.load()) {
        queue.post(BatchFinished{BatchOutcome::cancelled, "Cancelled. Saved " + std::to_string(total_saved) +
                                                              " " + format_word +
                                                              " file(s) before stopping."});
    } else {
        queue.post(BatchFinished{
            BatchOutcome::finished,
            done_summary(total_saved, format_word, static_cast<std::size_t>(total_files), failures)});
    }
}

void report_batch_error(ProgressQueue& queue, const std::string& message) {
    try {
        queue.post(BatchFinished{BatchOutcome::error, message});
    } catch (...) {
        // Nothing left to report with; "finish" still follows.
    }
}

}  // namespace

void process_batch(WorkerContext& context, const VideoList& video_files, const BatchArguments& arguments,
                   std::atomic<int>* failed_videos) {
    if (failed_videos) failed_videos->store(0);
    try {
        run_batch(context, video_files, arguments, failed_videos);
    } catch (const std::exception& error) {
        report_batch_error(context.queue, error.what());
    } catch (...) {
        report_batch_error(context.queue, "Unknown error");
    }
    // The window unlocks its controls on this, so it comes last whatever happened above.
    context.queue.queue_finish();
}

}  // namespace vidrane
