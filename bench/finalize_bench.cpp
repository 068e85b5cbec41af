// Finalizing N empty temporary frame files (the stability wait included, and reported apart).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench_util.h"
#include "common/progress_queue.h"
#include "common/settings.h"
#include "extract/finalize.h"
#include "extract/video_job.h"
#include "extract/worker_context.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: finalize_bench FOLDER [COUNT]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const long count = argc > 2 ? std::atol(argv[2]) : 100'000;
    // Whatever FOLDER holds is deleted here and again after a good run, so it must be a folder
    // made for this benchmark. A run with a wrong count returns earlier and leaves its files in
    // place.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    char name[64];
    for (long i = 1; i <= count; ++i) {
        // The number is padded to five digits at least, so the default count ends with
        // clip_tmp_99999.jpg and clip_tmp_100000.jpg. The "clip" and "jpg" here must match the
        // job's base name and the arguments of the wait below.
        std::snprintf(name, sizeof name, "clip_tmp_%05ld.jpg", i);
        std::ofstream(folder / name).close();
    }

    vidrane::Settings settings;
    settings.set_text("extract_mode", "interval");
    settings.set_flag("timecode_names", true);
    settings.set_flag("frame_number_names", true);
    vidrane::ProgressQueue queue;
    std::atomic<bool> cancel{false};
    vidrane::CurrentProcess current;
    vidrane::WorkerContext context{settings, queue, cancel, current, std::nullopt, std::nullopt, nullptr};

    vidrane::VideoJob job;
    job.base_name = "clip";
    job.interval = 1.0;
    job.fps = 25.0;

    // As a run ends: the wait for the frames to settle, then their renaming.
    const auto wait_start = std::chrono::steady_clock::now();
    // The wait returns the files it found settled, and that list is what the renaming works on, so
    // its clock can start only after this call.
    const auto settled = vidrane::wait_for_temp_files_stable(folder, "clip", "jpg");
    const double wait_seconds = vidrane::bench::seconds_since(wait_start);

    const auto start = std::chrono::steady_clock::now();
    const auto finals =
        vidrane::finalize_temp_stills(context, job, vidrane::RunFrames{folder, "jpg"}, settled);
    const double renaming = vidrane::bench::seconds_since(start);
    // Both lists must have the full count; otherwise the rate below would be worked out for frames
    // that were not renamed.
    if (static_cast<long>(finals.size()) != count || static_cast<long>(settled.size()) != count) {
        std::fprintf(stderr, "finalized %zu of %ld\n", finals.size(), count);
        return 1;
    }
    // The settle wait is fixed by design; it is reported apart from the renaming.
    const double total = wait_seconds + renaming;
    vidrane::bench::print_result("finalize_total_seconds", total, "s");
    vidrane::bench::print_result("finalize_wait_seconds", wait_seconds, "s");
    // Divides by the renaming time alone: 100,000 frames renamed in 2 s give 50,000 frames/s
    // however long the wait took.
    vidrane::bench::print_result("finalize_frames_per_second", static_cast<double>(count) / renaming,
                                 "frames/s");
    std::filesystem::remove_all(folder);
    return 0;
}
