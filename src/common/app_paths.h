#pragma once

#include <filesystem>

namespace vidrane {

// Folder of the running executable, absolute, links resolved; independent of the working folder.
std::filesystem::path app_dir();

}  // namespace vidrane
