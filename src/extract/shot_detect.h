#pragma once

// Shot detection for the scene-cut mode. The extraction run writes a still for every frame whose
// FFmpeg scene score passes a floor and logs, for every frame, statistics of a tiny copy; once
// the run has ended, `detect_shots` judges each frame against the frames around it, the frames
// that open a shot but wrote no still are taken by seeking, and the candidates that open no shot
// are dropped before they are named.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/seek_plan.h"

namespace vidrane {

// What FFmpeg logs for one frame of the tiny copy (8-bit values, 0..255).
struct FrameSample {
    long long pts = 0;
    double luma = 0.0;        // mean Y
    double difference = 0.0;  // mean |Y - Y of the previous frame| plus half the same of U and V
};

struct ShotRule {
    // A cut's difference is at least `floor`, at least `ratio` times the median of the moving
    // frames within `window_seconds` on both sides, and at least `peak_ratio` times the larger
    // of the nearest moving frame on each side (within about 0.12 s).
    double floor = 6.0;
    double ratio = 2.5;
    double peak_ratio = 2.0;
    double window_seconds = 0.5;
    // Frames that differ less than this from the previous one repeat it (or stand still): they
    // say nothing about the motion around a frame.
    double repeat_level = 0.6;
    // A brightness rise of at least `flash_rise` that falls back to within half of it of the
    // earlier level within `flash_seconds` is a flash, not a cut.
    double flash_rise = 8.0;
    double flash_seconds = 0.2;
    // Frames darker than this mean luma are black; a black stretch between two pictures is one
    // fade, cut where the picture comes back.
    double black_luma = 18.0;
    // A dissolve: at most `dissolve_seconds` of frames that all differ by half the floor or
    // more, far more than around them, while the mean luma moves at least `dissolve_luma`
    // steadily one way.
    double dissolve_seconds = 1.0;
    double dissolve_luma = 8.0;
    // Of two cuts closer than this the weaker goes.
    double min_shot_seconds = 0.3;
};

// The rule for a sensitivity word (trimmed, any case): "low", "medium", "high", "very high";
// any other word gives the rule of "high".
ShotRule shot_rule_for(std::string_view sensitivity);

// The frames (indices into `frames`) where shots begin, ascending: always 0 for a non-empty
// series, then every cut. `fps` scales the windows; without one 25 is assumed.
std::vector<std::size_t> detect_shots(const std::vector<FrameSample>& frames, std::optional<double> fps,
                                      const ShotRule& rule);

// The picture of a run's candidates as "showinfo" logs it: what a raw frame file holds.
struct CandidatePicture {
    std::string pixel_format;  // FFmpeg's name, "yuv420p"
    int width = 0;
    int height = 0;
    std::string sample_aspect;  // "1/1"; "0/1" where unknown
    // FFmpeg's names; "unknown" where the frames carry none.
    std::string color_range = "unknown";
    std::string color_space = "unknown";
    std::string color_primaries = "unknown";
    std::string color_trc = "unknown";

    bool operator==(const CandidatePicture&) const = default;
};

// Reads FFmpeg's lines of a scene-cut run: the per-frame statistics that "metadata=mode=print"
// logs and the pts of each candidate that "showinfo" logs, in the order the stills were written.
class ShotSeriesReader {
public:
    void read(std::string_view line);

    const std::vector<FrameSample>& frames() const { return frames_; }
    const std::vector<long long>& candidate_pts() const { return candidates_; }
    // A pts in seconds of the run, by the time base that "showinfo" logged; none before that.
    std::optional<double> time_of(long long pts) const;
    // The first candidate's picture; none when a later one differs from it (a stream that
    // changes size or format midway), before the first, or when no colours were logged (an
    // FFmpeg whose "showinfo" does not show them).
    std::optional<CandidatePicture> candidate_picture() const;

private:
    void note_picture();

    std::vector<FrameSample> frames_;
    std::vector<long long> candidates_;
    long long base_num_ = 0;
    long long base_den_ = 0;
    bool frame_open_ = false;
    std::optional<CandidatePicture> first_picture_;
    std::optional<CandidatePicture> last_picture_;
    bool pictures_differ_ = false;
    bool colours_logged_ = false;
};

// A shot's start and the candidate that stands for it: the one at its frame, else the nearest
// within two frames of it and within its transition (a hard cut's next two frames; ties go
// after the cut); none where no candidate (of those `available`, or any) is that near.
struct ShotStart {
    std::size_t frame;
    std::optional<std::size_t> candidate;
};
std::vector<ShotStart> shot_stills_of(const std::vector<FrameSample>& frames,
                                      const std::vector<long long>& candidate_pts,
                                      const std::vector<bool>* available, std::optional<double> fps,
                                      const ShotRule& rule);

// For each candidate, whether it opens a shot: the candidate at a cut the rule found, or, for a
// cut whose own frame wrote no still, the nearest candidate within two frames of it (after it
// for a hard cut).
std::vector<bool> candidates_to_keep(const std::vector<FrameSample>& frames,
                                     const std::vector<long long>& candidate_pts, std::optional<double> fps,
                                     const ShotRule& rule);

// The stills of a capturing run's shots: which candidates open a shot, and the cuts without one
// to be taken by seeking. A shot's still is the candidate at its cut's own frame, else the
// candidate nearest the cut within two frames of it and within its transition (a hard cut's
// next two frames; ties go after the cut), else its own frame fetched. `available` says
// which candidates still exist (none: all); `fetch` false takes no frame by seeking. Fetched
// still k is number `first_number + k`; its `step_time` is its frame's time in the run (what
// "showinfo" would have logged) and its seek point that frame's time in the video: FFmpeg starts
// decoding at the last keyframe at or before the point and drops the frames before it, so the
// frame lands at 0 and the next a whole gap later; `landing_window` is half the smallest such
// gap.
struct ShotStills {
    std::vector<bool> keep;
    std::vector<SeekStill> fetch;
    double landing_window = 0.0;
};

struct ShotStillChoice {
    double time_origin = 0.0;
    long long first_number = 1;
    const std::vector<bool>* available = nullptr;
    bool fetch = true;
};

// No plan when the log gives no time base, or candidates and frames that do not line up.
std::optional<ShotStills> plan_shot_stills(const ShotSeriesReader& series, std::optional<double> fps,
                                           const ShotRule& rule, const ShotStillChoice& choice);

// Which candidates can be deleted, and which encoded, while the run goes on, so that the raw
// frames of a long video never fill the disk: each candidate is judged once it lies far enough
// behind the newest frame, by the rule run over the frames around it. A candidate judged wrongly
// (the rule over the whole series may differ at its edges) is only a shot whose still comes from
// a neighbour or a seek, or a still encoded for nothing.
class ShotCandidatePruner {
public:
    ShotCandidatePruner(std::optional<double> fps, const ShotRule& rule);

    // The candidates (indices in write order) judged now, each once: those no cut wants, and
    // those that open a shot by the frames around them.
    struct Judgement {
        std::vector<std::size_t> unwanted;
        std::vector<std::size_t> wanted;
    };
    Judgement judge(const ShotSeriesReader& series);

private:
    ShotRule rule_;
    std::optional<double> fps_;
    std::size_t step_;     // frames between two judgements
    std::size_t horizon_;  // frames a candidate waits before it is judged
    std::size_t context_;  // frames the rule sees before the first judged candidate
    std::size_t judged_at_ = 0;
    std::size_t next_candidate_ = 0;
    std::size_t frame_cursor_ = 0;  // the frame of next_candidate_, searched onwards from here
};

// Whether fetching costs at most decoding the `frame_count` frames again plus a second: each
// seek counted as FFmpeg's start plus a second of frames from the keyframe before.
bool shot_fetch_pays(std::size_t fetch_count, std::size_t frame_count, std::optional<double> fps,
                     std::optional<long long> frame_pixels);

// Deletes the temporary frame files of the candidates that open no shot and drops them, and
// their times (and frame numbers, when given), from the lists. `temp_files`, `times` and
// `numbers` are in the order the candidates were written; files past the known candidates stay.
void drop_unkept_candidates(std::vector<std::filesystem::path>& temp_files, std::vector<double>& times,
                            const ShotSeriesReader& series, std::optional<double> fps, const ShotRule& rule,
                            std::vector<std::optional<long long>>* numbers = nullptr);
// The same by a decision per file: `keep` in the order the files were written.
void drop_unkept_candidates(std::vector<std::filesystem::path>& temp_files, std::vector<double>& times,
                            const std::vector<bool>& keep, std::vector<std::optional<long long>>* numbers);

// A line of the per-frame statistics, or one that "scdet" logs for each frame it picks (not worth
// keeping for a failure message).
bool is_frame_statistics_line(std::string_view line);

// FFmpeg's scene score (0..1) a frame must pass to be written as a candidate: as a raw frame
// (a copy of the decoded picture, about a tenth of a JPG's cost) where the kept ones are encoded
// after the run; as a still of the output format where a cut without one is fetched by
// seeking, and where it cannot be (FFmpeg's seek is not exact there).
inline constexpr double RAW_CANDIDATE_SCENE_FLOOR = 0.03;
inline constexpr double CANDIDATE_SCENE_FLOOR = 0.15;
inline constexpr double CANDIDATE_SCENE_FLOOR_WITHOUT_FETCH = 0.06;

// How many times the tiny copy halves a picture of `lines` lines (the smaller of its width and
// height, so that turning it does not matter) by taking every other line before it is averaged
// down: each halving keeps at least three lines per row of the copy. Taking lines costs nothing
// (FFmpeg's "field" only doubles the line step), while averaging the lines down costs by the
// lines read: the decoded frames come from other cores' caches, so in the run a Full HD
// picture's every fourth line cost 0.4 ms a frame, every eighth 0.2 ms.
int small_copy_line_halvings(std::optional<int> lines);

// Whether FFmpeg's scene score ("select" with "scene") takes frames of this pixel format (FFprobe's
// name) as they are. For others FFmpeg converts the frames it passes (4:4:4 and 10-bit 4:2:2 to
// 4:2:0, alpha to RGBA), so candidates it picks could not stand for the stills. An unknown
// format (empty) counts as taken.
bool shot_scene_score_keeps_picture(std::string_view pixel_format);

// How the candidates are picked: by "select" on FFmpeg's scene score, with the first frame; or by
// "scdet" on the same score, which takes more pixel formats as they are (FFmpeg 4.4 and later),
// with the first frame cut off by "trim" and put back before its picks by "interleave".
enum class ShotCandidatePick : unsigned char { select, scene_detector };

// The "-vf" text of a scene-cut run before any tone mapping: the tiny copy's statistics logged
// for every frame, and the candidates above `floor` passed on to "showinfo" and the writer.
// `without_checksum`: the FFmpeg knows "showinfo=checksum=0". `line_halvings`: from
// small_copy_line_halvings.
std::string shot_filter_chain(double floor = CANDIDATE_SCENE_FLOOR, bool without_checksum = true,
                              int line_halvings = 0, ShotCandidatePick pick = ShotCandidatePick::select);

}  // namespace vidrane
