#pragma once

#include <string>
#include <vector>

#include "common/progress_queue.h"

namespace vidrane {

// The texts the window shows for an event, as the messages it applies in order: a video's
// start is its current-file line "Processing {file_index}/{total_files}: {filename}", a run's
// position its progress and the status "{filename}: {position} / {length}", a batch's end its
// summary, current-file line and box. Events that only carry facts (a video's end, FFmpeg's
// lines) give none.
std::vector<ProgressMessage> progress_messages(const BatchEvent& event);

// The same for several events, in order.
std::vector<ProgressMessage> progress_messages(const std::vector<BatchEvent>& events);

// The file name with its extension, as the texts of a video name it.
std::string video_file_name(const std::string& video_path);

}  // namespace vidrane
