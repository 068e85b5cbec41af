/*
 * Makes the media that tests work on by running the ffmpeg found on the PATH. The clip makers and
 * the image decoder build an argument list for run_fixture_ffmpeg, which looks the program up at
 * each call and turns a missing program or a non-zero exit into an exception. decode_image takes
 * its pixels through a raw file beside the image, so that folder has to be writable.
 */
#include "support/media.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/path_text.h"
#include "process/child_process.h"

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
        // With an error code, a PATH entry that cannot be read counts as no match instead of
        // throwing.
        std::error_code ec;
        auto candidate = std::filesystem::path(dir) / file;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> system_ffmpeg() { return find_on_path("ffmpeg"); }
std::optional<std::filesystem::path> system_ffprobe() { return find_on_path("ffprobe"); }
std::optional<std::filesystem::path> system_x264() { return find_on_path("x264"); }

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
    // Two seconds at the default rate and size give "testsrc2=size=320x240:rate=25:duration=2",
    // which is 50 frames.
    source << "testsrc2=size=" << width << "x" << height << ":rate=" << fps << ":duration=" << seconds;
    run_fixture_ffmpeg({"-f", "lavfi", "-i", source.str(), "-pix_fmt", "yuv420p", utf8_from_path(file)});
}

void make_hdr_clip(const std::filesystem::path& ordinary, const std::filesystem::path& file,
                   const std::string& transfer, std::optional<std::pair<int, int>> highlight_codes) {
    // The ordinary clip carries no tags, so its matrix is the BT.601 one that FFmpeg assumes
    // when it decodes it to RGB.
    std::string chain =
        "zscale=tin=709:min=170m:pin=709:rin=tv:t=linear:npl=100:p=709,format=gbrpf32le,"
        "zscale=p=2020:t=" +
        transfer + ":m=2020_ncl:r=tv:npl=100,format=yuv420p10le";
    if (highlight_codes) {
        std::ostringstream box;
        // The product is 1 only where both ranges hold. In a 320x240 frame that is roughly X 176
        // to 304 and Y 12 to 84, with the halves meeting at X 240.
        box << "between(X/W," << HIGHLIGHT_LEFT << "," << HIGHLIGHT_RIGHT << ")*between(Y/H," << HIGHLIGHT_TOP
            << "," << HIGHLIGHT_BOTTOM << ")";
        std::ostringstream patch;
        // Added after the conversion to 10 bits, so the codes go into the luma plane as given.
        // Chroma 512 is the neutral middle of 10 bits and makes the patch grey; outside it each
        // plane keeps its own samples. The single quotes keep the commas from ending the filter.
        patch << ",geq=lum='if(" << box.str() << ",if(lt(X/W," << HIGHLIGHT_MIDDLE << "),"
              << highlight_codes->first << "," << highlight_codes->second << "),lum(X,Y))'"
              << ":cb='if(" << box.str() << ",512,cb(X,Y))':cr='if(" << box.str() << ",512,cr(X,Y))'";
        chain += patch.str();
    }
    // A high quality keeps coding noise from hiding what the conversion does.
    run_fixture_ffmpeg({"-i", utf8_from_path(ordinary), "-vf", chain, "-c:v", "libx265", "-crf", "12",
                        "-x265-params", "log-level=error", "-color_primaries", "bt2020", "-color_trc",
                        transfer, "-colorspace", "bt2020nc", utf8_from_path(file)});
}

std::string decode_image(const std::filesystem::path& image, const std::string& pix_fmt) {
    std::filesystem::path raw = image;
    // "still.png" as rgb24 goes through "still.png.rgb24.raw".
    raw += "." + pix_fmt + ".raw";
    run_fixture_ffmpeg(
        {"-i", utf8_from_path(image), "-f", "rawvideo", "-pix_fmt", pix_fmt, utf8_from_path(raw)});
    std::ifstream in(raw, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Windows does not delete a file that is still open here, so the stream is closed first.
    in.close();
    std::error_code ec;
    std::filesystem::remove(raw, ec);
    return bytes;
}

}  // namespace vidrane::test
