#include "review/face_detector.h"

#if VIDRANE_HAVE_OPENCV

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QByteArray>
#include <QImage>

#include "common/decimal_number.h"
#include "common/path_text.h"

namespace vidrane::face_detector {

namespace {

// Whole file through the standard library, so paths beyond the narrow code page work on Windows,
// where OpenCV's own file functions take narrow strings.
std::optional<std::string> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

cv::Mat read_colour_picture(const std::filesystem::path& file) {
    auto bytes = read_bytes(file);
    // imdecode refuses an empty buffer with an exception; an empty file is just unreadable.
    if (!bytes || bytes->empty()) return {};
    cv::Mat buffer(1, static_cast<int>(bytes->size()), CV_8UC1, bytes->data());
    cv::Mat picture = cv::imdecode(buffer, cv::IMREAD_COLOR);
    if (!picture.empty()) return picture;
    // An OpenCV built without image libraries (the Windows build) reads no JPG or PNG: Qt's
    // readers do.
    QImage image =
        QImage::fromData(QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (image.isNull()) return {};
    image = image.convertToFormat(QImage::Format_BGR888);
    cv::Mat wrapped(image.height(), image.width(), CV_8UC3, image.bits(),
                    static_cast<size_t>(image.bytesPerLine()));
    return wrapped.clone();
}

// The prefix OpenCV was installed under, as its build information states it.
std::optional<std::filesystem::path> opencv_install_prefix() {
    std::istringstream info(cv::getBuildInformation());
    std::string line;
    while (std::getline(info, line)) {
        auto at = line.find("Install to:");
        if (at == std::string::npos) continue;
        auto prefix =
            trim_whitespace(std::string_view(line).substr(at + std::string_view("Install to:").size()));
        if (prefix.empty()) return std::nullopt;
        return path_from_utf8(prefix);
    }
    return std::nullopt;
}

}  // namespace

bool available() { return true; }

std::vector<std::filesystem::path> installed_cascade_folders() {
    std::vector<std::filesystem::path> folders;
    if (auto data = environment_path("OPENCV_DATA_PATH")) {
        folders.push_back(*data / "haarcascades");
        folders.push_back(*data);
    }
    if (auto prefix = opencv_install_prefix()) {
        folders.push_back(*prefix / "share" / "opencv4" / "haarcascades");
        folders.push_back(*prefix / "share" / "OpenCV" / "haarcascades");
        folders.push_back(*prefix / "etc" / "haarcascades");  // layout of the Windows packages
    }
#ifndef _WIN32
    folders.emplace_back("/usr/share/opencv4/haarcascades");
    folders.emplace_back("/usr/local/share/opencv4/haarcascades");
#endif
    return folders;
}

std::optional<FaceFinder> load_face_finder(const std::filesystem::path& cascade_file) {
    auto xml = read_bytes(cascade_file);
    if (!xml || xml->empty()) return std::nullopt;
    // Parsed from memory: OpenCV would open the file through a narrow path.
    cv::FileStorage storage(*xml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (!storage.isOpened()) return std::nullopt;
    auto classifier = std::make_shared<cv::CascadeClassifier>();
    if (!classifier->read(storage.getFirstTopLevelNode()) || classifier->empty()) return std::nullopt;

    return FaceFinder([classifier](const std::filesystem::path& image) {
        std::vector<FaceRect> faces;
        cv::Mat picture = read_colour_picture(image);
        if (picture.empty()) return faces;
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> found;
        classifier->detectMultiScale(grey, found, FACE_DETECT_SCALE_FACTOR, FACE_DETECT_MIN_NEIGHBOURS, 0,
                                     cv::Size(FACE_DETECT_MIN_SIZE, FACE_DETECT_MIN_SIZE));
        faces.reserve(found.size());
        for (const auto& rect : found) faces.push_back({rect.x, rect.y, rect.width, rect.height});
        return faces;
    });
}

std::optional<ImageSize> read_image_size(const std::filesystem::path& image) {
    cv::Mat picture = read_colour_picture(image);
    if (picture.empty()) return std::nullopt;
    return ImageSize{picture.cols, picture.rows};
}

}  // namespace vidrane::face_detector

#else  // no OpenCV in this build

namespace vidrane::face_detector {

bool available() { return false; }

std::vector<std::filesystem::path> installed_cascade_folders() { return {}; }

std::optional<FaceFinder> load_face_finder(const std::filesystem::path&) { return std::nullopt; }

std::optional<ImageSize> read_image_size(const std::filesystem::path&) { return std::nullopt; }

}  // namespace vidrane::face_detector

#endif
