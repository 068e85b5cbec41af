#include "extract/probe_ahead.h"

#include <system_error>
#include <utility>

#include "common/path_text.h"
#include "extract/probe.h"

namespace vidrane {

ProbeAhead::~ProbeAhead() { end_running(); }

void ProbeAhead::end_running() {
    if (!running_.valid()) return;
    stop_.store(true);
    running_.wait();
    running_ = {};
    running_path_.reset();
    running_stamp_.reset();
    stop_.store(false);
}

void ProbeAhead::set_next(std::optional<std::string> video_path) { next_path_ = std::move(video_path); }

void ProbeAhead::begin_next(const WorkerContext& context) {
    if (!next_path_ || (running_path_ && *running_path_ == *next_path_)) return;
    // A file that cannot be looked at now is probed in its turn, when its answers count.
    const std::optional<FileStamp> stamp = stamp_of(*next_path_);
    if (!stamp) return;
    end_running();
    running_path_ = next_path_;
    running_stamp_ = stamp;
    // The copy keeps the path alive for the thread; the context outlives this object.
    running_ = std::async(std::launch::async, [this, &context, path = *next_path_] {
        return probe_video(context, path, &stop_);
    });
}

ProbeAnswers ProbeAhead::take(const WorkerContext& context, const std::string& video_path) {
    if (running_.valid()) {
        // Answers for another video are not waited for.
        if (!running_path_ || *running_path_ != video_path) {
            end_running();
            return probe_video(context, video_path);
        }
        ProbeAnswers answers = running_.get();
        const std::optional<FileStamp> stamp_then = running_stamp_;
        running_path_.reset();
        running_stamp_.reset();
        if (stamp_then && stamp_of(video_path) == stamp_then) return answers;
    }
    return probe_video(context, video_path);
}

std::optional<ProbeAhead::FileStamp> ProbeAhead::stamp_of(const std::string& video_path) {
    const std::filesystem::path path = path_from_utf8(video_path);
    std::error_code ec;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return stamp;
}

}  // namespace vidrane
