#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/frame_timing.h"
#include "extract/interval_stills.h"

namespace vidrane {

// One interval still taken by seeking: the n-th still of the video holds frame `frame`, the
// frame nearest the time of its step; FFmpeg seeks accurately to `seek_seconds`, half a frame
// before it, and the first frame at or after that point is the one.
struct SeekStill {
    long long number = 0;  // n, from 1: the temporary frame counter
    long long frame = 0;
    double seek_seconds = 0.0;
    double step_time = 0.0;  // the step's time from the start, which names the still
    // On a read timeline: the frame's start on the player's clock (`frame` is its position), and
    // how far the frame FFmpeg passes first may show from `frame_start - seek_seconds` (FFmpeg
    // rounds the seek point to the stream's time base). No value on a grid of time × rate.
    std::optional<double> frame_start = std::nullopt;
    double landing_tolerance = 0.0;
};

// The stills of the interval grid, as the single run takes them (list_interval_stills).
std::vector<SeekStill> plan_seek_stills(const IntervalGrid& grid, std::optional<double> video_duration);

// The stills of a read timeline, as the single run takes them (plan_timeline_stills). Every seek
// point lies the same distance d before its frame's start, d half the shortest gap between a
// still's frame and its neighbours, so the frame before starts before the seek point and the
// first frame at or after it is the one; a first frame that starts within d of 0 is sought at 0.
// `start` is the In point (or 0): `step_time` counts from it, as the single run's names do. None
// when a still's frame starts before the container does (no seek point lies before it).
std::vector<SeekStill> plan_timeline_seek_stills(const FrameTimeline& timeline,
                                                 const std::vector<TimelineStill>& stills, double start);

// What the container index tells of the video stream, read by FFprobe without decoding.
struct KeyframeSample {
    int width = 0;
    int height = 0;
    bool constant_rate = false;     // r_frame_rate equals avg_frame_rate
    std::optional<double> spacing;  // the largest distance between keyframes seen, seconds
};

// Packets read from the index: enough to see a few keyframes of a common stream (one every
// 2 to 10 s at 30 fps) without reading much of the file.
inline constexpr int KEYFRAME_SAMPLE_PACKETS = 900;

std::vector<std::string> keyframe_probe_args(const std::filesystem::path& ffprobe,
                                             const std::string& video_path, double start);
// Reads "-of compact" output; no value when it holds no video stream.
std::optional<KeyframeSample> parse_keyframe_probe(std::string_view text);

// Whether the video is worth probing for keyframes at all: long enough, with stills far
// enough apart, that skipping frames could pay. With the frame size known, also whether seeking
// would pay even if every frame were a keyframe (FFmpeg's start per still alone may cost more).
bool seeking_may_pay(double part_seconds, double interval, double fps,
                     std::optional<long long> frame_pixels = std::nullopt);

// Whether seeking to each still costs clearly less than decoding the whole part once. The
// cost of a seek is the decoding from the keyframe before the still plus FFmpeg's own start,
// counted in frames of this size.
bool seeking_pays(const KeyframeSample& sample, std::size_t still_count, double part_seconds, double fps);

}  // namespace vidrane
