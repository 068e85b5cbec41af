/*
 * Thins out raw frames while FFmpeg is still writing them and turns the wanted ones into stills on
 * background threads. follow deletes or queues candidates as they are judged, and a full queue
 * goes to start_encoding, whose thread runs encode. The threads share states_ under mutex_ and
 * report trouble through failed_, which stays set and makes finish return false. finish,
 * stills_so_far and available join the threads first, so past that point no candidate is still in
 * the encoding state.
 */
#include "extract/raw_candidates.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "extract/ffmpeg_run.h"
#include "extract/file_ops.h"
#include "extract/finalize.h"
#include "extract/seek_run.h"

namespace vidrane {

namespace {

// Stills that open a shot are encoded a few at a time: FFmpeg's start costs about as much as
// encoding two or three Full HD stills. Sixteen Full HD raw frames waiting are 50 MB.
constexpr std::size_t ENCODING_BATCH = 16;
// After the run, when nothing else is left to do, in smaller runs beside each other.
constexpr std::size_t FINAL_BATCH = 8;
// Where a batch's raw frames and stills are numbered while it is encoded: far above any
// candidate's number, and still temporary frames of the run, which a later run clears.
constexpr long long BATCH_NUMBERS = 900'000'000;
// Keeps batches that run at the same time apart: batch 2 starts at 900002001 and batch 3 at
// 900003001.
constexpr long long BATCH_STRIDE = 1'000;

// Carries over just the fields that place and name a file and swaps the extension, so that
// seek_still_file can name raw frames too.
ExtractCommandInput raw_input(const ExtractCommandInput& input) {
    ExtractCommandInput raw;
    raw.output_dir = input.output_dir;
    raw.base_name = input.base_name;
    raw.run_token = input.run_token;
    raw.output_format = RAW_CANDIDATE_EXTENSION;
    return raw;
}

long long number_of(std::size_t k) { return static_cast<long long>(k) + 1; }

}  // namespace

std::filesystem::path raw_candidate_file(const ExtractCommandInput& input, long long number) {
    return seek_still_file(raw_input(input), number);
}

RawShotCandidates::RawShotCandidates(WorkerContext& context, const ExtractCommandInput& input,
                                     std::optional<double> fps, const ShotRule& rule, std::string filename,
                                     int file_index, int total_files)
    : context_(context),
      input_(input),
      filename_(std::move(filename)),
      file_index_(file_index),
      total_files_(total_files),
      pruner_(fps, rule) {}

// The threads use this object's members, and destroying a std::thread that is still joinable would
// end the program.
RawShotCandidates::~RawShotCandidates() { join(); }

// Call it without holding mutex_: each encoding thread takes that lock at its end, so waiting
// under it would deadlock.
void RawShotCandidates::join() {
    for (std::thread& thread : encodings_) {
        if (thread.joinable()) thread.join();
    }
    encodings_.clear();
}

void RawShotCandidates::follow(const ShotSeriesReader& series) {
    const ShotCandidatePruner::Judgement judged = pruner_.judge(series);
    if (judged.unwanted.empty() && judged.wanted.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // The resize needs the lock because an encoding thread may be writing its own states at
        // that moment.
        states_.resize(std::max(states_.size(), series.candidate_pts().size()), State::raw);
        for (const std::size_t k : judged.unwanted) {
            // A frame that could not be deleted stays raw, so finish tries again unless it is
            // kept.
            if (remove_file(raw_candidate_file(input_, number_of(k)))) states_[k] = State::gone;
        }
    }
    waiting_.insert(waiting_.end(), judged.wanted.begin(), judged.wanted.end());
    const std::optional<CandidatePicture> picture = series.candidate_picture();
    // Queued candidates keep the state raw, so whatever is still waiting when the run ends is
    // found by finish through states_. After a failure no further batch starts here.
    if (waiting_.size() >= ENCODING_BATCH && picture && !failed_.load()) {
        start_encoding(std::move(waiting_), *picture);
        waiting_.clear();
    }
}

void RawShotCandidates::start_encoding(std::vector<std::size_t> candidates, const CandidatePicture& picture) {
    {
        std::lock_guard lock(mutex_);
        // Marked before the thread exists; done later, this could overwrite the encoded or gone
        // that the thread sets.
        for (const std::size_t k : candidates) states_[k] = State::encoding;
    }
    const long long batch = next_batch_.fetch_add(1);
    encodings_.emplace_back([this, candidates = std::move(candidates), picture, batch] {
        const bool done = encode(candidates, picture, batch);
        if (!done) failed_.store(true);
        std::lock_guard lock(mutex_);
        for (const std::size_t k : candidates) states_[k] = done ? State::encoded : State::gone;
    });
}

bool RawShotCandidates::encode(const std::vector<std::size_t>& candidates, const CandidatePicture& picture,
                               long long batch) {
    // The batch's raw frames numbered in a row, as FFmpeg's image reader takes them; its stills
    // then take the candidates' own numbers.
    const long long first = BATCH_NUMBERS + batch * BATCH_STRIDE + 1;
    // In batch 0, candidates 4, 9 and 30 (files 5, 10 and 31) become raw frames 900000001 to
    // 900000003.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::error_code ec;
        std::filesystem::rename(raw_candidate_file(input_, number_of(candidates[i])),
                                raw_candidate_file(input_, first + static_cast<long long>(i)), ec);
        if (ec) return false;
    }
    const auto command =
        build_raw_encode_args(input_, picture, static_cast<std::size_t>(first), candidates.size());
    bool done = false;
    if (command && !context_.cancel_requested.load()) {
        // An exception leaving the thread function would end the program, so a throw counts as a
        // failed batch.
        try {
            done = run_ffmpeg_once(context_, *command, filename_, std::nullopt, file_index_, total_files_,
                                   false, input_.output_dir)
                       .exit_status == 0;
        } catch (...) {
            done = false;
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const long long at = first + static_cast<long long>(i);
        remove_file(raw_candidate_file(input_, at));
        // A run that failed or was cancelled may have left stills, whole or cut off.
        if (!done) remove_file(seek_still_file(input_, at));
        std::error_code ec;
        if (done)
            std::filesystem::rename(seek_still_file(input_, at),
                                    seek_still_file(input_, number_of(candidates[i])), ec);
        // One failed rename keeps done false for the rest of the loop: the stills after it are
        // deleted, and the whole batch counts as failed.
        done = done && !ec;
    }
    return done;
}

std::vector<std::size_t> RawShotCandidates::stills_so_far() {
    join();
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> written;
    for (std::size_t k = 0; k < states_.size(); ++k) {
        std::error_code ec;
        if (states_[k] == State::encoded &&
            std::filesystem::is_regular_file(seek_still_file(input_, number_of(k)), ec))
            written.push_back(k);
    }
    // Has to come after the join, since an encoding under way still reads its raw frames.
    remove_temp_files(input_.output_dir, input_.base_name, RAW_CANDIDATE_EXTENSION);
    return written;
}

bool RawShotCandidates::available(std::size_t k) {
    join();
    std::lock_guard lock(mutex_);
    if (k < states_.size() && states_[k] == State::gone) return false;
    if (k < states_.size() && states_[k] == State::encoded) return true;
    std::error_code ec;
    // Raw candidates, and those past the end of states_ that no judgement has reached, are
    // answered by what is on disk.
    return std::filesystem::is_regular_file(raw_candidate_file(input_, number_of(k)), ec);
}

bool RawShotCandidates::finish(const std::vector<bool>& keep, const CandidatePicture& picture) {
    join();
    std::vector<std::size_t> to_encode;
    {
        std::lock_guard lock(mutex_);
        // Either list may be the longer: candidates without a state join as raw, and those beyond
        // `keep` count as not kept.
        states_.resize(std::max(states_.size(), keep.size()), State::raw);
        for (std::size_t k = 0; k < states_.size(); ++k) {
            const bool kept = k < keep.size() && keep[k];
            if (states_[k] == State::encoded && !kept) {
                remove_file(seek_still_file(input_, number_of(k)));
                states_[k] = State::gone;
            } else if (states_[k] == State::raw) {
                if (kept) {
                    to_encode.push_back(k);
                } else {
                    remove_file(raw_candidate_file(input_, number_of(k)));
                    states_[k] = State::gone;
                }
            }
        }
    }
    // Tested after the deletions, so unwanted frames and stills are removed even when an earlier
    // batch failed.
    if (failed_.load()) return false;
    // The rest beside each other, a few in each and a run per core at most: the video waits
    // for them.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Rounds up, then limits to the cores: 20 candidates give 3 runs, or 2 runs of 10 on two
    // cores. With none to encode the count is 1, but the loop below starts nothing.
    const std::size_t runs =
        std::clamp<std::size_t>((to_encode.size() + FINAL_BATCH - 1) / FINAL_BATCH, 1, cores);
    for (std::size_t r = 0, at = 0; r < runs && at < to_encode.size(); ++r) {
        // The first runs take one more each until the remainder is used up: 20 over 3 runs gives
        // 7, 7 and 6.
        const std::size_t size = to_encode.size() / runs + (r < to_encode.size() % runs ? 1 : 0);
        start_encoding(std::vector<std::size_t>(to_encode.begin() + static_cast<std::ptrdiff_t>(at),
                                                to_encode.begin() + static_cast<std::ptrdiff_t>(at + size)),
                       picture);
        at += size;
    }
    join();
    if (failed_.load()) return false;
    std::lock_guard lock(mutex_);
    // Also catches a kept candidate that was already gone and so was not queued above.
    for (std::size_t k = 0; k < keep.size(); ++k) {
        std::error_code ec;
        if (keep[k] && !std::filesystem::is_regular_file(seek_still_file(input_, number_of(k)), ec))
            return false;
    }
    return true;
}

}  // namespace vidrane
