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

enum class ReviewOutputKind { ContactSheet, ContactSheetPdf, ReviewVideo, SceneList };

// A requested output of a video that was not written, and the line that says so
// ("{filename}: contact sheet failed ({reason})"), which the batch lists among its failures.
struct OutputFailure {
    ReviewOutputKind kind;
    std::string line;
};

// A requested output that was written.
struct WrittenOutput {
    ReviewOutputKind kind;
    std::filesystem::path file;
};

// What one video's extraction left.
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

// The events of a batch, as the worker posts them. Each names its video by file_index, which
// counts from 1 over the whole batch, as in "Processing {file_index}/{total_files}": a video's
// events may come while the next video's already run.

// A video's extraction begins; output_dir is the folder its stills go to (made or not yet).
struct VideoStarted {
    int file_index = 0;
    int total_files = 0;
    std::string video_path;
    std::filesystem::path output_dir;
};

// How far the running FFmpeg got in the part extracted; percent is of the whole batch.
struct RunPosition {
    int file_index = 0;
    std::string filename;
    double percent = 0.0;
    double seconds = 0.0;
    double duration = 0.0;
};

// A run that seeks to each still wrote one more of them.
struct StillWritten {
    int file_index = 0;
    std::string filename;
    double percent = 0.0;
    int written = 0;
    int planned = 0;
};

// A status line that the log then repeats, in its own words (`log`, often the same text).
struct LoggedStatus {
    std::string status;
    std::string log;
};

// The share of a video's H.265 review video encoded so far, 0 to 100.
struct ReviewVideoProgress {
    int file_index = 0;
    std::string filename;
    int percent = 0;
};

enum class VideoStatus {
    done,
    reused,  // its stills were taken as found
    failed,
    cancelled,  // Cancel cut its extraction off
    skipped,    // the same file as an earlier video of the batch
};

// The status as the report writes it.
constexpr const char* video_status_word(VideoStatus status) {
    switch (status) {
        case VideoStatus::done:
            return "done";
        case VideoStatus::reused:
            return "reused";
        case VideoStatus::failed:
            return "failed";
        case VideoStatus::cancelled:
            return "cancelled";
        case VideoStatus::skipped:
            break;
    }
    return "skipped";
}

// A video is through: exactly one of these ends every video of a batch, in batch order.
struct VideoFinished {
    int file_index = 0;
    std::string video_path;
    VideoStatus status = VideoStatus::done;
    std::string message;  // a failed video's reason, the text after "{filename}: "
    std::optional<std::filesystem::path> output_dir;
    std::optional<VideoStills> stills;  // what its extraction left, when it got that far
    std::vector<WrittenOutput> outputs;
    std::vector<OutputFailure> failed_outputs;
    // Lines of what the user should know of a video that still succeeded, such as a run that
    // ended well before the video's length.
    std::vector<std::string> warnings;
};

enum class BatchOutcome { finished, cancelled, error };

// The batch's summary ("Done. Saved ...", "Cancelled. ..."), or for an error the message.
struct BatchFinished {
    BatchOutcome outcome = BatchOutcome::finished;
    std::string summary;
};

// One line of FFmpeg's standard error, for a front end that asked for them.
struct FfmpegLine {
    std::string text;
};

}  // namespace vidrane
