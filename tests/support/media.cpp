#include "support/media.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "extract/child_process.h"
#include "extract/path_text.h"

namespace vidrane::test {

namespace {

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* path_env = std::getenv("PATH");
    if (!path_env) return std::nullopt;
    std::stringstream dirs(path_env);
    std::string dir;
#ifdef _WIN32
    const char separator = ';';
    const std::string file = name + ".exe";
#else
    const char separator = ':';
    const std::string file = name;
#endif
    while (std::getline(dirs, dir, separator)) {
        if (dir.empty()) continue;
        std::error_code ec;
        auto candidate = std::filesystem::path(dir) / file;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> system_ffmpeg() { return find_on_path("ffmpeg"); }
std::optional<std::filesystem::path> system_ffprobe() { return find_on_path("ffprobe"); }

void run_fixture_ffmpeg(const std::vector<std::string>& args) {
    auto ffmpeg = system_ffmpeg();
    if (!ffmpeg) throw std::runtime_error("ffmpeg not found on the PATH");
    std::vector<std::string> argv{utf8_from_path(*ffmpeg), "-y", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_and_capture(argv);
    if (result.exit_code != 0) throw std::runtime_error("fixture ffmpeg failed: " + result.err);
}

void make_test_clip(const std::filesystem::path& file, double seconds, int fps, int width, int height) {
    std::ostringstream source;
    source << "testsrc2=size=" << width << "x" << height << ":rate=" << fps << ":duration=" << seconds;
    run_fixture_ffmpeg({"-f", "lavfi", "-i", source.str(), "-pix_fmt", "yuv420p", utf8_from_path(file)});
}

}  // namespace vidrane::test
