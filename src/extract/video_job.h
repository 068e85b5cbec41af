#pragma once

#include <memory>
#include <optional>
#include <string>

#include "extract/probe.h"

namespace vidrane {

class VideoRecord;

// One video of a batch as the pipeline works on it: built once when its extraction begins and
// handed down whole.
//
// Settings that are not in it are read at the moment of use, so that a change made while the
// batch runs counts from the next use on: `extract_mode`, `output_format`, `scene_threshold`,
// `global_output` and `global_output_path` at each command build (the CPU retry of a video
// included), `bypass_existing` and `use_gpu` once per video, the name switches at each rename and
// the review outputs' settings when each output is made. The window locks the mode, the format
// and the GPU choice while a batch runs.
struct VideoJob {
    // Given by the batch: the video, the values Start fixed, its place in the batch.
    std::string video_path;
    std::optional<double> interval;          // in a mode that takes one
    std::optional<int> jpg_quality_percent;  // for a format that takes one
    std::optional<double> in_sec;
    std::optional<double> out_sec;
    int file_index = 1;  // from 1 over the whole batch
    int total_files = 1;
    std::shared_ptr<VideoRecord> record{};  // where its stills and outputs are noted; none outside a batch

    // Filled as its extraction begins.
    std::string filename{};   // the file name, as the log and status lines name the video
    std::string base_name{};  // of its outputs: its own, or the one its batch gave it; fitted
    ProbeAnswers probes{};
    std::optional<double> duration{};  // the video stream's end, or where the read timeline ends
    std::optional<double> fps{};
    std::optional<double> run_duration{};       // the part extracted (effective_duration)
    std::optional<VideoColor> tone_map_from{};  // an HDR source that this FFmpeg can tone-map

    double start() const { return in_sec.value_or(0.0); }
};

}  // namespace vidrane
