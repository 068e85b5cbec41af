#pragma once

// Runs the vidrane-cli executable for the command-line tests (POSIX only: through /bin/sh).
#ifndef _WIN32

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extract/stand_in_tools.h"
#include "process/child_process.h"

namespace vidrane::test {

struct CliRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs `program` (vidrane-cli or a copy of it) in `folder`, with PATH replaced when `path_env` is
// given and otherwise led by `folder`, so that stand-in tools written there are found (the
// program never looks in its working folder itself); `before_exec` runs in the shell just before.
inline std::vector<std::string> cli_argv(const std::filesystem::path& folder,
                                         const std::vector<std::string>& args,
                                         const std::optional<std::string>& path_env = std::nullopt,
                                         const std::string& before_exec = "",
                                         const std::string& program = VIDRANE_CLI_PATH) {
    std::string script = "cd \"$1\" || exit 99; shift; ";
    script += path_env ? "PATH='" + *path_env + "'; export PATH; "
                       : std::string("PATH=\"$PWD:$PATH\"; export PATH; ");
    script += before_exec + "exec \"$0\" \"$@\"";
    std::vector<std::string> argv{"/bin/sh", "-c", script, program, path_text(folder)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline CliRun run_cli(const std::filesystem::path& folder, const std::vector<std::string>& args,
                      const std::optional<std::string>& path_env = std::nullopt) {
    const auto captured = run_and_capture(cli_argv(folder, args, path_env));
    return {captured.exit_code, captured.out, captured.err};
}

inline CliRun run_cli_with(const std::vector<std::string>& argv) {
    const auto captured = run_and_capture(argv);
    return {captured.exit_code, captured.out, captured.err};
}

}  // namespace vidrane::test

#endif
