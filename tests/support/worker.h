#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/event_messages.h"
#include "extract/extract_command.h"
#include "extract/pipeline.h"
#include "extract/video_job.h"
#include "extract/worker_context.h"

namespace vidrane::test {

// A video's job as the batch and the probe would fill it, for building its command alone.
inline VideoJob command_job(std::string video_path, std::optional<double> interval,
                            std::optional<int> jpg_quality_percent, std::optional<double> in_sec,
                            std::optional<double> out_sec, std::optional<double> fps = std::nullopt,
                            std::optional<VideoColor> tone_map_from = std::nullopt) {
    VideoJob job;
    job.video_path = std::move(video_path);
    job.interval = interval;
    job.jpg_quality_percent = jpg_quality_percent;
    job.in_sec = in_sec;
    job.out_sec = out_sec;
    job.fps = fps;
    job.tone_map_from = std::move(tone_map_from);
    return job;
}

// A video's single-run command as the pipeline builds it at the job's rate: the input read from
// the settings now (the output folder made), and its arguments.
struct BuiltCommand {
    ExtractCommandInput input;
    std::vector<std::string> args;
};
inline BuiltCommand build_command(const WorkerContext& context, const VideoJob& job, bool use_gpu) {
    BuiltCommand built{read_extract_command_input(context, job, use_gpu, job.fps), {}};
    built.args = build_extract_args(built.input);
    return built;
}

// One video as a batch runs it when videos do not overlap: its extraction, then its finishing
// with the batch progress and the review outputs. The number of final stills, or -1 when the
// batch was cancelled during an FFmpeg run; throws as extract_one_video does.
inline int run_video(WorkerContext& context, VideoJob job) {
    ExtractedVideo extracted = extract_one_video(context, std::move(job));
    return extracted.finish ? extracted.finish(true, true) : extracted.saved;
}

// A worker context over fresh settings and an empty queue, as the batch worker would see it.
struct Worker {
    Settings settings;
    ProgressQueue queue;
    std::atomic<bool> cancel_requested{false};
    CurrentProcess current_process;
    WorkerContext context{settings, queue, cancel_requested, current_process, std::nullopt, std::nullopt};

    // "action: value" for each message the window would apply for what was posted so far (taken
    // off the queue).
    std::vector<std::string> posted() {
        std::vector<std::string> lines;
        for (const auto& message : progress_messages(queue.take_all()))
            lines.push_back(std::string(action_text(message.action)) + ": " + message.text());
        return lines;
    }

    // The texts of the "log" messages posted so far (taken off the queue).
    std::vector<std::string> logged() {
        std::vector<std::string> lines;
        for (const auto& message : progress_messages(queue.take_all())) {
            if (message.action == ProgressAction::log) lines.push_back(message.text());
        }
        return lines;
    }
};

}  // namespace vidrane::test
