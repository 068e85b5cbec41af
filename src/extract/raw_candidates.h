#pragma once

// The raw candidate frames of one scene-cut run. FFmpeg writes candidate k (from 1) as a raw copy
// of the decoded picture; while the run goes on, each candidate that the rule over the frames
// around it leaves out is deleted, and each that opens a shot is encoded into the output format
// (in runs of a few beside the extraction), so that the disk holds a few seconds of raw frames
// whatever the length of the video. The encoded still of candidate k is the temporary still
// numbered k, byte for byte what a run writing stills would have written.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract_command.h"
#include "extract/shot_detect.h"
#include "extract/worker_context.h"

namespace vidrane {

// Raw candidate k (from 1) of the run `input` describes.
std::filesystem::path raw_candidate_file(const ExtractCommandInput& input, long long number);

class RawShotCandidates {
public:
    RawShotCandidates(WorkerContext& context, const ExtractCommandInput& input, std::optional<double> fps,
                      const ShotRule& rule, std::string filename, int file_index, int total_files);
    ~RawShotCandidates();
    RawShotCandidates(const RawShotCandidates&) = delete;
    RawShotCandidates& operator=(const RawShotCandidates&) = delete;

    // After each of FFmpeg's lines while the run goes on.
    void follow(const ShotSeriesReader& series);

    // After the run: waits for the encodings under way, then encodes the raw candidates among
    // `keep` (indices from 0) and deletes every other raw frame, and the stills of candidates
    // not in `keep`. False when an encoding failed; the caller then discards the run's stills.
    bool finish(const std::vector<bool>& keep, const CandidatePicture& picture);

    // After Cancel: waits for the encodings under way and gives the candidates whose still was
    // written, ascending; deletes every raw frame.
    std::vector<std::size_t> stills_so_far();

    // Whether candidate k can still become a still: its raw frame or its still exists. Valid
    // after the run has ended and before `finish`.
    bool available(std::size_t k);

private:
    enum class State : unsigned char { raw, gone, encoding, encoded };

    void start_encoding(std::vector<std::size_t> candidates, const CandidatePicture& picture);
    bool encode(const std::vector<std::size_t>& candidates, const CandidatePicture& picture, long long batch);
    void join();

    WorkerContext& context_;
    ExtractCommandInput input_;
    std::string filename_;
    int file_index_;
    int total_files_;
    ShotCandidatePruner pruner_;
    std::mutex mutex_;  // states_
    std::vector<State> states_;
    std::vector<std::size_t> waiting_;  // judged to open a shot, not encoding yet
    std::vector<std::thread> encodings_;
    std::atomic<long long> next_batch_{0};
    std::atomic<bool> failed_{false};
};

}  // namespace vidrane
