// vidrane-cli: runs one batch with the settings of the window, from the command line.

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/engine.h"
#include "app/video_list.h"
#include "cli/batch_report.h"
#include "cli/cli_options.h"
#include "cli/console.h"
#include "cli/passed_over.h"
#include "cli/progress_printer.h"
#include "cli/report_path.h"
#include "cli/review_loading.h"
#include "common/app_info.h"
#include "common/app_paths.h"
#include "common/path_text.h"
#include "common/settings_file.h"
#include "common/thread_local_cleanup.h"

namespace {

constexpr int EXIT_ALL_DONE = 0;
constexpr int EXIT_VIDEO_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// After a signal: 128 and its number, what a shell shows for a program the signal ended (130
// after Ctrl+C).
constexpr int EXIT_SIGNAL_BASE = 128;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

std::atomic<int> interrupt_count{0};
std::atomic<int> first_signal{0};
// Cleared before the engine goes, so a late Ctrl+C never reaches a destroyed flag.
std::atomic<std::atomic<bool>*> interrupt_cancel_flag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

extern "C" void on_interrupt(int signal_number) {
    int none = 0;
    first_signal.compare_exchange_strong(none, signal_number);
    interrupt_count.fetch_add(1);
    // Ctrl+C also reaches FFmpeg in the same process group, which then quits by itself; the
    // flag must be up before the worker judges that exit, or it would count as a failure.
    if (std::atomic<bool>* flag = interrupt_cancel_flag.load()) flag->store(true);
}

// Ctrl+C, a closed terminal, a closed pipe on standard output and a polite kill all end the run
// the same way: the batch is cancelled, FFmpeg is ended, the report is written. A program that
// died of them instead would leave its FFmpeg running.
void handle_ending_signals() {
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
#ifdef SIGHUP
    std::signal(SIGHUP, on_interrupt);
#endif
#ifdef SIGPIPE
    // Writes to the closed pipe then fail instead of ending the program.
    std::signal(SIGPIPE, on_interrupt);
#endif
}

int usage_error(const std::string& message) {
    std::cerr << vidrane::cli::PROGRAM_NAME << ": " << message << '\n'
              << "Try '" << vidrane::cli::PROGRAM_NAME << " --help' for more information.\n";
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vidrane;
    using cli::CliOptions;

    // Before anything touches a thread_local: the review module's threads end before exit.
    order_thread_local_cleanup();
    cli::prepare_console_output();
    const cli::CliParse parse = cli::parse_cli_arguments(cli::utf8_arguments(argc, argv));
    if (!parse.options) return usage_error(parse.error);
    const CliOptions& options = *parse.options;
    if (options.action == CliOptions::Action::Help) {
        std::cout << cli::cli_usage_text();
        return EXIT_ALL_DONE;
    }
    if (options.action == CliOptions::Action::Version) {
        std::cout << APP_TITLE << '\n';
        return EXIT_ALL_DONE;
    }

    // A settings file named here that cannot be used would run the defaults instead.
    nlohmann::ordered_json saved_settings;
    if (options.settings_file) {
        const SettingsFileRead read = read_settings_file(path_from_utf8(*options.settings_file));
        if (!read.error.empty())
            return usage_error("cannot use the settings file " + *options.settings_file + ": " + read.error);
        saved_settings = read.members;
    } else {
        saved_settings = load_settings();
    }

    const std::vector<cli::PassedOver> passed_over = cli::passed_over_paths(options.paths);
    for (const auto& passed : passed_over) std::cerr << cli::skip_line(passed) << '\n';
    const std::vector<std::string> video_paths = collect_video_paths(options.paths);
    const bool report_to_stdout = options.report_file && *options.report_file == "-";
    const std::optional<std::filesystem::path> report_path =
        options.report_file && !report_to_stdout ? std::optional(path_from_utf8(*options.report_file))
                                                 : std::nullopt;
    if (report_path) {
        // Found out now rather than after the whole batch.
        std::vector<std::string> inputs = options.paths;
        inputs.insert(inputs.end(), video_paths.begin(), video_paths.end());
        if (const auto refusal = cli::report_path_refusal(*report_path, inputs)) return usage_error(*refusal);
    }

    // Declared before the engine, which joins its worker, so the worker never outlives them.
    std::unique_ptr<ReviewOutputs> review_outputs;
    std::unique_ptr<cli::BatchReport> report;
    cli::SceneListOutput scene_lists;
    auto engine = std::make_unique<VidraneEngine>();
    engine->settings.fill_from_saved(saved_settings);
    for (const auto& [key, value] : options.overrides) engine->settings.set(key, value);
    engine->video_files.add_paths(video_paths);

    const StartCheckResult checks = engine->check_start();
    if (const auto* refusal = std::get_if<Refusal>(&checks)) {
        std::cerr << refusal->title << ": " << refusal->message << '\n';
        return EXIT_USAGE;
    }
    const BatchArguments& arguments = std::get<BatchArguments>(checks);

    // QtGui and OpenCV take a good share of a short run just to load, so they come in only for
    // a batch that uses them. Dropping the asked-for outputs silently would be worse than not
    // starting.
    if (cli::review_outputs_wanted(engine->settings)) {
        cli::ReviewOutputsLoad load = cli::load_review_outputs(app_dir(), argv[0]);
        if (!load.outputs) {
            std::cerr << cli::PROGRAM_NAME
                      << ": contact sheets and review videos are not available: " << load.error << '\n';
            return EXIT_USAGE;
        }
        review_outputs = std::move(load.outputs);
        engine->set_review_outputs(review_outputs.get());
    }

    report = std::make_unique<cli::BatchReport>(engine->settings, engine->video_files.paths());
    if (options.scene_list) engine->set_stills_output(&scene_lists);
    engine->set_ffmpeg_lines(options.verbose);

    interrupt_cancel_flag.store(&engine->cancel_requested);
    handle_ending_signals();

    // With the report on standard output, the lines for people go to standard error.
    std::ostream& human = report_to_stdout ? std::cerr : std::cout;
    const bool terminal = report_to_stdout ? cli::stderr_is_terminal() : cli::stdout_is_terminal();
    const cli::Verbosity verbosity = options.quiet     ? cli::Verbosity::Quiet
                                     : options.verbose ? cli::Verbosity::Verbose
                                                       : cli::Verbosity::Normal;
    cli::ProgressPrinter printer(human, std::cerr, terminal, verbosity, cli::steady_seconds,
                                 cli::terminal_width(report_to_stdout));
    std::string summary;
    engine->launch_batch(arguments);
    int interrupts_handled = 0;
    while (!printer.finished()) {
        const int interrupts = interrupt_count.load();
        if (interrupts != interrupts_handled) {
            interrupts_handled = interrupts;
            engine->cancel();
            printer.line("Cancelling...");
        }
        for (const BatchEvent& event : engine->progress_queue.take_all()) {
            printer.print(event);
            report->take(event);
            if (const auto* finished = std::get_if<BatchFinished>(&event)) summary = finished->summary;
            const auto* message = std::get_if<ProgressMessage>(&event);
            if (message && message->action == ProgressAction::finish) engine->finish();
        }
        // Woken by the next message, so the run ends as soon as "finish" is posted; the
        // timeout keeps Ctrl+C handled promptly.
        if (!printer.finished() && !engine->progress_queue.wait_for_message(std::chrono::milliseconds(50))) {
            printer.idle();
        }
    }

    // "finish" is the worker's last message, not its end: the process may end only once the
    // thread has returned, or exit would tear down what it still runs on.
    engine->wait_for_worker();
    interrupt_cancel_flag.store(nullptr);

    human.flush();
    int exit_status = EXIT_ALL_DONE;
    if (interrupt_count.load() > 0) {
        exit_status = EXIT_SIGNAL_BASE + first_signal.load();
    } else if (printer.saw_error() || engine->failed_videos.load() > 0 || report->failed_outputs() > 0) {
        exit_status = EXIT_VIDEO_FAILED;
    }
    if (options.report_file) {
        const std::string outcome = printer.saw_error()               ? "error"
                                    : engine->cancel_requested.load() ? "cancelled"
                                                                      : "finished";
        const std::string text = report->to_json(APP_TITLE, outcome, summary, exit_status, passed_over)
                                     .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                                 "\n";
        std::string error;
        if (report_to_stdout) {
            std::cout << text;
            std::cout.flush();
        } else if (!cli::write_file_atomically(*report_path, text, error)) {
            std::cerr << cli::PROGRAM_NAME << ": " << error << '\n';
            if (exit_status == EXIT_ALL_DONE) exit_status = EXIT_VIDEO_FAILED;
        }
    }
    engine.reset();
    std::cout.flush();
    return exit_status;
}
