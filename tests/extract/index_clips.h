#pragma once

// Index-coded test clips: every frame shows its own index (or an index the clip chooses) as 16
// black-or-white bars, lowest bit on the left, so a still can be decoded back to the frame it
// holds. Neighbouring indices differ by a whole bar, far more than FFmpeg's duplicate and scene
// detectors would ever take for noise. Header only; needs FFmpeg on the PATH (see
// support/media.h).

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "process/child_process.h"
#include "support/media.h"

namespace vidrane::test {

inline constexpr int INDEX_CLIP_WIDTH = 256;  // 16 bars of 16 pixels
inline constexpr int INDEX_CLIP_HEIGHT = 16;
inline constexpr int INDEX_CLIP_BITS = 16;

// The index each frame shows, as a geq expression of the frame number N.
inline std::string index_of_frame() { return "N"; }
// Frames first..last all show `first`: a still stretch.
inline std::string index_with_still_stretch(int first, int last) {
    return "if(between(N\\," + std::to_string(first) + "\\," + std::to_string(last) + ")\\," +
           std::to_string(first) + "\\,N)";
}
// Shots of `length` frames, each showing the index of its first frame.
inline std::string index_in_shots(int length) {
    return "floor(N/" + std::to_string(length) + ")*" + std::to_string(length);
}

// Writes `frame_count` frames at `rate` (an FFmpeg rate such as "30000/1001") to `file`.
// Lossless: FFV1 for most extensions, H.264 at qp 0 in an MPEG transport stream for ".ts",
// ".mts" and ".m2ts" (needs an FFmpeg with libx264, as Debian's and the usual Windows builds have).
// `retime`, a setpts expression, moves frames in time (for FFV1 clips).
// The lavfi source of an index clip (before its pixel format), for clips made other ways.
inline std::string index_clip_source(const std::string& rate, int frame_count,
                                     const std::string& index = index_of_frame(),
                                     const std::string& retime = "") {
    return "nullsrc=size=" + std::to_string(INDEX_CLIP_WIDTH) + "x" + std::to_string(INDEX_CLIP_HEIGHT) +
           ":rate=" + rate + ",trim=end_frame=" + std::to_string(frame_count) + ",geq=lum='255*mod(floor((" +
           index + ")/pow(2\\,floor(X/16)))\\,2)':cb=128:cr=128" +
           (retime.empty() ? std::string() : ",setpts='" + retime + "'");
}

inline void make_index_clip(const std::filesystem::path& file, const std::string& rate, int frame_count,
                            const std::string& index = index_of_frame(), const std::string& retime = "") {
    const std::string source = index_clip_source(rate, frame_count, index, retime);
    const std::string ext = utf8_from_path(file.extension());
    std::vector<std::string> args{"-f", "lavfi", "-i"};
    if (ext == ".ts" || ext == ".mts" || ext == ".m2ts") {
        args.insert(args.end(), {source + ",format=yuv420p", "-c:v", "libx264", "-qp", "0"});
    } else {
        args.insert(args.end(), {source + ",format=gray", "-c:v", "ffv1"});
    }
    args.push_back(utf8_from_path(file));
    run_fixture_ffmpeg(args);
}

// The index shown by each still, in order, decoded by one FFmpeg run over all of them.
inline std::vector<long long> decode_still_indices(const std::vector<std::filesystem::path>& stills) {
    if (stills.empty()) return {};
    const std::optional<std::filesystem::path> ffmpeg = system_ffmpeg();
    if (!ffmpeg) throw std::runtime_error("ffmpeg not found on the PATH");
    const std::filesystem::path list = stills.front().parent_path() / "index_clip_stills.txt";
    {
        std::ofstream out(list, std::ios::binary);
        out << "ffconcat version 1.0\n";
        for (const auto& still : stills) {
            std::string text = utf8_from_path(std::filesystem::absolute(still));
            std::string quoted;
            for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            out << "file '" << quoted << "'\n";
        }
    }
    // "-vsync 0": every listed still is one frame, whatever timestamps the list gives them.
    const CapturedRun run =
        run_and_capture({utf8_from_path(*ffmpeg), "-v", "error", "-f", "concat", "-safe", "0", "-i",
                         utf8_from_path(list), "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::filesystem::remove(list);
    if (run.exit_code != 0) throw std::runtime_error("decoding stills failed: " + run.err);
    const std::size_t frame_size = static_cast<std::size_t>(INDEX_CLIP_WIDTH) * INDEX_CLIP_HEIGHT;
    std::vector<long long> indices;
    for (std::size_t at = 0; at + frame_size <= run.out.size(); at += frame_size) {
        long long index = 0;
        for (int bit = 0; bit < INDEX_CLIP_BITS; ++bit) {
            // The middle of the bar, away from any chroma or scaling blur at its edges.
            const std::size_t pixel = at + (INDEX_CLIP_HEIGHT / 2) * INDEX_CLIP_WIDTH + bit * 16 + 8;
            if (static_cast<unsigned char>(run.out[pixel]) >= 128) index |= 1LL << bit;
        }
        indices.push_back(index);
    }
    if (indices.size() != stills.size()) throw std::runtime_error("decoded a different number of stills");
    return indices;
}

// The frame number a still's name carries ("..._f000300.png" gives 300), if any.
inline std::optional<long long> frame_number_in_name(const std::filesystem::path& still) {
    static const std::regex pattern("_f(-?[0-9]+)(_[0-9]+)?$");
    const std::string stem = utf8_from_path(still.stem());
    std::smatch match;
    if (!std::regex_search(stem, match, pattern)) return std::nullopt;
    return std::stoll(match[1].str());
}

// The time in seconds of a still's filename timecode ("..._00-01-05-250..." gives 65.25), if any.
inline std::optional<double> timecode_in_name(const std::filesystem::path& still) {
    static const std::regex pattern("_([0-9]{2,})-([0-9]{2})-([0-9]{2})-([0-9]{3})(_|$)");
    const std::string stem = utf8_from_path(still.stem());
    std::smatch match;
    if (!std::regex_search(stem, match, pattern)) return std::nullopt;
    return std::stod(match[1].str()) * 3600 + std::stod(match[2].str()) * 60 + std::stod(match[3].str()) +
           std::stod(match[4].str()) / 1000.0;
}

}  // namespace vidrane::test
