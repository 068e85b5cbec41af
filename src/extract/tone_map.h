#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "extract/probe.h"

namespace vidrane {

enum class HdrTransfer { none, pq, hlg };

// PQ ("smpte2084") or HLG ("arib-std-b67") by the stream's transfer tag; BT.2020 primaries
// alone do not make a source HDR (10-bit SDR uses them too).
HdrTransfer hdr_transfer_of(const VideoColor& color);

// Reference white in nits: linear 1.0 after the first conversion, as ordinary video has it.
inline constexpr int TONE_MAP_REFERENCE_NITS = 100;

// The filters that turn a decoded HDR frame into what the output format stores, joined by ",";
// empty for a source that is not HDR and for formats that get no conversion. JPG, PNG and DPX
// get BT.709 at 8 bits with the highlights rolled off; EXR gets linear BT.709 light with
// reference white at 1.0 and the highlights above it kept.
// Only options that FFmpeg 4.1's zscale and tonemap already had are used.
std::string tone_map_filters(const VideoColor& color, std::string_view output_format);

// The frame selection first, so that only the picked frames are converted and the selection
// sees the frames as decoded; then the conversion.
std::string append_filters(std::string chain, std::string_view more);

// Whether the list that "ffmpeg -filters" prints names `filter` (a line of flags, the name,
// the kinds of its pads and a description).
bool filter_list_has(std::string_view filters_output, std::string_view filter);

// Whether the FFmpeg at `ffmpeg` has zscale and tonemap. It is asked once per path and the
// answer kept for the life of the process; a failed question counts as no, and is asked again
// next time. `start` starts FFmpeg.
bool ffmpeg_can_tone_map(const std::filesystem::path& ffmpeg,
                         const ProcessStarter& start = ChildProcess::start);

// Whether the FFmpeg at `ffmpeg` knows "showinfo=checksum=0" (FFmpeg 4.1 does not), asked and
// kept the same way. Without its checksums "showinfo" costs next to nothing per frame.
bool ffmpeg_showinfo_can_skip_checksum(const std::filesystem::path& ffmpeg,
                                       const ProcessStarter& start = ChildProcess::start);

}  // namespace vidrane
