#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vidrane {

// A still as finalizing named it: the time and frame number its name was made from, or no
// value for a still found on disk (the reuse path), whose name is all that is known.
struct FinalStill {
    std::filesystem::path path;
    std::optional<double> time_seconds;
    std::optional<long long> frame_number;
};

enum class ReviewOutputKind { ContactSheet, ContactSheetPdf, ReviewVideo, SceneList };

// A requested output of a video that was not written, and the line that says so
// ("{filename}: contact sheet failed ({reason})"), which the batch lists among its failures.
struct OutputFailure {
    ReviewOutputKind kind;
    std::string line;
};

// The failed outputs of one video, gathered from whichever thread makes them.
class OutputFailures {
public:
    void add(ReviewOutputKind kind, std::string line) {
        std::lock_guard lock(mutex_);
        failures_.push_back(OutputFailure{kind, std::move(line)});
    }
    std::vector<OutputFailure> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(failures_, {});
    }

private:
    std::mutex mutex_;
    std::vector<OutputFailure> failures_;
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
    // Where an observer that writes outputs of its own (the scene list) notes those that fail.
    OutputFailures* output_failures = nullptr;
    // Where the frame timestamps were read: the number of frames that start before end_time,
    // which time × rate would not give.
    std::optional<long long> end_frame;
};

// A front end's view of a batch beyond the progress channel: what each video made, and
// FFmpeg's own lines. The window uses it for the rows of its list, its progress bar and the
// line that says where each video's stills went; the rest of its text comes through the
// progress channel.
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
    // The share of the H.265 review video encoded so far, 0 to 100, each time it grows by a
    // percent.
    virtual void review_video_progress(int /*percent*/) {}
    // A requested output that was not written; told once the video's outputs are done.
    virtual void output_failed(ReviewOutputKind kind, const std::string& line) = 0;
    // Something the user should know of a video that still succeeded, such as a run that ended
    // well before the video's length.
    virtual void video_warning(const std::string& message) = 0;
    // Exactly one of these ends every started video.
    virtual void video_done() = 0;
    virtual void video_cancelled() = 0;
    virtual void video_failed(const std::string& message) = 0;
    virtual void ffmpeg_line(const std::string& line) = 0;
};

}  // namespace vidrane
