#include "extract/tone_map.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/decimal_number.h"
#include "common/output_format.h"
#include "common/path_text.h"

namespace vidrane {

namespace {

bool untagged(const std::string& tag) {
    return tag.empty() || tag == "unknown" || tag == "unspecified" || tag == "reserved";
}

// zscale refuses a frame whose primaries or matrix it does not know, so untagged ones are taken
// as the BT.2020 that HDR video uses. zscale's oldest value names ("2020", "2020_ncl", "709")
// are used because its later aliases are missing from older builds.
std::string to_linear_light(const VideoColor& color, HdrTransfer transfer) {
    std::string filter = "zscale=tin=";
    filter += transfer == HdrTransfer::pq ? "smpte2084" : "arib-std-b67";
    if (untagged(color.primaries)) filter += ":pin=2020";
    if (untagged(color.matrix)) filter += ":min=2020_ncl";
    filter += ":t=linear:npl=" + std::to_string(TONE_MAP_REFERENCE_NITS);
    return filter + ",format=gbrpf32le,zscale=p=709";
}

}  // namespace

HdrTransfer hdr_transfer_of(const VideoColor& color) {
    if (color.transfer == "smpte2084") return HdrTransfer::pq;
    if (color.transfer == "arib-std-b67") return HdrTransfer::hlg;
    return HdrTransfer::none;
}

std::string tone_map_filters(const VideoColor& color, std::string_view output_format) {
    const HdrTransfer transfer = hdr_transfer_of(color);
    if (transfer == HdrTransfer::none) return {};
    const std::optional<OutputFormatRow> row = find_output_format(output_format);
    if (!row) return {};
    if (row->keeps_linear_light)
        return to_linear_light(color, transfer) + ",format=" + std::string(row->pixel_format);
    // Mobius leaves everything below half of reference white as it is and rolls off smoothly
    // above it up to the peak: of the curves measured (bench/hdr_tone_map.sh) the closest to the
    // ordinary picture that still keeps highlights apart. desat=0 keeps bright colours coloured
    // instead of bleaching them towards white.
    return to_linear_light(color, transfer) + ",tonemap=mobius:param=0.5:desat=0,zscale=t=709,format=gbrp";
}

std::string append_filters(std::string chain, std::string_view more) {
    if (more.empty()) return chain;
    if (!chain.empty()) chain += ',';
    chain += more;
    return chain;
}

bool filter_list_has(std::string_view filters_output, std::string_view filter) {
    while (!filters_output.empty()) {
        const std::size_t end = filters_output.find('\n');
        std::string_view line = filters_output.substr(0, end);
        filters_output = end == std::string_view::npos ? std::string_view() : filters_output.substr(end + 1);

        // " TSC zscale            V->V       Apply resizing, ..."
        std::vector<std::string_view> words;
        while (words.size() < 3) {
            line = trim_whitespace(line);
            if (line.empty()) break;
            const std::size_t gap = line.find_first_of(" \t");
            words.push_back(line.substr(0, gap));
            line = gap == std::string_view::npos ? std::string_view() : line.substr(gap);
        }
        if (words.size() == 3 && words[1] == filter && words[2].find("->") != std::string_view::npos)
            return true;
    }
    return false;
}

bool ffmpeg_can_tone_map(const std::filesystem::path& ffmpeg, const ProcessStarter& start) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, bool> answers;
    {
        std::lock_guard lock(mutex);
        if (const auto known = answers.find(ffmpeg); known != answers.end()) return known->second;
    }
    const std::optional<std::string> list = run_probe({utf8_from_path(ffmpeg), "-hide_banner", "-filters"},
                                                      PROBE_TIME_LIMIT, nullptr, nullptr, start);
    if (!list) return false;
    const bool can = filter_list_has(*list, "zscale") && filter_list_has(*list, "tonemap");
    std::lock_guard lock(mutex);
    answers[ffmpeg] = can;
    return can;
}

bool ffmpeg_showinfo_can_skip_checksum(const std::filesystem::path& ffmpeg, const ProcessStarter& start) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, bool> answers;
    {
        std::lock_guard lock(mutex);
        if (const auto known = answers.find(ffmpeg); known != answers.end()) return known->second;
    }
    const std::optional<std::string> help =
        run_probe({utf8_from_path(ffmpeg), "-hide_banner", "-h", "filter=showinfo"}, PROBE_TIME_LIMIT,
                  nullptr, nullptr, start);
    if (!help) return false;
    // The option's line of the filter's help: "   checksum   <boolean>  ...".
    std::size_t at = help->find("checksum");
    bool can = false;
    while (at != std::string::npos && !can) {
        const std::size_t line_start = help->rfind('\n', at);
        const std::string_view before(help->data() + (line_start == std::string::npos ? 0 : line_start + 1),
                                      at - (line_start == std::string::npos ? 0 : line_start + 1));
        can = before.find_first_not_of(' ') == std::string_view::npos && help->compare(at + 8, 1, " ") == 0;
        at = help->find("checksum", at + 8);
    }
    std::lock_guard lock(mutex);
    answers[ffmpeg] = can;
    return can;
}

}  // namespace vidrane
