// The review video of a folder of stills, made by the program (list file, face-free filter,
// FFmpeg run): bench/run times the same FFmpeg concat command alone beside it.
#include <algorithm>
#include <cstdio>

#include "bench_util.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "review/review_video.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: review_video_bench FFMPEG STILLS_FOLDER VIDEO_PATH\n");
        return 2;
    }
    std::vector<std::filesystem::path> stills;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) stills.push_back(entry.path());
    std::sort(stills.begin(), stills.end());

    vidrane::Settings settings;
    settings.set_text("review_video_width", "1280");
    settings.set_text("review_video_fps", "8");
    vidrane::ProgressQueue queue;
    std::atomic<bool> cancel{false};
    vidrane::CurrentProcess current;
    vidrane::WorkerContext context{settings,     queue,  cancel, current, std::filesystem::path(argv[1]),
                                   std::nullopt, nullptr};
    const auto start = std::chrono::steady_clock::now();
    const auto out = vidrane::generate_review_video(context, argv[3], "bench", stills, 0);
    vidrane::bench::print_result("review_video_seconds", vidrane::bench::seconds_since(start), "s");
    std::printf("OUTPUT %s\n", out.string().c_str());
    return 0;
}
