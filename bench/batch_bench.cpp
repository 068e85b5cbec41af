// A batch of every .mp4 in a folder, interval mode, as vidrane-cli runs it, with the switches
// only a benchmark sets: one video after the other instead of overlapped, and a GPU attempt for
// every video on a machine without a CUDA device (what the batch did before it remembered), and
// interval stills always in the single run, never by seeking.
//   batch_bench FOLDER INTERVAL [--apart] [--gpu] [--gpu-every-video] [--single-run]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "app/engine.h"
#include "bench_util.h"
#include "common/path_text.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: batch_bench FOLDER INTERVAL [--apart] [--gpu] [--gpu-every-video] [--single-run]\n");
        return 2;
    }
    bool apart = false, gpu = false, gpu_every_video = false, single_run = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        apart = apart || option == "--apart";
        gpu = gpu || option == "--gpu";
        gpu_every_video = gpu_every_video || option == "--gpu-every-video";
        single_run = single_run || option == "--single-run";
    }
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.path().extension() == ".mp4") paths.push_back(vidrane::utf8_from_path(entry.path()));
    }
    std::sort(paths.begin(), paths.end());

    vidrane::VidraneEngine engine;
    engine.settings.set_flag("use_gpu", gpu);
    engine.settings.set_text("output_format", "jpg");
    engine.settings.set_text("quality_percent", "92");
    engine.settings.set_flag("timecode_names", true);
    engine.settings.set_flag("frame_number_names", false);
    engine.settings.set_text("extract_mode", "interval");
    engine.settings.set_text("interval", argv[2]);
    engine.video_files.add_paths(paths);
    const vidrane::StartCheckResult checked = engine.check_start();
    const auto* arguments = std::get_if<vidrane::BatchArguments>(&checked);
    if (!arguments) {
        std::fprintf(stderr, "the batch would not start\n");
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    vidrane::WorkerContext context = engine.context();
    context.overlap_videos = !apart;
    context.remember_gpu_absence = !gpu_every_video;
    if (single_run) context.seek_choice = vidrane::SeekChoice::Never;
    vidrane::process_batch(context, engine.video_files, *arguments, &engine.failed_videos);
    const double elapsed = vidrane::bench::seconds_since(start);
    if (engine.failed_videos.load() != 0) {
        std::fprintf(stderr, "%d video(s) failed\n", engine.failed_videos.load());
        return 1;
    }
    vidrane::bench::print_result("batch_seconds", elapsed, "s");
    return 0;
}
