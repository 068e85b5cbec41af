#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/progress_queue.h"
#include "app/settings.h"
#include "app/start_checks.h"
#include "app/video_list.h"
#include "extract/worker_context.h"

namespace vidrane {

// The window-free half of the application object: settings model, video list, progress
// channel, cancel flag, current FFmpeg process and tool paths. The window (VidraneApp) and the
// command line both drive a batch through it.
class VidraneEngine {
public:
    // Locates FFmpeg and FFprobe once (find_ffmpeg/find_ffprobe); tests can pass their own.
    VidraneEngine();
    VidraneEngine(std::optional<std::filesystem::path> ffmpeg_path,
                  std::optional<std::filesystem::path> ffprobe_path);

    Settings settings;
    VideoList video_files;
    ProgressQueue progress_queue;
    std::atomic<bool> cancel_requested{false};
    CurrentProcess current_process;
    // Videos that failed in the last batch; its worker sets this before it posts "finish".
    std::atomic<int> failed_videos{0};

    const std::optional<std::filesystem::path>& ffmpeg_path() const { return ffmpeg_path_; }
    const std::optional<std::filesystem::path>& ffprobe_path() const { return ffprobe_path_; }

    void set_review_outputs(ReviewOutputs* review) { review_ = review; }
    // The command line's view of what each video made; the window sets none.
    void set_batch_observer(BatchObserver* observer) { observer_ = observer; }
    WorkerContext context();

    // Start's checks against the current settings and list (nothing changes).
    StartCheckResult check_start();

    // After the checks passed and the settings were saved: clears the cancel flag, posts
    // "Batch started with {count} video(s)." and starts one detached worker thread running
    // process_batch. Returns at once. The worker is detached and uses this engine to its end, so
    // the owner keeps the engine alive until the process ends (the window does; the command line
    // waits for "finish").
    void launch_batch(const BatchArguments& arguments);

    // Sets the cancel flag, then terminates the running extraction if any.
    void cancel();

    // On "finish": forgets the extraction process.
    void finish();

private:
    std::optional<std::filesystem::path> ffmpeg_path_;
    std::optional<std::filesystem::path> ffprobe_path_;
    ReviewOutputs* review_ = nullptr;
    BatchObserver* observer_ = nullptr;
};

// The worker's body: walks the entries present at its start (an entry removed before the
// worker reaches it is skipped), sums the stills, collects failures, posts the summary, its
// box and always "finish" last. `failed_videos`, when given, receives the number of failures.
void process_batch(WorkerContext& context, const VideoList& video_files, const BatchArguments& arguments,
                   std::atomic<int>* failed_videos = nullptr);

}  // namespace vidrane
