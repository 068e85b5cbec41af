/*
 * Gathers one video's results under a single mutex that every method holds for its whole body, so
 * threads may add and read at once.
 */
#include "extract/video_record.h"

#include <utility>

namespace vidrane {

void VideoRecord::set_output_dir(const std::filesystem::path& output_dir) {
    std::lock_guard lock(mutex_);
    finished_.output_dir = output_dir;
}

// Also overwrites the folder from an earlier set_output_dir(), so both output_dir values change
// together under one lock.
void VideoRecord::set_stills(const VideoStills& stills) {
    std::lock_guard lock(mutex_);
    finished_.output_dir = stills.output_dir;
    finished_.stills = stills;
}

void VideoRecord::add_output(ReviewOutputKind kind, const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    finished_.outputs.push_back(WrittenOutput{kind, file});
}

void VideoRecord::add_failed_output(ReviewOutputKind kind, std::string line) {
    std::lock_guard lock(mutex_);
    finished_.failed_outputs.push_back(OutputFailure{kind, std::move(line)});
}

void VideoRecord::add_warning(std::string line) {
    std::lock_guard lock(mutex_);
    finished_.warnings.push_back(std::move(line));
}

std::vector<OutputFailure> VideoRecord::failed_outputs() const {
    std::lock_guard lock(mutex_);
    return finished_.failed_outputs;
}

// The copy is made before the lock is released; later additions do not show in it.
VideoFinished VideoRecord::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace vidrane
