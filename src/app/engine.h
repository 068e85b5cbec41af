#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/start_checks.h"
#include "app/video_list.h"
#include "common/progress_queue.h"
#include "common/settings.h"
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
    // A batch still running is cancelled and its worker waited for (stop_batch), so no thread
    // outlives the engine and nothing runs on while the process tears down.
    ~VidraneEngine();
    VidraneEngine(const VidraneEngine&) = delete;
    VidraneEngine& operator=(const VidraneEngine&) = delete;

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
    // An output the worker makes from each video's stills: the command line's scene list.
    void set_stills_output(StillsOutput* output) { stills_output_ = output; }
    // Whether the worker posts FFmpeg's standard error line by line (FfmpegLine).
    void set_ffmpeg_lines(bool post) { ffmpeg_lines_ = post; }
    // How the worker starts FFmpeg and FFprobe; tests put a scripted stand-in here.
    void set_process_starter(ProcessStarter start) { start_process_ = std::move(start); }
    WorkerContext context();

    // Start's checks against the current settings and list (nothing changes).
    StartCheckResult check_start();

    // After the checks passed and the settings were saved: clears the cancel flag, posts
    // "Batch started with {count} video(s)." and starts the worker thread running
    // process_batch. Returns at once. The worker of an earlier batch, which has posted "finish"
    // by then, is joined first. Owner's thread only, like wait_for_worker and stop_batch.
    void launch_batch(const BatchArguments& arguments);

    // Blocks until the worker of the last batch has ended, without asking it to stop. Returns
    // at once when no worker was started or it was already waited for.
    void wait_for_worker();

    // Shutting down during a batch: cancel, then wait_for_worker. A contact sheet or review
    // video being written is finished first, as with Cancel.
    void stop_batch();

    // A worker was started and has not been waited for yet (it may have ended already).
    bool has_worker() const { return worker_.joinable(); }

    // Sets the cancel flag, then terminates the running extraction if any.
    void cancel();

    // On "finish": forgets the extraction process.
    void finish();

private:
    std::optional<std::filesystem::path> ffmpeg_path_;
    std::optional<std::filesystem::path> ffprobe_path_;
    ReviewOutputs* review_ = nullptr;
    std::thread worker_;
    StillsOutput* stills_output_ = nullptr;
    bool ffmpeg_lines_ = false;
    ProcessStarter start_process_ = ChildProcess::start;
};

// The worker's body: walks the entries present at its start (edits of the list made meanwhile
// are for the next batch), sums the stills, collects failures, posts the summary, its
// box and always "finish" last. `failed_videos`, when given, receives the number of failures.
void process_batch(WorkerContext& context, const VideoList& video_files, const BatchArguments& arguments,
                   std::atomic<int>* failed_videos = nullptr);

}  // namespace vidrane
