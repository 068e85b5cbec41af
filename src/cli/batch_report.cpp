/*
 * Gathers what a batch did with each video from the worker's events and renders it as one JSON
 * object; it also writes the scene list of a scene-cut video. The constructor lays out one entry
 * per path, take() fills the entry that an event's file_index names, and to_json() turns a copy of
 * the entries into the report. The entries and the count of failed outputs sit behind mutex_, so
 * events and readers may be on different threads. SceneListOutput keeps no state and does not call
 * the report: it leaves its result in the video's record and the log.
 */
#include "cli/batch_report.h"

#include <fstream>
#include <system_error>
#include <utility>
#include <variant>

#include "cli/scene_list.h"
#include "common/extract_mode.h"
#include "common/path_text.h"
#include "extract/extract_command.h"
#include "extract/review_outputs.h"

namespace vidrane::cli {

bool write_file_atomically(const std::filesystem::path& file, const std::string& content,
                           std::string& error) {
    namespace fs = std::filesystem;
    // The suffix goes onto the whole name, so list.csv becomes list.csv.part in the same folder
    // and the rename stays within one directory.
    fs::path part = file;
    part += ".part";
    {
        std::ofstream stream(part, std::ios::binary | std::ios::trunc);
        stream << content;
        // Closing flushes the buffer, so a full disk may show only now and the test must follow
        // it. A failed open also leaves the stream bad, so one test covers open, write and close.
        stream.close();
        if (!stream) {
            error = "cannot write " + utf8_from_path(part);
            std::error_code ignored;
            fs::remove(part, ignored);
            return false;
        }
    }
    std::error_code failed;
    fs::rename(part, file, failed);
    std::error_code ignored;
    // Only a file is removed to make room: a folder in the way stays, and so does what is in it.
    if (failed && fs::is_regular_file(file, ignored)) {
        // Some Windows runtimes will not rename over an existing file.
        fs::remove(file, ignored);
        failed.clear();
        fs::rename(part, file, failed);
    }
    // Still set when the first rename failed with no regular file to clear away, or when the retry
    // failed too. The removal below reports into `ignored`, apart from the rename's own reason.
    if (failed) {
        error = "cannot write " + utf8_from_path(file) + " (" + failed.message() + ")";
        fs::remove(part, ignored);
        return false;
    }
    return true;
}

std::string full_path_text(const std::filesystem::path& file) {
    std::error_code ignored;
    // The file need not exist for this. On failure this overload returns an empty path, and the
    // path is then written as it was given.
    const std::filesystem::path absolute = std::filesystem::absolute(file, ignored);
    return utf8_from_path(absolute.empty() ? file : absolute);
}

namespace {

// The words equal the keys video_json() uses for the written files, so a failed output can be
// matched with its field. A new kind needs a case here, or it would be reported as scene_list.
const char* output_word(ReviewOutputKind kind) {
    switch (kind) {
        case ReviewOutputKind::ContactSheet:
            return "contact_sheet";
        case ReviewOutputKind::ContactSheetPdf:
            return "contact_sheet_pdf";
        case ReviewOutputKind::ReviewVideo:
            return "review_video";
        case ReviewOutputKind::SceneList:
            break;
    }
    return "scene_list";
}

nlohmann::ordered_json optional_path(const std::optional<std::filesystem::path>& file) {
    return file ? nlohmann::ordered_json(full_path_text(*file)) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json video_json(const BatchReport::Video& video) {
    // Every key is set for every video, with null or an empty array where there is nothing to
    // tell, so a reader need not test for missing keys. The ordered type keeps them in the order
    // of these lines.
    nlohmann::ordered_json item;
    item["path"] = video.path;
    item["output_folder"] = optional_path(video.output_dir);
    item["status"] = video.status;
    item["message"] = video.status == "failed" ? nlohmann::ordered_json(video.message) : nullptr;
    // Three states: true gives "gpu", false gives "cpu", and an unset value gives null.
    item["decode"] = video.gpu ? nlohmann::ordered_json(*video.gpu ? "gpu" : "cpu") : nullptr;
    nlohmann::ordered_json stills = nlohmann::ordered_json::array();
    for (const auto& still : video.stills) {
        nlohmann::ordered_json entry;
        entry["file"] = utf8_from_path(still.path.filename());
        // The test is for presence, not for zero: a still at 0.0 seconds is written as 0.0, and
        // only an unknown time becomes null.
        entry["time_seconds"] = still.time_seconds ? nlohmann::ordered_json(*still.time_seconds)
                                                   : nlohmann::ordered_json(nullptr);
        entry["frame_number"] = still.frame_number ? nlohmann::ordered_json(*still.frame_number)
                                                   : nlohmann::ordered_json(nullptr);
        stills.push_back(std::move(entry));
    }
    item["stills"] = std::move(stills);
    item["contact_sheet"] = optional_path(video.contact_sheet);
    item["contact_sheet_pdf"] = optional_path(video.contact_sheet_pdf);
    item["review_video"] = optional_path(video.review_video);
    item["scene_list"] = optional_path(video.scene_list);
    nlohmann::ordered_json failed = nlohmann::ordered_json::array();
    for (const OutputFailure& failure : video.failed_outputs)
        failed.push_back({{"output", output_word(failure.kind)}, {"message", failure.line}});
    item["failed_outputs"] = std::move(failed);
    item["warnings"] = video.warnings;
    return item;
}

}  // namespace

BatchReport::BatchReport(const Settings& settings, const std::vector<std::string>& batch_paths)
    : settings_(settings) {
    // Entries keep the order of the batch and repeated paths get one each, because events find
    // their video by position. An entry that no finish event reaches keeps the status "skipped".
    for (const auto& path : batch_paths) {
        Video video;
        video.path = path;
        videos_.push_back(std::move(video));
    }
}

BatchReport::Video* BatchReport::video_at(int file_index) {
    // Positions count from 1: with three videos, 1 gives videos_[0], 3 gives videos_[2], and 0 or
    // 4 gives null. The test for less than 1 comes before the cast, which would turn a negative
    // number into a huge one. The caller holds mutex_.
    if (file_index < 1 || static_cast<std::size_t>(file_index) > videos_.size()) return nullptr;
    return &videos_[static_cast<std::size_t>(file_index) - 1];
}

void BatchReport::take(const BatchEvent& event) {
    std::lock_guard lock(mutex_);
    if (const auto* started = std::get_if<VideoStarted>(&event)) {
        // The status is left alone here, so a video that started but never finished still reads
        // "skipped", now with its output folder.
        if (Video* video = video_at(started->file_index)) {
            video->path = started->video_path;
            video->output_dir = started->output_dir;
        }
        return;
    }
    const auto* finished = event_if<VideoFinished>(event);
    if (!finished) return;
    Video* video = video_at(finished->file_index);
    if (!video) return;
    video->path = finished->video_path;
    video->status = video_status_word(finished->status);
    video->message = finished->message;
    // A finish without a folder must not wipe the one noted at the start.
    if (finished->output_dir) video->output_dir = finished->output_dir;
    if (finished->stills) {
        video->stills = finished->stills->stills;
        // Reused stills were not decoded in this run, so gpu stays unset for them and the report
        // shows null.
        if (!finished->stills->reused) video->gpu = finished->stills->gpu;
    }
    for (const WrittenOutput& output : finished->outputs) {
        switch (output.kind) {
            case ReviewOutputKind::ContactSheet:
                video->contact_sheet = output.file;
                break;
            case ReviewOutputKind::ContactSheetPdf:
                video->contact_sheet_pdf = output.file;
                break;
            case ReviewOutputKind::ReviewVideo:
                video->review_video = output.file;
                break;
            case ReviewOutputKind::SceneList:
                video->scene_list = output.file;
                break;
        }
    }
    video->failed_outputs = finished->failed_outputs;
    failed_outputs_ += static_cast<int>(finished->failed_outputs.size());
    video->warnings = finished->warnings;
}

int BatchReport::failed_outputs() const {
    std::lock_guard lock(mutex_);
    return failed_outputs_;
}

std::vector<BatchReport::Video> BatchReport::videos() const {
    std::lock_guard lock(mutex_);
    return videos_;
}

nlohmann::ordered_json BatchReport::to_json(const std::string& program, const std::string& outcome,
                                            const std::string& summary, int exit_status,
                                            const std::vector<PassedOver>& passed_over) const {
    nlohmann::ordered_json report;
    report["program"] = program;
    report["outcome"] = outcome;
    report["exit_status"] = exit_status;
    report["summary"] = summary;
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    // A flag stays a JSON boolean, true and not "true"; any other value is held as text.
    for (const auto& [key, value] : settings_.snapshot()) {
        if (const bool* flag = std::get_if<bool>(&value)) {
            settings[key] = *flag;
        } else {
            settings[key] = std::get<std::string>(value);
        }
    }
    report["settings"] = std::move(settings);
    nlohmann::ordered_json passed = nlohmann::ordered_json::array();
    for (const auto& item : passed_over) passed.push_back({{"path", item.path}, {"reason", item.reason}});
    report["passed_over"] = std::move(passed);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // videos() locks, copies and unlocks, so the rendering does not hold up take(). Locking mutex_
    // around this loop would deadlock, since the mutex is not recursive.
    for (const Video& video : videos()) list.push_back(video_json(video));
    report["videos"] = std::move(list);
    return report;
}

void SceneListOutput::make(WorkerContext& context, const std::string& filename, const VideoStills& stills,
                           VideoRecord* record) {
    try {
        if (read_extract_mode(context.settings) != ExtractMode::scene_cut) return;
        const std::filesystem::path file = scene_list_path(stills);
        if (stills.reused) {
            // Made by the run that made the stills; a list still there belongs to them.
            std::error_code ignored;
            if (std::filesystem::exists(file, ignored))
                note_output_written(record, ReviewOutputKind::SceneList, file);
            return;
        }
        const auto csv = scene_list_csv(stills);
        // No list to write counts neither as an output nor as a failure.
        if (!csv) return;
        std::string error;
        if (!write_file_atomically(file, *csv, error)) {
            // The same line goes to the log and the record, so the report's message matches what
            // was logged.
            const std::string line = filename + ": scene list failed (" + error + ")";
            context.queue.queue_log(line);
            note_output_failure(record, ReviewOutputKind::SceneList, line);
            return;
        }
        context.queue.queue_log("Scene list: " + full_path_text(file));
        note_output_written(record, ReviewOutputKind::SceneList, file);
    } catch (...) {
        // An output never fails the video; what could not be said is left unsaid.
    }
}

}  // namespace vidrane::cli
