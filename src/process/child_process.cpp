/*
 * Folds starting, waiting and collecting output into one blocking call.
 */
#include "process/child_process.h"

namespace vidrane {

CapturedRun run_and_capture(const std::vector<std::string>& argv, const ProcessStarter& start) {
    const auto child = start(argv, StdoutMode::Capture, StderrMode::Capture);
    CapturedRun run;
    // Must come before the two reads below: the captured streams are whole only after wait().
    run.exit_code = child->wait();
    run.out = child->captured_stdout();
    run.err = child->captured_stderr();
    return run;
}

}  // namespace vidrane
