#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vidrane {

// A still as finalizing named it: the time and frame number its name was made from, or no
// value for a still found on disk (the reuse path), whose name is all that is known.
struct FinalStill {
    std::filesystem::path path;
    std::optional<double> time_seconds;
    std::optional<long long> frame_number;
};

// What one video's extraction left, for an observer.
struct VideoStills {
    std::filesystem::path output_dir;
    std::string base_name;
    std::string output_format;       // lower case
    std::vector<FinalStill> stills;  // in name order, as the review outputs get them
    bool reused = false;             // taken as found, FFmpeg did not run
    bool gpu = false;                // extracted with GPU decoding
    double start_time = 0.0;         // In, or 0
    std::optional<double> end_time;  // the smaller of Out and the duration; no value without a duration
    std::optional<double> fps;
    // Where the frame timestamps were read: the number of frames that start before end_time,
    // which time × rate would not give.
    std::optional<long long> end_frame;
};

enum class ReviewOutputKind { ContactSheet, ContactSheetPdf, ReviewVideo };

// A front end's view of a batch beyond the progress channel: what each video made, and
// FFmpeg's own lines. The window sets none, so nothing here may change what the window sees.
// Videos are told of in batch order, one at a time: all calls for a video come between its
// video_started and the call that ends it. A video's stills and review outputs may be told of
// from a thread of the batch other than the worker, while the next video's FFmpeg already
// runs: ffmpeg_line may then come for that next video before its video_started.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // file_index counts from 1 over the whole batch, as in "Processing {file_index}/{total}".
    virtual void video_started(int file_index, const std::string& video_path) = 0;
    virtual void video_stills(const VideoStills& stills) = 0;
    virtual void review_output(ReviewOutputKind kind, const std::filesystem::path& file) = 0;
    // Exactly one of these ends every started video.
    virtual void video_done() = 0;
    virtual void video_cancelled() = 0;
    virtual void video_failed(const std::string& message) = 0;
    virtual void ffmpeg_line(const std::string& line) = 0;
};

}  // namespace vidrane
