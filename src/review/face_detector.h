#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "review/face_crop.h"

// The OpenCV side of the face crop; a build without OpenCV gets the stand-ins that find nothing.
namespace vidrane::face_detector {

bool available();

// Folders where the installed OpenCV may keep its Haar cascades, most likely first.
std::vector<std::filesystem::path> installed_cascade_folders();

// A detector loaded from the cascade file, or no value when it does not load.
std::optional<FaceFinder> load_face_finder(const std::filesystem::path& cascade_file);

// Size of the picture, or no value when the file cannot be read as an image.
std::optional<ImageSize> read_image_size(const std::filesystem::path& image);

}  // namespace vidrane::face_detector
