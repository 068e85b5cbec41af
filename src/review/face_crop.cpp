/*
 * Turns a list of stills into the FFmpeg filter of a vertical picture that keeps the face in view.
 * A sample of the stills is searched, the largest face in each gives one horizontal centre, and
 * the trimmed mean of those centres, scaled to the target size, becomes the crop offset. A step
 * that cannot give a value returns none, and the filter builder then settles for the centre crop.
 * The detector and cascade are looked up anew for each estimate, so no state is kept here between
 * calls.
 */
#include "review/face_crop.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <system_error>

#include "common/app_paths.h"
#include "common/decimal_number.h"
#include "review/face_detector.h"

namespace vidrane {

namespace {

// The error_code overload turns a path that cannot be examined into "no file" instead of an
// exception.
bool is_file(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec);
}

// Fixed point with `decimals` digits, independent of the C locale (Qt sets it from the user's).
std::string fixed_text(double value, int decimals) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

}  // namespace

bool face_detection_available() { return face_detector::available(); }

std::optional<std::filesystem::path> get_haar_cascade_path() {
    if (!face_detector::available()) return std::nullopt;
    // The try spans the whole loop, so an exception at one folder skips the remaining ones as
    // well.
    try {
        for (const auto& folder : face_detector::installed_cascade_folders()) {
            auto candidate = folder / HAAR_CASCADE_FILE;
            if (is_file(candidate)) return candidate;
        }
    } catch (...) {
        // Not finding OpenCV's folder only means trying the copy beside the program.
    }
    auto beside_program = app_dir() / HAAR_CASCADE_FILE;
    if (is_file(beside_program)) return beside_program;
    return std::nullopt;
}

std::optional<FaceFinder> installed_face_finder() {
    const auto cascade = get_haar_cascade_path();
    if (!cascade) return std::nullopt;
    return face_detector::load_face_finder(*cascade);
}

std::optional<FaceRect> select_primary_face(const std::vector<FaceRect>& faces) {
    std::optional<FaceRect> primary;
    long long primary_area = 0;
    for (const auto& face : faces) {
        // Widened before multiplying, so the area of a large face cannot overflow int.
        long long area = static_cast<long long>(face.w) * face.h;
        if (!primary || area > primary_area) {
            primary = face;
            primary_area = area;
        }
    }
    return primary;
}

std::vector<std::size_t> face_sample_positions(std::size_t still_count) {
    std::vector<std::size_t> positions;
    if (still_count <= FACE_SAMPLE_MAX_STILLS) {
        positions.resize(still_count);
        std::iota(positions.begin(), positions.end(), std::size_t{0});
        return positions;
    }
    // Rounding down can leave more than twelve multiples in range, so the loop also stops at the
    // size limit: 30 stills give step 2 and end at position 22.
    std::size_t step = std::max<std::size_t>(1, still_count / FACE_SAMPLE_MAX_STILLS);
    for (std::size_t at = 0; at < still_count && positions.size() < FACE_SAMPLE_MAX_STILLS; at += step) {
        positions.push_back(at);
    }
    return positions;
}

std::optional<double> trimmed_mean_of_centers(std::vector<double> centers) {
    if (centers.empty()) return std::nullopt;
    std::sort(centers.begin(), centers.end());
    std::size_t first = 0;
    std::size_t end = centers.size();
    if (centers.size() >= FACE_TRIM_MIN_CENTERS) {
        // Ten centres lose two at each end and six are averaged; four lose one at each end and two
        // are left.
        std::size_t trim = std::max<std::size_t>(1, centers.size() / 5);
        if (centers.size() > 2 * trim) {
            first = trim;
            end -= trim;
        }
    }
    double sum = 0.0;
    for (std::size_t i = first; i < end; ++i) sum += centers[i];
    return sum / static_cast<double>(end - first);
}

std::optional<double> estimate_face_crop_center_x(const std::vector<std::filesystem::path>& stills,
                                                  const FaceFinder& find_faces) {
    std::vector<double> centers;
    for (std::size_t position : face_sample_positions(stills.size())) {
        // A still without a face adds no centre, so it does not pull the mean to either side.
        if (auto face = select_primary_face(find_faces(stills[position]))) {
            // Halved as a double to keep half pixels: x 100 and width 75 give 137.5.
            centers.push_back(face->x + face->w / 2.0);
        }
    }
    return trimmed_mean_of_centers(std::move(centers));
}

std::optional<double> estimate_face_crop_center_x(const std::vector<std::filesystem::path>& stills) {
    if (stills.empty()) return std::nullopt;
    // One cascade for all sampled stills of this call; it is looked up afresh on the next call.
    const auto find_faces = installed_face_finder();
    if (!find_faces) return std::nullopt;
    return estimate_face_crop_center_x(stills, *find_faces);
}

double face_crop_x(double face_center_x, ImageSize still) {
    // The larger ratio makes the picture cover the target both ways, matching the scale step of
    // the filter. Both sides must be positive. A 1920x1080 still scales by 1.7778 to 3413.33 wide,
    // so the offset may run from 0 to 2333.33; a face centred at 960 gives 1706.67 - 540 =
    // 1166.67.
    double scale_factor = std::max(static_cast<double>(VERTICAL_TARGET_W) / still.width,
                                   static_cast<double>(VERTICAL_TARGET_H) / still.height);
    double scaled_w = still.width * scale_factor;
    double crop_x = std::max(0.0, std::min(std::max(0.0, scaled_w - VERTICAL_TARGET_W),
                                           face_center_x * scale_factor - VERTICAL_TARGET_W / 2.0));
    return crop_x + 0.0;  // never "-0.00"
}

std::string face_crop_filter(double crop_x) {
    // The centre-crop filter ends with the crop size, so the added fields become crop's x and y:
    // 1166.67 yields "crop=1080:1920:1166.67:0".
    return std::string(VERTICAL_CENTER_CROP_FILTER) + ":" + fixed_text(crop_x, 2) + ":0";
}

VerticalReviewFilter center_crop_review_filter() {
    return {std::string(VERTICAL_CENTER_CROP_FILTER), std::string(VERTICAL_CENTER_CROP_LABEL)};
}

VerticalReviewFilter build_vertical_review_filter(WorkerContext& context,
                                                  const std::vector<std::filesystem::path>& stills) {
    std::string crop_mode =
        to_lower_ascii(trim_whitespace(context.settings.text(keys::REVIEW_VIDEO_CROP_MODE)));
    if (crop_mode != FACE_DETECT_CROP_MODE) return center_crop_review_filter();

    if (!face_detection_available()) {
        context.queue.queue_log(std::string(NO_OPENCV_LOG_TEXT));
        return center_crop_review_filter();
    }

    // A missing or unloadable cascade also comes back as no value, so it is logged with the same
    // text as a search that found no face.
    auto face_center_x = estimate_face_crop_center_x(stills);
    if (!face_center_x) {
        context.queue.queue_log(std::string(NO_USABLE_FACE_LOG_TEXT));
        return center_crop_review_filter();
    }

    // The first still's size stands for all of them.
    auto size = face_detector::read_image_size(stills.front());
    // face_crop_x divides by both sides. The list cannot be empty at this point, since a centre
    // came from one of its stills.
    if (!size || size->width <= 0 || size->height <= 0) return center_crop_review_filter();

    return {face_crop_filter(face_crop_x(*face_center_x, *size)), std::string(VERTICAL_FACE_CROP_LABEL)};
}

}  // namespace vidrane
