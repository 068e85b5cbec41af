#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "extract/probe.h"
#include "extract/worker_context.h"

namespace vidrane {

// Probes the next video of a batch while the current one is being finished (its frames settle
// for at least half a second, an idle stretch), so the next video starts without waiting for
// FFprobe. Answers are used only for the same path and an unchanged file (size and
// modification time as they were when the probes began); otherwise the video is probed anew.
class ProbeAhead {
public:
    ProbeAhead() = default;
    ProbeAhead(const ProbeAhead&) = delete;
    ProbeAhead& operator=(const ProbeAhead&) = delete;
    ~ProbeAhead();  // ends probes still running: a batch that stops does not wait for them

    // The video that comes after the one about to run, or none.
    void set_next(std::optional<std::string> video_path);

    // Starts probing the video given to set_next, if any and not started yet.
    void begin_next(const WorkerContext& context);

    // The answers for video_path: ready ones when they fit, else a probe now.
    ProbeAnswers take(const WorkerContext& context, const std::string& video_path);

private:
    struct FileStamp {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> stamp_of(const std::string& video_path);

    std::optional<std::string> next_path_;
    std::optional<std::string> running_path_;
    std::optional<FileStamp> running_stamp_;
    std::future<ProbeAnswers> running_;
    std::atomic<bool> stop_{false};

    void end_running();
};

}  // namespace vidrane
