#pragma once

// The command line's argument parser. Pure and header-only, so the tests use it without linking
// the executable.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "extract/decimal_number.h"

namespace vidrane::cli {

inline constexpr const char* PROGRAM_NAME = "vidrane-cli";

struct CliOptions {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::optional<std::string> settings_file;
    // In the order given; a later value for the same key wins when they are applied.
    std::vector<std::pair<std::string, SettingValue>> overrides;
    std::vector<std::string> paths;
};

struct CliParse {
    std::optional<CliOptions> options;
    std::string error;  // the usage error when options has no value
};

// true/false, 1/0, yes/no, on/off, in any letter case.
inline std::optional<bool> parse_bool_word(std::string_view word) {
    const std::string lower = to_lower_ascii(word);
    if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") return true;
    if (lower == "false" || lower == "0" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

// One "KEY=VALUE" of --set, checked against the 23 settings.
inline std::optional<std::pair<std::string, SettingValue>> parse_setting_assignment(std::string_view text,
                                                                                    std::string& error) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        error = "--set needs KEY=VALUE, got '" + std::string(text) + "'";
        return std::nullopt;
    }
    const std::string key(text.substr(0, equals));
    const std::string_view value = text.substr(equals + 1);
    const SettingSpec* spec = find_setting_spec(key);
    if (!spec) {
        error = "unknown setting '" + key + "'";
        return std::nullopt;
    }
    if (spec->kind == SettingKind::Boolean) {
        const auto flag = parse_bool_word(value);
        if (!flag) {
            error = "setting '" + key + "' takes true/false, 1/0, yes/no or on/off, got '" +
                    std::string(value) + "'";
            return std::nullopt;
        }
        return std::make_pair(key, SettingValue{*flag});
    }
    return std::make_pair(key, SettingValue{std::string(value)});
}

// `args` without the program name. --help and --version win over everything after them.
inline CliParse parse_cli_arguments(const std::vector<std::string>& args) {
    CliOptions options;
    CliParse parse;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
        } else if (arg == "--help" || arg == "-h") {
            options.action = CliOptions::Action::Help;
            parse.options = std::move(options);
            return parse;
        } else if (arg == "--version") {
            options.action = CliOptions::Action::Version;
            parse.options = std::move(options);
            return parse;
        } else if (arg == "--settings" || arg.rfind("--settings=", 0) == 0) {
            std::string file;
            if (arg == "--settings") {
                if (i + 1 >= args.size()) {
                    parse.error = "--settings needs a file";
                    return parse;
                }
                file = args[++i];
            } else {
                file = arg.substr(std::string_view("--settings=").size());
            }
            if (file.empty()) {
                parse.error = "--settings needs a file";
                return parse;
            }
            options.settings_file = file;
        } else if (arg == "--set" || arg.rfind("--set=", 0) == 0) {
            std::string assignment;
            if (arg == "--set") {
                if (i + 1 >= args.size()) {
                    parse.error = "--set needs KEY=VALUE";
                    return parse;
                }
                assignment = args[++i];
            } else {
                assignment = arg.substr(std::string_view("--set=").size());
            }
            auto setting = parse_setting_assignment(assignment, parse.error);
            if (!setting) return parse;
            options.overrides.push_back(std::move(*setting));
        } else {
            parse.error = "unknown option '" + arg + "'";
            return parse;
        }
    }
    parse.options = std::move(options);
    return parse;
}

inline std::string cli_usage_text() {
    std::string text =
        "Usage: vidrane-cli [--settings FILE] [--set KEY=VALUE]... PATH...\n"
        "\n"
        "Extracts still images from videos with FFmpeg, as the Vidrane window does. Each PATH is a\n"
        "video file or a folder, searched recursively for video files.\n"
        "\n"
        "Options:\n"
        "  --settings FILE   read the settings from FILE instead of the settings file next to\n"
        "                    the program (the command line never writes a settings file)\n"
        "  --set KEY=VALUE   change one setting for this run; may be repeated; booleans take\n"
        "                    true/false, 1/0, yes/no or on/off\n"
        "  --help            show this help and exit\n"
        "  --version         show the program's version and exit\n"
        "  --                treat every later argument as a PATH\n"
        "\n"
        "Settings:\n";
    for (const SettingSpec& spec : SETTING_SPECS) {
        text += "  " + std::string(spec.key);
        if (spec.kind == SettingKind::Boolean) {
            text += std::string(spec.default_flag ? " (boolean, default true)" : " (boolean, default false)");
        } else {
            text += " (default \"" + std::string(spec.default_text) + "\")";
        }
        text += "\n";
    }
    text +=
        "\n"
        "Ctrl+C cancels the batch like the Cancel button.\n"
        "\n"
        "Exit status: 0 when every video succeeded, 1 when a video failed or the batch ended in an\n"
        "error, 2 for a usage error or a refused start, 130 when interrupted.\n";
    return text;
}

}  // namespace vidrane::cli
