// The contact sheet of N Full HD JPEG stills at "medium", timed alone: the stills are made
// first (by FFmpeg, into a temporary folder unless a folder of them is given), then the sheet
// is drawn and saved as the batch worker would. Prints the time, the page size and peak memory.
//
// usage: contact_sheet_bench N [STILLS_FOLDER] [--pdf]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QGuiApplication>

#include <sys/resource.h>

#include "bench_util.h"
#include "common/path_text.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/worker_context.h"
#include "process/child_process.h"
#include "review/contact_sheet.h"
#include "review/contact_sheet_layout.h"

namespace fs = std::filesystem;

namespace {

// Looks through the PATH entries in order and returns the first folder's "ffmpeg" that is a
// regular file, or nothing when PATH is unset or holds none.
std::optional<fs::path> ffmpeg_on_path() {
    const char* path_env = std::getenv("PATH");
    if (path_env == nullptr) return std::nullopt;
    std::string dirs = path_env;
    size_t start = 0;
    while (start <= dirs.size()) {
        // After the last colon find returns npos, which min turns into the length, so the last
        // entry is still read. For "/a:/bin" the entries end at 2 and 7; start then becomes 8,
        // past the length 7, and the loop stops.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "ffmpeg";
        std::error_code ec;
        // An empty entry is skipped, as it would turn into a bare "ffmpeg" in the current folder.
        // The error_code overload makes an unreadable folder count as no match instead of
        // throwing.
        if (end > start && fs::is_regular_file(candidate, ec)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A folder that is missing or cannot be read gives an empty list, not an exception; main takes
// that as too few stills and makes them.
std::vector<fs::path> list_jpegs(const fs::path& folder) {
    std::vector<fs::path> stills;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".jpg") stills.push_back(it->path());
    }
    // Directory order is unspecified. The zero-padded names sort in frame order, so cutting the
    // list later keeps the first stills.
    std::sort(stills.begin(), stills.end());
    return stills;
}

// Full HD test-pattern stills, "still_00001.jpg" on, at FFmpeg's quality 3 (about 92%).
bool make_stills(const fs::path& ffmpeg, const fs::path& folder, int count) {
    fs::create_directories(folder);
    // One second more than the frames need at 25 per second, so "-frames:v" ends the run and not
    // the source: 100 stills ask for 5 s, which holds 125 frames.
    const std::string duration = std::to_string(count / 25.0 + 1.0);
    const vidrane::CapturedRun run = vidrane::run_and_capture(
        {ffmpeg.string(), "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=1920x1080:rate=25:duration=" + duration, "-frames:v", std::to_string(count), "-q:v",
         "3", "-start_number", "1", (folder / "still_%05d.jpg").string()});
    if (run.exit_code != 0) std::fprintf(stderr, "%s", run.err.c_str());
    return run.exit_code == 0;
}

// User plus system time of all threads of this process. RUSAGE_SELF leaves out child processes, so
// FFmpeg's work on the stills is not in it.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: contact_sheet_bench N [STILLS_FOLDER] [--pdf]\n");
        return 2;
    }
    // Text that is no number becomes 0 here and is turned away by the check for at least 1 below.
    const int count = std::atoi(argv[1]);
    bool pdf = false;
    std::optional<fs::path> given_folder;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--pdf") {
            pdf = true;
        } else {
            given_folder = argv[i];
        }
    }
    if (count < 1) {
        std::fprintf(stderr, "N must be at least 1\n");
        return 2;
    }
    const auto ffmpeg = ffmpeg_on_path();
    if (!ffmpeg) {
        std::fprintf(stderr, "ffmpeg not found on the PATH\n");
        return 1;
    }

    // Has to be set before QGuiApplication is built, which loads the platform plugin. "offscreen"
    // lets the drawing run without a display; a value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    // The count is part of the temporary folder's name, so a second run with the same N finds its
    // stills and goes straight to the sheet.
    const fs::path work = given_folder
                              ? *given_folder
                              : fs::temp_directory_path() / ("vidrane-sheet-bench-" + std::to_string(count));
    std::vector<fs::path> stills = list_jpegs(work);
    if (static_cast<int>(stills.size()) < count) {
        std::printf("making %d Full HD stills in %s ...\n", count, work.string().c_str());
        std::fflush(stdout);
        if (!make_stills(*ffmpeg, work, count)) return 1;
        stills = list_jpegs(work);
    }
    // A folder with more stills than asked for is cut to the first N by name, so the figures
    // belong to N.
    stills.resize(static_cast<size_t>(count));

    vidrane::Settings settings;
    settings.set_text("contact_sheet_size", "medium");
    settings.set_flag("contact_sheet_timecode", true);
    settings.set_flag("contact_sheet_pdf", pdf);
    settings.set_text("extract_mode", "interval");
    vidrane::ProgressQueue queue;
    std::atomic<bool> cancel{false};
    vidrane::CurrentProcess current;
    vidrane::WorkerContext context{settings, queue, cancel, current, *ffmpeg, std::nullopt, nullptr};

    // No video is written at this path; it goes to the sheet code as the name and folder of the
    // video the stills belong to.
    const fs::path video = work / "bench.mp4";
    // The peak only ever grows, so this reading, taken after the stills are ready, is the base
    // against which the final peak shows what the sheet added.
    const double rss_before = vidrane::bench::peak_rss_mib();
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto items = vidrane::build_contact_sheet_items(settings, stills, 1.0, 0.0, 25.0, std::nullopt);
    const vidrane::ContactSheetResult result =
        vidrane::generate_contact_sheet(context, vidrane::utf8_from_path(video), "bench", items);
    const double seconds = vidrane::bench::seconds_since(start);
    const double cpu = cpu_seconds() - cpu_before;

    const vidrane::ContactSheetLayout layout = vidrane::compute_contact_sheet_layout(count, 2400, true);
    // Three bytes per pixel, uncompressed: a page of 2400 x 10000 would be 72,000,000 bytes, about
    // 68.7 MiB. The 3.0 and the cast keep the product in floating point, where a tall page cannot
    // overflow an int.
    const double page_mib = 3.0 * layout.page_w * static_cast<double>(layout.page_h) / (1024.0 * 1024.0);
    const std::string name = "sheet_" + std::to_string(count);
    vidrane::bench::print_result(name + "_seconds", seconds, "s");
    // CPU time beside wall time: on a shared machine the wall time mostly measures the others.
    vidrane::bench::print_result(name + "_cpu_seconds", cpu, "s");
    vidrane::bench::print_result(name + "_page_mib", page_mib, "MiB");
    vidrane::bench::print_result(name + "_rss_before_mib", rss_before, "MiB");
    vidrane::bench::print_result(name + "_peak_mib", vidrane::bench::peak_rss_mib(), "MiB");
    std::printf("PAGE %d x %lld\n", layout.page_w, layout.page_h);
    if (result.sheet) std::printf("OUTPUT %s\n", result.sheet->string().c_str());
    if (result.pdf) std::printf("PDF %s\n", result.pdf->string().c_str());
    // The exit code follows the sheet image alone; whether a PDF was made shows in the PDF line.
    return result.sheet ? 0 : 1;
}
