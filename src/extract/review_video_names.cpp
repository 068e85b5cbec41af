/*
 * Recognises review video file names by matching them from the end backwards: the tail, a known
 * rate, a known label, then the mark after a base name. Matching is exact, including upper and
 * lower case.
 */
#include "extract/review_video_names.h"

#include <algorithm>
#include <iterator>

namespace vidrane {

namespace {

constexpr std::string_view REVIEW_MARK = "_review_h265_";
constexpr std::string_view WIDTH_LABELS[] = {
    "800px", "1280px", "1920px", "3840px", "vertical_centercrop", "vertical_facecrop"};
constexpr std::string_view RATES[] = {"1", "2", "4", "8", "12", "24"};
constexpr std::string_view TAIL = "fps.mp4";

}  // namespace

// For "clip_review_h265_1280px_24fps.mp4" the rate is "24", the label "1280px" and the rest
// "clip_review_h265_".
bool is_review_video_name(std::string_view file_name) {
    if (!file_name.ends_with(TAIL)) return false;
    file_name.remove_suffix(TAIL.size());
    // "{label}_{fps}": the rate has no "_", so it follows the last one.
    const std::size_t rate_at = file_name.rfind('_');
    if (rate_at == std::string_view::npos) return false;
    const std::string_view rate = file_name.substr(rate_at + 1);
    if (std::find(std::begin(RATES), std::end(RATES), rate) == std::end(RATES)) return false;
    file_name = file_name.substr(0, rate_at);
    // Labels may contain "_", so they are compared as endings. "12800px" also ends with "800px",
    // but the "12" left before it fails the mark test.
    return std::any_of(std::begin(WIDTH_LABELS), std::end(WIDTH_LABELS), [file_name](std::string_view label) {
        if (!file_name.ends_with(label)) return false;
        const std::string_view before = file_name.substr(0, file_name.size() - label.size());
        // A base name is never empty.
        return before.size() > REVIEW_MARK.size() && before.ends_with(REVIEW_MARK);
    });
}

}  // namespace vidrane
