#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/probe.h"
#include "extract/worker_context.h"

namespace vidrane {

// Why a video's frames cannot be placed by time × frame rate, so that their timestamps must be
// read (empty: they can). The rate FFprobe gives is then a guess: variable rate (the rate and
// the average differ), a clock rate (a phone file's 90 kHz), Matroska and WebM (millisecond
// timestamps, the rate an average or a guess), AVI (index slots that hold no frame, a reorder
// delay), or a video that starts after the container does. Without a rate nothing is read.
std::string timing_read_reason(const ProbeAnswers& answers, std::string_view video_path);

// Whether FFmpeg's accurate seek finds the frames of a read timeline: it seeks on the player's
// clock (the timestamp less the container's start), as the timeline counts. So in MP4 and
// QuickTime files (variable rate, a phone's clock, a late start) and in Matroska and WebM. Not
// in AVI: its time base is one index slot, and FFmpeg rounds the seek point to the time base, so
// a point between two neighbouring frames lands on either (and with B-frames the decoder shows
// each frame a slot after its packet's time); nor in containers that were not checked.
bool timeline_seek_is_exact(std::string_view video_path);

// The frames a decoder shows, read from the video's packets without decoding.
struct FrameTimeline {
    std::vector<double> times;  // each frame's start on the player's clock, ascending
    std::optional<double> end;  // the last frame's start plus its duration
    // Frames shown before the first keyframe (the first packet marked K, in decode order, also
    // one an edit list discards): a stream cut in the middle of a GOP, or the B-frames of an
    // open GOP's first keyframe, which need frames the file does not hold. A decoder may not show
    // them; the first frames are decoded to tell (leading_frames_probe_args).
    std::size_t leading_before_keyframe = 0;
    std::size_t packets_to_keyframe = 0;  // packets listed up to and with that keyframe
};

// FFprobe's list of the first video stream's packets (and its time base).
std::vector<std::string> timeline_probe_args(const std::filesystem::path& ffprobe,
                                             const std::string& video_path);

// Reads the answer to timeline_probe_args ("-of csv"). `start_time` is the container's start,
// `reorder_delay` the decoder's delay in frames (AVI stores no presentation times: its frames
// show in slot order, that many slots late). Packets marked discarded (an edit list leaves them
// out) or empty (an AVI slot without a frame) are no frames. No value without any frame.
std::optional<FrameTimeline> parse_timeline_probe(std::string_view csv_text, double start_time,
                                                  int reorder_delay);

// FFprobe's list of the frames decoded from the first `packets` packets of the first video stream.
std::vector<std::string> leading_frames_probe_args(const std::filesystem::path& ffprobe,
                                                   const std::string& video_path, std::size_t packets);

// Drops from the timeline the frames before its first keyframe that the decoder did not show,
// by the answer to leading_frames_probe_args ("-of csv": each frame's best-effort time in the
// time base's ticks). False when the answer shows no frame.
bool drop_unshown_leading_frames(FrameTimeline& timeline, std::string_view csv_text, double start_time);

// Runs the read (never fails toward the caller: no value), and where frames come before the
// first keyframe, the decode of the first frames that tells which of them a decoder shows
// (no value when it fails: the positions are not known). Cancel ends both.
std::optional<FrameTimeline> read_frame_timeline(const WorkerContext& context, const std::string& video_path,
                                                 const ProbeAnswers& answers);

// The position (from 0) of the frame that starts at `time`: within a small tolerance of a
// frame's start, else no value.
std::optional<long long> frame_position(const FrameTimeline& timeline, double time);

// The number of frames that start before `time`.
long long frames_before(const FrameTimeline& timeline, double time);

// Every-frame mode's part on a read timeline: a frame is inside when it starts at or after the In
// point and before the Out point, by its own timestamp. Each cut lies midway between the last
// frame outside and the first inside, so that FFmpeg's times (which can differ from the read ones
// by a tick of rounding) fall on the same side.
struct TimelinePart {
    // Where the run starts reading: the start of the frame `lead_frames` + 1 before the first one
    // inside (none: from the start).
    std::optional<double> seek;
    std::optional<double> from;    // frames at or after this are inside (In)
    std::optional<double> before;  // frames before this are inside (Out)
};
TimelinePart timeline_part(const FrameTimeline& timeline, std::optional<double> in_sec,
                           std::optional<double> out_sec, int lead_frames = 0);

// An interval still on a read timeline.
struct TimelineStill {
    double step_time;  // start + k × interval, from the start of the video
    long long position;
};

// Step t = start + k × interval (t < end, the Out point or the end of the video) gets the frame
// whose start is nearest t (an exact tie: the even position), among the frames that exist; a
// frame that several steps land on is taken once, under the first. A step past the middle of
// the last frame gives none.
std::vector<TimelineStill> plan_timeline_stills(const FrameTimeline& timeline, double start, double interval,
                                                std::optional<double> out_point);

// FFmpeg "select" expression that passes the frames at these positions (ascending), counted
// among the frames the decoder gives from the start: runs of even spacing are written as one
// term each.
std::string position_select_expression(const std::vector<long long>& positions);

}  // namespace vidrane
