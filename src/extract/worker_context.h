#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/progress_queue.h"
#include "common/settings.h"
#include "process/child_process.h"
#include "process/current_process.h"

namespace vidrane {

struct BatchGpuState;
class ProbeAhead;
class ReviewOutputs;
class StillsOutput;

// How interval stills are taken: the program weighs seeking against the single run; tests and
// benchmarks can pin one way.
enum class SeekChoice { Automatic, Always, Never };

// The base name a batch gave one video in place of its own, because another video of the batch
// already writes under that name in the same place.
struct BatchBaseName {
    std::string video_path;
    std::string base_name;
};

// What the batch worker reaches of the application: read settings at the moment of use,
// post messages, watch the cancel flag. It never touches a widget.
struct WorkerContext {
    Settings& settings;
    ProgressQueue& queue;
    std::atomic<bool>& cancel_requested;
    CurrentProcess& current_process;
    std::optional<std::filesystem::path> ffmpeg_path;
    std::optional<std::filesystem::path> ffprobe_path;
    ReviewOutputs* review = nullptr;                 // no review outputs in a core-only build
    ProbeAhead* probe_ahead = nullptr;               // set by a batch: probes the next video early
    std::optional<BatchBaseName> batch_base_name{};  // set by a batch for the video it runs
    StillsOutput* stills_output = nullptr;           // the command line's scene list
    bool ffmpeg_lines = false;                       // FFmpeg's standard error is posted line by line
    BatchGpuState* gpu_state = nullptr;              // set by a batch: what it learnt about the GPU
    SeekChoice seek_choice = SeekChoice::Automatic;
    // A batch starts the next video's FFmpeg while the one before settles and is renamed;
    // tests and benchmarks switch it off to compare with one video after the other.
    bool overlap_videos = true;
    // A batch remembers that the machine has no CUDA device; a benchmark switches it off to
    // measure what a GPU attempt for every video would cost.
    bool remember_gpu_absence = true;
    // Every FFmpeg and FFprobe start of the worker goes through this; tests script a stand-in.
    ProcessStarter start_process = ChildProcess::start;
};

}  // namespace vidrane
