#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "extract/review_outputs.h"
#include "extract/worker_context.h"

namespace vidrane {

inline constexpr std::string_view REVIEW_VERTICAL_CHOICE = "vertical 1080x1920 autocrop";
inline constexpr int DEFAULT_REVIEW_WIDTH = 1280;
inline constexpr int DEFAULT_REVIEW_FPS = 8;
inline constexpr std::string_view REVIEW_VIDEO_FAILED_TEXT = "H.265 review video export failed";

#ifdef _WIN32
inline constexpr std::string_view CONCAT_LIST_LINE_BREAK = "\r\n";
#else
inline constexpr std::string_view CONCAT_LIST_LINE_BREAK = "\n";
#endif

// Either a landscape width in pixels or the vertical 1080x1920 crop.
struct ReviewWidthChoice {
    bool vertical = false;
    int width = DEFAULT_REVIEW_WIDTH;  // meaningful when !vertical

    friend bool operator==(const ReviewWidthChoice&, const ReviewWidthChoice&) = default;
};

// From the setting texts: anything that is not one of the choices gives 1280 and 8.
ReviewWidthChoice get_review_video_width(std::string_view setting_text);
int get_review_video_fps(std::string_view setting_text);
// The same, reading `review_video_width` / `review_video_fps` now.
ReviewWidthChoice get_review_video_width(const Settings& settings);
int get_review_video_fps(const Settings& settings);

// "{base_name}_review_h265_{width_label}_{fps}fps.mp4"
std::string review_video_file_name(std::string_view base_name, std::string_view width_label, int fps);
// ".{base_name}_concat.txt"
std::string concat_list_file_name(std::string_view base_name);

// FFmpeg's concat script for the stills (UTF-8 path texts, already absolute): a "file" and a
// "duration" line per still, then the last still once more, every line ended by `line_break`.
// Throws std::invalid_argument when a path holds a CR or LF, which would end its "file" line
// early and let the rest of the path be read as further directives.
std::string build_concat_list_text(const std::vector<std::string>& still_paths, int fps,
                                   std::string_view line_break = CONCAT_LIST_LINE_BREAK);

// How often a running encode looks at the cancel flag.
inline constexpr int CANCEL_POLL_MS = 50;
// FFmpeg's last lines kept for a failure's message.
inline constexpr std::size_t REVIEW_STDERR_TAIL_LINES = 20;

// Thrown by generate_review_video when Cancel ended the encode; the partial file is removed.
struct ReviewVideoCancelled : std::exception {
    const char* what() const noexcept override { return "review video cancelled"; }
};

// The 28 arguments of the encoding run; FFmpeg reports its position on standard error.
std::vector<std::string> build_review_video_command(const std::filesystem::path& ffmpeg,
                                                    const std::filesystem::path& list_file,
                                                    std::string_view filter,
                                                    const std::filesystem::path& output_file);

// Encodes the review video next to the source video, posting its share done as status lines,
// and gives its path; its share done is posted for the video at `file_index` of the batch. Throws
// ReviewVideoCancelled when Cancel ended it, with a message text on failure; the list file is
// removed whatever happens once it has been written.
std::filesystem::path generate_review_video(WorkerContext& context, const std::string& video_path,
                                            const std::string& base_name,
                                            const std::vector<std::filesystem::path>& final_files,
                                            int file_index);

// Honours `generate_review_video` and reports success or failure on the queue; never throws.
void maybe_generate_review_video(WorkerContext& context, const ReviewVideoRequest& request);

}  // namespace vidrane
