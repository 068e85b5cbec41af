#pragma once

// The command line's argument parser. Pure, so the tests use it as the executable does.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/settings.h"

namespace vidrane::cli {

inline constexpr const char* PROGRAM_NAME = "vidrane-cli";

struct CliOptions {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::optional<std::string> settings_file;
    // In the order given; a later value for the same key wins when they are applied.
    std::vector<std::pair<std::string, SettingValue>> overrides;
    std::vector<std::string> paths;
    std::optional<std::string> report_file;  // "-" for standard output
    bool scene_list = true;
    bool quiet = false;
    bool verbose = false;
};

struct CliParse {
    std::optional<CliOptions> options;
    std::string error;  // the usage error when options has no value
};

// true/false, 1/0, yes/no, on/off, in any letter case.
std::optional<bool> parse_bool_word(std::string_view word);

// `args` without the program name. --help and --version win over everything after them.
CliParse parse_cli_arguments(const std::vector<std::string>& args);

// The text of --help, with every setting, its default and its choices.
std::string cli_usage_text();

}  // namespace vidrane::cli
