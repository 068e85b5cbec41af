#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/batch_events.h"

namespace vidrane {

struct WorkerContext;

// What a batch learns of one video while it runs, from whichever of the batch's threads makes
// its stills and outputs; its end becomes the video's VideoFinished.
class VideoRecord {
public:
    void set_output_dir(const std::filesystem::path& output_dir);
    void set_stills(const VideoStills& stills);
    void add_output(ReviewOutputKind kind, const std::filesystem::path& file);
    void add_failed_output(ReviewOutputKind kind, std::string line);
    void add_warning(std::string line);

    std::vector<OutputFailure> failed_outputs() const;
    // Everything but the video's index, path, status and message.
    VideoFinished finished() const;

private:
    mutable std::mutex mutex_;
    VideoFinished finished_;
};

// An output made on the worker from a video's named stills, beside the review outputs (the
// command line's scene list). It notes what it wrote or failed to write in the video's record
// (none outside a batch) and never throws.
class StillsOutput {
public:
    virtual ~StillsOutput() = default;
    virtual void make(WorkerContext& context, const std::string& filename, const VideoStills& stills,
                      VideoRecord* record) = 0;
};

}  // namespace vidrane
