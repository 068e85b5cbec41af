#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/batch_names.h"
#include "app/engine.h"
#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/batch_observer.h"
#include "extract/file_ops.h"
#include "extract/gpu_absence.h"
#include "extract/output_names.h"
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
    if (context.settings.flag(keys::GLOBAL_OUTPUT))
        places.push_back(
            place_key(std::string(trim_whitespace(context.settings.text(keys::GLOBAL_OUTPUT_PATH)))));
    return names.claim(own_base_name(video_path), places);
}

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
    const std::string format_word = to_upper_ascii(context.settings.text(keys::OUTPUT_FORMAT));
    std::vector<std::string> own_base_names;
    for (const auto& entry : entries) own_base_names.push_back(own_base_name(entry.path));
    BatchNames names(own_base_names);
    std::unordered_map<std::string, int> processed_files;  // file identity to position from 1

    for (int position = 0; position < total_files; ++position) {
        if (context.cancel_requested.load()) break;
        const VideoList::Entry& entry = entries[static_cast<std::size_t>(position)];
        if (!video_files.contains_id(entry.id)) continue;

        probe_ahead.set_next(next_listed_path(video_files, entries, position));
        std::string failure_message;
        if (context.observer) context.observer->video_started(position + 1, entry.path);
        try {
            // The same file listed twice (by another path, or through a link) is processed once.
            if (const auto identity = file_identity(path_from_utf8(entry.path))) {
                const auto [first, added] = processed_files.try_emplace(*identity, position + 1);
                if (!added) {
                    queue.queue_log(file_name_of(entry.path) + ": same file as video " +
                                    std::to_string(first->second) + " of this batch, skipped");
                    queue.queue_progress(static_cast<double>(position + 1) / total_files * 100.0);
                    continue;
                }
            }
            const std::string base_name = claim_base_name(context, names, entry.path);
            context.batch_base_name.reset();
            if (base_name != own_base_name(entry.path)) {
                queue.queue_log(file_name_of(entry.path) + ": another video of this batch writes as \"" +
                                own_base_name(entry.path) + "\", this one writes as \"" + base_name + "\"");
                context.batch_base_name = BatchBaseName{entry.path, base_name};
            }
            const int saved = run_one_video(context, entry.path, arguments.interval, arguments.jpg_quality,
                                            arguments.in_sec, arguments.out_sec, position + 1, total_files);
            if (saved > 0) total_saved += saved;
            if (context.observer) {
                if (saved < 0) {
                    context.observer->video_cancelled();
                } else {
                    context.observer->video_done();
                }
            }
            continue;
        } catch (const std::exception& error) {
            // VideoFailure, ProcessStartError, filesystem_error and the rest fail only this video.
            failure_message = error.what();
        } catch (...) {
            failure_message = "Unknown error";
        }
        std::string failure = file_name_of(entry.path) + ": " + failure_message;
        queue.queue_log(failure);
        if (context.observer) context.observer->video_failed(failure_message);
        failures.push_back(std::move(failure));
        if (failed_videos) failed_videos->store(static_cast<int>(failures.size()));
    }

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
