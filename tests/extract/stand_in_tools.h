#pragma once

// Helpers shared by the pipeline, batch and command-line tests: stand-ins for FFmpeg and FFprobe
// on fault paths (scripted processes for the worker, shell scripts for the command-line
// program), small lavfi clips, and readers of the progress channel.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/progress_queue.h"
#include "extract/event_messages.h"
#include "extract/review_outputs.h"
#include "extract/worker_context.h"
#include "support/fake_process.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace vidrane::test {

// Puts the last argument (the frame pattern of an extraction) in $last.
inline constexpr std::string_view SCRIPT_LAST_ARG = "for last; do :; done\n";

// Writes `count` frames through the pattern in $last (no "%" in the names these tests use).
inline std::string script_write_frames(int count) {
    return "i=1; while [ $i -le " + std::to_string(count) +
           " ]; do printf x > \"$(printf \"$last\" $i)\"; i=$((i+1)); done\n";
}

// An executable /bin/sh script with `body` after the shebang line.
inline std::filesystem::path write_script(const std::filesystem::path& file, const std::string& body) {
    write_file(file, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return file;
}

// FFprobe's answer for a video of `duration` seconds at `fps` ("25/1"), untagged colours.
inline std::string probe_answer(const std::string& duration, const std::string& fps) {
    return "{\"streams\": [{\"r_frame_rate\": \"" + fps + "\"}], \"format\": {\"duration\": \"" + duration +
           "\"}}\n";
}

// Answers the probe without opening the video: a duration in seconds and a frame rate.
inline std::filesystem::path write_fake_ffprobe(const std::filesystem::path& file,
                                                const std::string& duration, const std::string& fps) {
    return write_script(file, "echo '" + probe_answer(duration, fps) + "'\n");
}

inline std::string path_text(const std::filesystem::path& path) { return utf8_from_path(path); }

// Writes `count` frames through the frame pattern an extraction ends with ("..._tmp_%05d.jpg"),
// as FFmpeg would: numbered from 1, in the folder it was started in. Called from a script of
// FakeProcesses.
inline void write_frames(const std::vector<std::string>& argv, int count) {
    const std::string& pattern = argv.back();
    const std::size_t field = pattern.rfind("%05d");
    ASSERT_NE(field, std::string::npos) << pattern;
    for (int i = 1; i <= count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%05d", i);
        write_file(
            in_working_folder(path_from_utf8(pattern.substr(0, field) + number + pattern.substr(field + 4))),
            "x");
    }
}

// FFmpeg and FFprobe as scripted processes, for a worker whose tools are `ffmpeg` and `ffprobe`:
// a start of FFmpeg plays what `ffmpeg_run` gives for its arguments; FFprobe answers with
// `duration` and `fps` when they are set, and cannot start otherwise.
struct StandInTools {
    std::filesystem::path ffmpeg = "stand-in/ffmpeg";
    std::filesystem::path ffprobe = "stand-in/ffprobe";
    std::function<FakeRun(const std::vector<std::string>& argv)> ffmpeg_run;
    std::optional<std::string> duration;
    std::optional<std::string> fps;

    FakeRun operator()(const std::vector<std::string>& argv) const {
        FakeRun run;
        if (argv.at(0) == utf8_from_path(ffprobe)) {
            if (!duration || !fps) {
                run.cannot_start = true;
            } else {
                run.stdout_text = probe_answer(*duration, *fps);
            }
            return run;
        }
        if (argv.at(0) != utf8_from_path(ffmpeg) || !ffmpeg_run) {
            run.cannot_start = true;
            return run;
        }
        return ffmpeg_run(argv);
    }
};

// The extractions among the starts: those of `ffmpeg`, without its "-filters" and "-h" questions.
inline std::vector<std::vector<std::string>> ffmpeg_starts(FakeProcesses& processes,
                                                           const std::filesystem::path& ffmpeg) {
    std::vector<std::vector<std::string>> starts;
    for (auto& argv : processes.started()) {
        if (argv.at(0) == utf8_from_path(ffmpeg) && !has_argument(argv, "-filters") &&
            !has_argument(argv, "-h"))
            starts.push_back(argv);
    }
    return starts;
}

// 160x120 test pattern; long enough for an interval of 1 s to give a few stills.
inline void make_small_clip(const std::filesystem::path& file, double seconds = 2.0, int fps = 5) {
    make_test_clip(file, seconds, fps, 160, 120);
}

// The messages the window would apply for everything posted so far.
inline std::vector<ProgressMessage> drain(ProgressQueue& queue) {
    return progress_messages(queue.take_all());
}

// The texts posted with one action, in order.
inline std::vector<std::string> texts_of(const std::vector<ProgressMessage>& messages,
                                         ProgressAction action) {
    std::vector<std::string> texts;
    for (const auto& message : messages) {
        if (message.action == action) texts.push_back(message.text());
    }
    return texts;
}

// Messages until "finish" (included), or what came within `limit` when it never comes.
inline std::vector<ProgressMessage> take_until_finish(ProgressQueue& queue,
                                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<ProgressMessage> taken;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto& message : progress_messages(queue.take_all())) {
            taken.push_back(message);
            if (message.action == ProgressAction::finish) return taken;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no \"finish\" within " << limit.count() << " s";
    return taken;
}

// Waits until the worker has an extraction process that runs.
inline std::shared_ptr<ChildProcess> wait_for_running_extraction(
    const CurrentProcess& current, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto process = current.get(); process && process->running()) return process;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// Waits until `file` exists (a stand-in script's sign that it got going); false at the limit.
inline bool wait_for_file(const std::filesystem::path& file,
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Records what the pipeline hands to the review outputs.
class RecordingReview : public ReviewOutputs {
public:
    void maybe_generate_contact_sheet(WorkerContext&, const ContactSheetRequest& request) override {
        sheets.push_back(request);
    }
    void maybe_generate_review_video(WorkerContext&, const ReviewVideoRequest& request) override {
        videos.push_back(request);
    }
    std::vector<ContactSheetRequest> sheets;
    std::vector<ReviewVideoRequest> videos;
};

}  // namespace vidrane::test
