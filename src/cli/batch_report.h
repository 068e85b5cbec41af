#pragma once

// What a batch made, video by video, read from the worker's events for --report, and the scene
// lists written as scene-cut videos finish.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/passed_over.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/video_record.h"

namespace vidrane::cli {

// Replaces `file` with `content` in one rename, so a reader never sees half a file.
bool write_file_atomically(const std::filesystem::path& file, const std::string& content, std::string& error);

// A produced file by its full path; the video itself keeps the path it was given as.
std::string full_path_text(const std::filesystem::path& file);

class BatchReport {
public:
    struct Video {
        std::string path;
        std::string status = "skipped";  // done, reused, failed, cancelled, skipped
        std::string message;             // a failure's text
        std::optional<std::filesystem::path> output_dir;
        std::optional<bool> gpu;
        std::vector<FinalStill> stills;
        std::optional<std::filesystem::path> contact_sheet, contact_sheet_pdf, review_video, scene_list;
        std::vector<OutputFailure> failed_outputs;  // requested outputs that were not written
        std::vector<std::string> warnings;
    };

    BatchReport(const Settings& settings, const std::vector<std::string>& batch_paths);

    // Reads the events that tell of a video; the others pass by.
    void take(const BatchEvent& event);

    // Requested outputs of the batch that were not written.
    int failed_outputs() const;

    std::vector<Video> videos() const;

    // The whole report. `outcome` is "finished", "cancelled" or "error".
    nlohmann::ordered_json to_json(const std::string& program, const std::string& outcome,
                                   const std::string& summary, int exit_status,
                                   const std::vector<PassedOver>& passed_over) const;

private:
    Video* video_at(int file_index);

    const Settings& settings_;
    mutable std::mutex mutex_;
    std::vector<Video> videos_;
    int failed_outputs_ = 0;
};

// The scene list of each scene-cut video, written on the worker as its stills are named, and
// reported as its other outputs are.
class SceneListOutput final : public StillsOutput {
public:
    void make(WorkerContext& context, const std::string& filename, const VideoStills& stills,
              VideoRecord* record) override;
};

}  // namespace vidrane::cli
