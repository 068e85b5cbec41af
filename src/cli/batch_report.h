#pragma once

// What a batch made, video by video, gathered from the worker for --report, and the scene lists
// written as scene-cut videos finish. Header-only, so the tests use it without the executable.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/passed_over.h"
#include "cli/progress_printer.h"
#include "cli/scene_list.h"
#include "common/path_text.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/batch_observer.h"
#include "extract/extract_command.h"

namespace vidrane::cli {

// Replaces `file` with `content` in one rename, so a reader never sees half a file.
inline bool write_file_atomically(const std::filesystem::path& file, const std::string& content,
                                  std::string& error) {
    namespace fs = std::filesystem;
    fs::path part = file;
    part += ".part";
    {
        std::ofstream stream(part, std::ios::binary | std::ios::trunc);
        stream << content;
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
    if (failed) {
        error = "cannot write " + utf8_from_path(file) + " (" + failed.message() + ")";
        fs::remove(part, ignored);
        return false;
    }
    return true;
}

// A produced file by its full path; the video itself keeps the path it was given as.
inline std::string full_path_text(const std::filesystem::path& file) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ignored);
    return utf8_from_path(absolute.empty() ? file : absolute);
}

class BatchReport final : public BatchObserver {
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

    // `queue` carries the lines this adds (scene lists, FFmpeg's lines when `ffmpeg_lines`).
    BatchReport(const Settings& settings, ProgressQueue& queue, const std::vector<std::string>& batch_paths,
                bool scene_lists, bool ffmpeg_lines)
        : settings_(settings), queue_(queue), scene_lists_(scene_lists), ffmpeg_lines_(ffmpeg_lines) {
        for (const auto& path : batch_paths) {
            Video video;
            video.path = path;
            videos_.push_back(std::move(video));
        }
    }

    void video_started(int file_index, const std::string& video_path) override {
        std::lock_guard lock(mutex_);
        current_ = file_index - 1;
        if (Video* video = current()) {
            video->path = video_path;
            video->output_dir = output_dir_path(video_path, settings_.flag(keys::GLOBAL_OUTPUT),
                                                settings_.text(keys::GLOBAL_OUTPUT_PATH));
        }
    }

    void video_stills(const VideoStills& stills) override {
        std::optional<std::filesystem::path> scene_list;
        if (scene_lists_ && settings_.text(keys::EXTRACT_MODE) == SCENE_CUT_MODE) {
            if (stills.reused) {
                // Made by the run that made the stills; a list still there belongs to them.
                std::error_code ignored;
                if (std::filesystem::exists(scene_list_path(stills), ignored))
                    scene_list = scene_list_path(stills);
            } else {
                scene_list = write_scene_list(stills, current_filename());
            }
        }
        std::lock_guard lock(mutex_);
        if (Video* video = current()) {
            video->output_dir = stills.output_dir;
            video->stills = stills.stills;
            video->status = stills.reused ? "reused" : "done";
            if (!stills.reused) video->gpu = stills.gpu;
            video->scene_list = scene_list;
        }
    }

    void review_output(ReviewOutputKind kind, const std::filesystem::path& file) override {
        std::lock_guard lock(mutex_);
        Video* video = current();
        if (!video) return;
        switch (kind) {
            case ReviewOutputKind::ContactSheet:
                video->contact_sheet = file;
                break;
            case ReviewOutputKind::ContactSheetPdf:
                video->contact_sheet_pdf = file;
                break;
            case ReviewOutputKind::ReviewVideo:
                video->review_video = file;
                break;
            case ReviewOutputKind::SceneList:
                video->scene_list = file;
                break;
        }
    }

    void output_failed(ReviewOutputKind kind, const std::string& line) override {
        {
            std::lock_guard lock(mutex_);
            ++failed_outputs_;
            if (Video* video = current()) video->failed_outputs.push_back(OutputFailure{kind, line});
        }
        queue_.post(ProgressMessage{ProgressAction::error_line, line, {}, {}});
    }

    void video_warning(const std::string& line) override {
        {
            std::lock_guard lock(mutex_);
            if (Video* video = current()) video->warnings.push_back(line);
        }
        queue_.post(ProgressMessage{ProgressAction::error_line, line, {}, {}});
    }

    // Requested outputs of the batch that were not written.
    int failed_outputs() const {
        std::lock_guard lock(mutex_);
        return failed_outputs_;
    }

    void video_done() override {}

    void video_cancelled() override {
        std::lock_guard lock(mutex_);
        if (Video* video = current()) video->status = "cancelled";
    }

    void video_failed(const std::string& message) override {
        std::string line;
        {
            std::lock_guard lock(mutex_);
            Video* video = current();
            if (!video) return;
            video->status = "failed";
            video->message = message;
            line = utf8_from_path(path_from_utf8(video->path).filename()) + ": " + message;
        }
        queue_.post(ProgressMessage{ProgressAction::error_line, line, {}, {}});
    }

    void ffmpeg_line(const std::string& line) override {
        if (ffmpeg_lines_) queue_.post(ProgressMessage{ProgressAction::ffmpeg_line, line, {}, {}});
    }

    std::vector<Video> videos() const {
        std::lock_guard lock(mutex_);
        return videos_;
    }

    // The whole report. `outcome` is "finished", "cancelled" or "error".
    nlohmann::ordered_json to_json(const std::string& program, const std::string& outcome,
                                   const std::string& summary, int exit_status,
                                   const std::vector<PassedOver>& passed_over) const {
        nlohmann::ordered_json report;
        report["program"] = program;
        report["outcome"] = outcome;
        report["exit_status"] = exit_status;
        report["summary"] = summary;
        nlohmann::ordered_json settings = nlohmann::ordered_json::object();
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
        for (const Video& video : videos()) list.push_back(video_json(video));
        report["videos"] = std::move(list);
        return report;
    }

private:
    Video* current() { return current_ < videos_.size() ? &videos_[current_] : nullptr; }

    static nlohmann::ordered_json optional_path(const std::optional<std::filesystem::path>& file) {
        return file ? nlohmann::ordered_json(full_path_text(*file)) : nlohmann::ordered_json(nullptr);
    }

    static const char* output_word(ReviewOutputKind kind) {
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

    std::string current_filename() {
        std::lock_guard lock(mutex_);
        const Video* video = current();
        return video ? utf8_from_path(path_from_utf8(video->path).filename()) : std::string();
    }

    static nlohmann::ordered_json video_json(const Video& video) {
        nlohmann::ordered_json item;
        item["path"] = video.path;
        item["output_folder"] = optional_path(video.output_dir);
        item["status"] = video.status;
        item["message"] = video.status == "failed" ? nlohmann::ordered_json(video.message) : nullptr;
        item["decode"] = video.gpu ? nlohmann::ordered_json(*video.gpu ? "gpu" : "cpu") : nullptr;
        nlohmann::ordered_json stills = nlohmann::ordered_json::array();
        for (const auto& still : video.stills) {
            nlohmann::ordered_json entry;
            entry["file"] = utf8_from_path(still.path.filename());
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

    // On the worker, as the video's stills are named; reports like the other outputs do.
    std::optional<std::filesystem::path> write_scene_list(const VideoStills& stills,
                                                          const std::string& filename) {
        const auto csv = scene_list_csv(stills);
        if (!csv) return std::nullopt;
        const std::filesystem::path file = scene_list_path(stills);
        std::string error;
        if (!write_file_atomically(file, *csv, error)) {
            const std::string line = filename + ": scene list failed (" + error + ")";
            queue_.queue_log(line);
            if (stills.output_failures) stills.output_failures->add(ReviewOutputKind::SceneList, line);
            return std::nullopt;
        }
        queue_.queue_log("Scene list: " + full_path_text(file));
        return file;
    }

    const Settings& settings_;
    ProgressQueue& queue_;
    bool scene_lists_;
    bool ffmpeg_lines_;
    mutable std::mutex mutex_;
    std::vector<Video> videos_;
    std::size_t current_ = static_cast<std::size_t>(-1);
    int failed_outputs_ = 0;
};

}  // namespace vidrane::cli
