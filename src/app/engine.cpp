/*
 * Runs one batch at a time on a worker thread and lets the owner cancel it or wait for it.
 * launch_batch() starts the thread, which builds its WorkerContext from the engine's members and
 * hands it to process_batch(). Progress comes back through progress_queue, while cancel_requested
 * and current_process carry a stop the other way.
 */
#include "app/engine.h"

#include <thread>
#include <utility>

#include "process/tool_paths.h"

namespace vidrane {

VidraneEngine::VidraneEngine() : VidraneEngine(find_ffmpeg(), find_ffprobe()) {}

VidraneEngine::VidraneEngine(std::optional<std::filesystem::path> ffmpeg_path,
                             std::optional<std::filesystem::path> ffprobe_path)
    : ffmpeg_path_(std::move(ffmpeg_path)), ffprobe_path_(std::move(ffprobe_path)) {}

// The join happens before any member is destroyed, so the worker cannot touch a dead queue or
// list.
VidraneEngine::~VidraneEngine() { stop_batch(); }

WorkerContext VidraneEngine::context() {
    WorkerContext context{settings,     progress_queue, cancel_requested, current_process,
                          ffmpeg_path_, ffprobe_path_,  review_};
    context.stills_output = stills_output_;
    context.ffmpeg_lines = ffmpeg_lines_;
    context.start_process = start_process_;
    return context;
}

StartCheckResult VidraneEngine::check_start() {
    StartCheckInput input;
    input.have_ffmpeg = ffmpeg_path_.has_value();
    input.have_ffprobe = ffprobe_path_.has_value();
    input.video_count = video_files.size();
    return run_start_checks(settings, input);
}

void VidraneEngine::launch_batch(const BatchArguments& arguments) {
    // Must come before the flag is cleared, or a worker still ending could miss its cancel. It
    // also leaves worker_ empty: assigning to a joinable std::thread calls std::terminate.
    wait_for_worker();
    cancel_requested.store(false);
    progress_queue.queue_log("Batch started with " + std::to_string(video_files.size()) + " video(s).");
    // The arguments are captured by value because the caller's object may be gone while the thread
    // runs.
    worker_ = std::thread([this, arguments] {
        try {
            WorkerContext worker_context = context();
            process_batch(worker_context, video_files, arguments, &failed_videos);
        } catch (...) {
            // process_batch posts its own errors and "finish"; nothing may leave the thread.
        }
    });
}

void VidraneEngine::wait_for_worker() {
    if (worker_.joinable()) worker_.join();
}

void VidraneEngine::stop_batch() {
    if (!worker_.joinable()) return;
    cancel();
    worker_.join();
}

void VidraneEngine::cancel() {
    // The flag goes first, so an extraction that starts after the lock below ends itself.
    cancel_requested.store(true);
    current_process.terminate_if_running();
}

void VidraneEngine::finish() { current_process.clear(); }

}  // namespace vidrane
