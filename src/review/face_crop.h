#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/worker_context.h"

namespace vidrane {

inline constexpr std::string_view HAAR_CASCADE_FILE = "haarcascade_frontalface_default.xml";
inline constexpr std::size_t FACE_SAMPLE_MAX_STILLS = 12;
inline constexpr double FACE_DETECT_SCALE_FACTOR = 1.1;
inline constexpr int FACE_DETECT_MIN_NEIGHBOURS = 5;
inline constexpr int FACE_DETECT_MIN_SIZE = 60;
inline constexpr std::size_t FACE_TRIM_MIN_CENTERS = 4;
inline constexpr int VERTICAL_TARGET_W = 1080;
inline constexpr int VERTICAL_TARGET_H = 1920;

inline constexpr std::string_view VERTICAL_CENTER_CROP_FILTER =
    "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920";
inline constexpr std::string_view VERTICAL_CENTER_CROP_LABEL = "vertical_centercrop";
inline constexpr std::string_view VERTICAL_FACE_CROP_LABEL = "vertical_facecrop";
inline constexpr std::string_view FACE_DETECT_CROP_MODE = "face detect";

inline constexpr std::string_view NO_OPENCV_LOG_TEXT =
    "OpenCV not installed, falling back to center crop for vertical review video.";
inline constexpr std::string_view NO_USABLE_FACE_LOG_TEXT =
    "Face detect found no usable face, falling back to center crop for vertical review video.";

// A face as the detector gives it, in whole pixels of the still.
struct FaceRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    friend bool operator==(const FaceRect&, const FaceRect&) = default;
};

struct ImageSize {
    int width = 0;
    int height = 0;
};

struct VerticalReviewFilter {
    std::string filter;
    std::string width_label;
};

// Finds the faces in one still; a still that cannot be read has none.
using FaceFinder = std::function<std::vector<FaceRect>(const std::filesystem::path&)>;

// True when this build carries OpenCV's face detector.
bool face_detection_available();

// The frontal-face cascade of the installed OpenCV, else the one beside the program.
std::optional<std::filesystem::path> get_haar_cascade_path();

// The detector of the cascade found by get_haar_cascade_path, loaded; no value without OpenCV
// or a cascade it can load.
std::optional<FaceFinder> installed_face_finder();

// Largest area; the first of equal areas.
std::optional<FaceRect> select_primary_face(const std::vector<FaceRect>& faces);

// Positions (from 0) of the stills examined for faces: at most 12, spread evenly.
std::vector<std::size_t> face_sample_positions(std::size_t still_count);

// Mean of the centres after dropping count // 5 (at least 1) from each end when there are 4
// or more; no value for none.
std::optional<double> trimmed_mean_of_centers(std::vector<double> centers);

std::optional<double> estimate_face_crop_center_x(const std::vector<std::filesystem::path>& stills);
std::optional<double> estimate_face_crop_center_x(const std::vector<std::filesystem::path>& stills,
                                                  const FaceFinder& find_faces);

// Left edge of the 1080-wide window in the picture scaled to cover 1080x1920, kept inside it.
double face_crop_x(double face_center_x, ImageSize still);

// The face-crop filter with the offset written with two decimals.
std::string face_crop_filter(double crop_x);

VerticalReviewFilter center_crop_review_filter();

// Reads `review_video_crop_mode` now; may run face detection and log why it fell back.
VerticalReviewFilter build_vertical_review_filter(WorkerContext& context,
                                                  const std::vector<std::filesystem::path>& stills);

}  // namespace vidrane
