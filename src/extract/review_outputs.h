#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/batch_events.h"
#include "extract/video_record.h"
#include "extract/worker_context.h"

namespace vidrane {

struct ContactSheetRequest {
    std::string video_path;  // UTF-8 path text as held in the video list
    std::filesystem::path output_dir;
    std::string base_name;
    std::string output_format;
    std::vector<std::filesystem::path> final_files;
    std::optional<double> interval;
    double start_time = 0.0;
    std::optional<double> fps;
    std::string filename;  // video file name with extension, for messages
    std::optional<std::vector<double>> selected_times;
    VideoRecord* record = nullptr;  // where the sheet is noted; none outside a batch
};

struct ReviewVideoRequest {
    std::string video_path;
    std::string base_name;
    std::vector<std::filesystem::path> final_files;
    std::string filename;
    int file_index = 0;             // the video's place in its batch, from 1, for the share-done events
    VideoRecord* record = nullptr;  // where the video is noted; none outside a batch
};

// Notes a requested output that was not written, for the batch's failure list; the caller has
// logged `line` already.
inline void note_output_failure(VideoRecord* record, ReviewOutputKind kind, std::string line) {
    if (record) record->add_failed_output(kind, std::move(line));
}

// Notes a requested output that was written.
inline void note_output_written(VideoRecord* record, ReviewOutputKind kind,
                                const std::filesystem::path& file) {
    if (record) record->add_output(kind, file);
}

// The per-video pipeline reaches the contact sheet and the review video through this, so the
// core never includes a Qt header. Implementations report their own failures on the queue
// and never throw.
class ReviewOutputs {
public:
    virtual ~ReviewOutputs() = default;
    virtual void maybe_generate_contact_sheet(WorkerContext& context, const ContactSheetRequest& request) = 0;
    virtual void maybe_generate_review_video(WorkerContext& context, const ReviewVideoRequest& request) = 0;
};

}  // namespace vidrane
