/*
 * Runs is_review_video_name over a table of file names, each paired with the expected answer. An
 * accepted name has a non-empty base, the marker _review_h265_, a known pixel width or one of two
 * vertical crop words, a known frame rate and a lower-case .mp4 ending.
 */
#include "extract/review_video_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vidrane {
namespace {

TEST(IsReviewVideoName, OnlyTheNamesWeWrite) {
    struct Case {
        std::string name;
        bool ours;
    };
    // The base may hold spaces, dots or even a whole review suffix, so the match has to be
    // anchored at the end of the name. With .mp4.mp4 the text before the final extension ends in
    // .mp4 and not in a rate, which is why it fails.
    const std::vector<Case> cases = {
        {"clip_review_h265_1280px_8fps.mp4", true},
        {"clip_review_h265_800px_1fps.mp4", true},
        {"clip_review_h265_3840px_24fps.mp4", true},
        {"clip_review_h265_1920px_12fps.mp4", true},
        {"clip_review_h265_vertical_facecrop_12fps.mp4", true},
        {"clip_review_h265_vertical_centercrop_2fps.mp4", true},
        {"my take.v2_review_h265_1280px_4fps.mp4", true},
        {"a_review_h265_800px_1fps_review_h265_800px_1fps.mp4", true},
        {"x_review_h265_1280px_8fps.mp4", true},
        // Not ours: another width, rate, codec or container, letter case, or no base name.
        {"clip_review_h265_720px_8fps.mp4", false},
        {"clip_review_h265_1280px_30fps.mp4", false},
        {"clip_review_h265_1280px_08fps.mp4", false},
        {"clip_review_h265_1280px_fps.mp4", false},
        {"clip_review_h264_1280px_8fps.mp4", false},
        {"clip_review_h265_1280px_8fps.mov", false},
        {"clip_review_h265_1280px_8fps.MP4", false},
        {"clip_REVIEW_h265_1280px_8fps.mp4", false},
        {"clip_review_h265_vertical_8fps.mp4", false},
        {"clip_review_h265__8fps.mp4", false},
        {"_review_h265_1280px_8fps.mp4", false},
        {"clipreview_h265_1280px_8fps.mp4", false},
        {"clip_review_h265_1280px_8fps.mp4.mp4", false},
        {"clip.mp4", false},
        {"8fps.mp4", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_review_video_name(c.name), c.ours) << c.name;
}

}  // namespace
}  // namespace vidrane
