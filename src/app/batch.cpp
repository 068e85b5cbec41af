#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/batch_names.h"
#include "app/engine.h"
#include "extract/batch_observer.h"
#include "extract/decimal_number.h"
#include "extract/file_ops.h"
#include "extract/gpu_absence.h"
#include "extract/output_names.h"
#include "extract/path_text.h"
#include "extract/pipeline.h"
#include "extract/probe_ahead.h"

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

// The first entry after `position` that is still in the list.
std::optional<std::string> next_listed_path(const VideoList& video_files,
                                            const std::vector<VideoList::Entry>& entries, int position) {
    for (std::size_t next = static_cast<std::size_t>(position) + 1; next < entries.size(); ++next) {
        if (video_files.contains_id(entries[next].id)) return entries[next].path;
    }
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
    if (context.settings.flag("global_output"))
        places.push_back(
            place_key(std::string(trim_whitespace(context.settings.text("global_output_path")))));
    return names.claim(own_base_name(video_path), places);
}

// The finishing of one video (the settle wait, the renaming, the review outputs), on a thread of
// its own while the next video's FFmpeg runs, or on the worker itself. One at a time.
class FinishingVideo {
public:
    struct Outcome {
        std::string video_path;
        int saved = 0;
        std::optional<std::string> failure;
    };

    FinishingVideo() = default;
    FinishingVideo(const FinishingVideo&) = delete;
    FinishingVideo& operator=(const FinishingVideo&) = delete;
    ~FinishingVideo() { join(); }

    void start(ExtractedVideo extracted, const std::string& video_path) {
        join();
        outcome_ = Outcome{video_path, 0, std::nullopt};
        thread_ = std::thread([this, extracted = std::move(extracted)] { finish(extracted, false); });
    }

    void run_here(const ExtractedVideo& extracted, const std::string& video_path) {
        join();
        outcome_ = Outcome{video_path, 0, std::nullopt};
        finish(extracted, true);
    }

    bool busy() const { return outcome_.has_value(); }

    // Waits for the finishing under way; its outcome, or none when there was none.
    std::optional<Outcome> join() {
        if (thread_.joinable()) thread_.join();
        return std::exchange(outcome_, std::nullopt);
    }

private:
    void finish(const ExtractedVideo& extracted, bool post_progress) {
        try {
            outcome_->saved = extracted.finish(post_progress);
        } catch (const std::exception& error) {
            outcome_->failure = error.what();
        } catch (...) {
            outcome_->failure = "Unknown error";
        }
    }

    std::thread thread_;
    std::optional<Outcome> outcome_;
};

void run_batch(WorkerContext& batch_context, const VideoList& video_files, const BatchArguments& arguments,
               std::atomic<int>* failed_videos) {
    WorkerContext context = batch_context;
    ProbeAhead probe_ahead;  // after `context`: its probes use the context until they end
    context.probe_ahead = &probe_ahead;
    BatchGpuState gpu_state;
    context.gpu_state = &gpu_state;
    ProgressQueue& queue = context.queue;
    // The list stays editable while the batch runs: the batch is the entries present now, and an
    // entry removed before its turn is passed over.
    const std::vector<VideoList::Entry> entries = video_files.entries();
    const int total_files = static_cast<int>(entries.size());
    long long total_saved = 0;
    std::vector<std::string> failures;
    const std::string format_word = to_upper_ascii(context.settings.text("output_format"));
    std::vector<std::string> own_base_names;
    for (const auto& entry : entries) own_base_names.push_back(own_base_name(entry.path));
    BatchNames names(own_base_names);
    std::unordered_map<std::string, int> processed_files;  // file identity to position from 1

    // A failure is listed (and counted) once the videos before it are done, so the list keeps
    // the batch order.
    auto fail_video = [&](const std::string& video_path, const std::string& failure_message) {
        std::string failure = file_name_of(video_path) + ": " + failure_message;
        queue.queue_log(failure);
        if (context.observer) context.observer->video_failed(failure_message);
        failures.push_back(std::move(failure));
        if (failed_videos) failed_videos->store(static_cast<int>(failures.size()));
    };
    FinishingVideo finishing;
    // Ends the finishing of the video before, if any; its observer calls are all made then.
    auto end_finishing = [&] {
        const std::optional<FinishingVideo::Outcome> outcome = finishing.join();
        if (!outcome) return;
        if (outcome->failure) {
            fail_video(outcome->video_path, *outcome->failure);
            return;
        }
        if (outcome->saved > 0) total_saved += outcome->saved;
        if (context.observer) context.observer->video_done();
    };

    for (int position = 0; position < total_files; ++position) {
        if (context.cancel_requested.load()) break;
        const VideoList::Entry& entry = entries[static_cast<std::size_t>(position)];
        if (!video_files.contains_id(entry.id)) continue;

        probe_ahead.set_next(next_listed_path(video_files, entries, position));
        // The observer hears of one video at a time: while the one before is being finished,
        // this one is announced once that is done.
        const bool announced = !finishing.busy();
        if (announced && context.observer) context.observer->video_started(position + 1, entry.path);
        std::optional<ExtractedVideo> extracted;
        std::optional<std::string> failure_message;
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
                extracted = extract_one_video(context, entry.path, arguments.interval, arguments.jpg_quality,
                                              arguments.in_sec, arguments.out_sec, position + 1, total_files);
            }
        } catch (const std::exception& error) {
            // VideoFailure, ProcessStartError, filesystem_error and the rest fail only this video.
            failure_message = error.what();
        } catch (...) {
            failure_message = "Unknown error";
        }

        end_finishing();
        if (!announced && context.observer) context.observer->video_started(position + 1, entry.path);
        if (failure_message) {
            fail_video(entry.path, *failure_message);
            continue;
        }
        if (!extracted) continue;  // the same file as an earlier video
        if (!extracted->finish) {
            if (context.observer) context.observer->video_cancelled();
            continue;
        }
        if (!context.overlap_videos) {
            finishing.run_here(*extracted, entry.path);
            end_finishing();
        } else if (context.cancel_requested.load()) {
            // Its FFmpeg ended, but Cancel came before its turn to be finished.
            if (context.observer) context.observer->video_cancelled();
        } else {
            // Its progress is posted now: the next video's FFmpeg posts more from here on.
            queue.queue_progress(extracted->progress_percent);
            finishing.start(std::move(*extracted), entry.path);
        }
    }
    end_finishing();

    if (context.cancel_requested.load()) {
        const std::string summary = "Cancelled. Saved " + std::to_string(total_saved) + " " + format_word +
                                    " file(s) before stopping.";
        queue.queue_status(summary);
        queue.queue_current_file("Batch cancelled");
        queue.queue_done_message("Cancelled", summary);
    } else {
        const std::string summary =
            done_summary(total_saved, format_word, static_cast<std::size_t>(total_files), failures);
        queue.queue_status(summary);
        queue.queue_current_file("Batch completed");
        queue.queue_done_message("Finished", summary);
    }
}

void report_batch_error(ProgressQueue& queue, const std::string& message) {
    try {
        queue.queue_status("Error: " + message);
        queue.queue_error_message("Error", message);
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
