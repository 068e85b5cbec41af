/*
 * Turns the command line into a CliOptions value and builds the help text. parse_cli_arguments()
 * walks the arguments once from left to right; its helpers take a value from the same or the next
 * argument and check a setting against the known specs and choices. The first error ends the walk
 * and comes back in CliParse with the options left unset, so a caller gets either a complete set
 * of options or a message. The help text lists its settings from the same tables that the checks
 * use.
 */
#include "cli/cli_options.h"

#include <cstddef>
#include <span>

#include "common/decimal_number.h"

namespace vidrane::cli {

namespace {

// The value of "--name VALUE" or "--name=VALUE" at args[i]; no value when `arg` is neither form.
// An empty or missing value is the error "--name needs {what}".
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                        std::string_view name, std::string_view what, bool& failed,
                                        std::string& error) {
    // Bound before i moves on: `arg` must go on naming the option after the next argument has been
    // taken as its value.
    const std::string& arg = args[i];
    std::string value;
    if (arg == name) {
        // Moving i makes the caller's loop step over the value, which is why "--report -" works
        // though "-" alone would be a path. With no next argument the value stays empty and fails
        // below.
        if (i + 1 < args.size()) value = args[++i];
    } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
               arg[name.size()] == '=') {
        // For "--report=a.json" the name has 8 characters, so '=' is at index 8 and the value
        // starts at 9. "--reports" fails the '=' test and is neither form.
        value = arg.substr(name.size() + 1);
    } else {
        return std::nullopt;
    }
    // The empty value is still returned, so the caller has to look at `failed` before using it.
    if (value.empty()) {
        failed = true;
        error = std::string(name) + " needs " + std::string(what);
    }
    return value;
}

// One "KEY=VALUE" of --set, checked against the 23 settings.
std::optional<std::pair<std::string, SettingValue>> parse_setting_assignment(std::string_view text,
                                                                             std::string& error) {
    // Only the first '=' divides: "key=a=b" gives the key "key" and the value "a=b". The key is
    // not trimmed or lower-cased.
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
    const std::span<const std::string_view> choices = setting_choices(key);
    // A text setting without a list of choices takes the value exactly as typed, blanks, letter
    // case and emptiness included.
    if (choices.empty()) return std::make_pair(key, SettingValue{std::string(value)});
    // A value the window could not have picked would run something else: the readers fall back
    // to a default, or take an unknown mode for another one.
    const std::string wanted = to_lower_ascii(trim_whitespace(value));
    for (const std::string_view choice : choices) {
        // The choice's own spelling is stored, not the typed one, so " ABC " is kept as "abc"
        // where that is a choice. Choices must be lower case in their table, or they could never
        // match.
        if (wanted == choice) return std::make_pair(key, SettingValue{std::string(choice)});
    }
    error = "setting '" + key + "' takes ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Gives "'a' or 'b'" for two choices and "'a', 'b' or 'c'" for three: nothing before the
        // first, " or " before the last, commas between the others.
        error += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
        error += '\'';
        error += choices[i];
        error += '\'';
    }
    error += ", got '" + std::string(value) + "'";
    return std::nullopt;
}

}  // namespace

std::optional<bool> parse_bool_word(std::string_view word) {
    // Letter case is ignored but blanks are not, and an empty word is unknown. Callers must test
    // whether there is a result before reading it, since a valid answer can be false.
    const std::string lower = to_lower_ascii(word);
    if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") return true;
    if (lower == "false" || lower == "0" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

CliParse parse_cli_arguments(const std::vector<std::string>& args) {
    CliOptions options;
    CliParse parse;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Paths and options may be mixed. An empty argument and a lone "-" are too short to be
        // options and count as paths, as does everything after "--".
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
        } else if (arg == "--help" || arg == "-h") {
            // Help and version return at once, so nothing after them is checked: "--help --bogus"
            // shows the help, while "--bogus --help" has already ended in an error.
            options.action = CliOptions::Action::Help;
            parse.options = std::move(options);
            return parse;
        } else if (arg == "--version") {
            options.action = CliOptions::Action::Version;
            parse.options = std::move(options);
            return parse;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else if (arg == "--no-scene-list") {
            options.scene_list = false;
        } else if (arg == "--report" || arg.rfind("--report=", 0) == 0) {
            // The branch lets in just the two forms option_value() knows, so once `failed` is
            // ruled out there is a value. A repeated --report replaces the earlier one.
            bool failed = false;
            auto file =
                option_value(args, i, "--report", "a file, or - for standard output", failed, parse.error);
            if (failed) return parse;
            options.report_file = std::move(file);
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
            // Catches both "--settings=" and an empty argument after "--settings"; a missing
            // argument was caught above.
            if (file.empty()) {
                parse.error = "--settings needs a file";
                return parse;
            }
            options.settings_file = file;
        } else if (arg == "--set" || arg.rfind("--set=", 0) == 0) {
            // "--settings" cannot end up here, since this branch wants the exact word or the
            // prefix with its '='. From "--set=key=a" the text after the first 6 characters,
            // "key=a", goes on to be split.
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
            // Kept in the order given and not merged, so a key set twice appears twice.
            options.overrides.push_back(std::move(*setting));
        } else {
            // Short options cannot be joined: "-qv" is unknown. A path that begins with '-' needs
            // "--" before it.
            parse.error = "unknown option '" + arg + "'";
            return parse;
        }
    }
    // Tested after the loop, so the order of the two does not matter, and a help or version
    // request has returned before it.
    if (options.quiet && options.verbose) {
        parse.error = "--quiet and --verbose cannot be used together";
        return parse;
    }
    parse.options = std::move(options);
    return parse;
}

std::string cli_usage_text() {
    // This part is fixed text: a change to the options in parse_cli_arguments() has to be made
    // here by hand.
    std::string text =
        "Usage: vidrane-cli [--settings FILE] [--set KEY=VALUE]... [--report FILE] [--no-scene-list]\n"
        "                   [--quiet | --verbose] PATH...\n"
        "\n"
        "Extracts still images from videos with FFmpeg, as the Vidrane window does. Each PATH is a\n"
        "video file or a folder, searched recursively for video files.\n"
        "\n"
        "Options:\n"
        "  --settings FILE   read the settings from FILE instead of the settings file next to\n"
        "                    the program (the command line never writes a settings file)\n"
        "  --set KEY=VALUE   change one setting for this run; may be repeated; booleans take\n"
        "                    true/false, 1/0, yes/no or on/off\n"
        "  --report FILE     write what the batch made to FILE as JSON when it ends (also after\n"
        "                    a cancel or failures); - writes it to standard output and the\n"
        "                    progress lines to standard error; FILE must be new or an earlier\n"
        "                    report\n"
        "  --no-scene-list   in scene-cut mode, do not write {name}_scenes.csv next to each\n"
        "                    video's stills folder\n"
        "  -q, --quiet       print only errors and the summary\n"
        "  -v, --verbose     also print FFmpeg's own lines as they come\n"
        "  --help            show this help and exit\n"
        "  --version         show the program's version and exit\n"
        "  --                treat every later argument as a PATH\n"
        "\n"
        "Settings:\n";
    // One line per setting, drawn from the specs, so a new setting shows up without a change here.
    // A text setting with choices reads like: key (default "a"): a, b.
    for (const SettingSpec& spec : SETTING_SPECS) {
        text += "  " + std::string(spec.key);
        if (spec.kind == SettingKind::Boolean) {
            text += std::string(spec.default_flag ? " (boolean, default true)" : " (boolean, default false)");
        } else {
            text += " (default \"" + std::string(spec.default_text) + "\")";
            const std::span<const std::string_view> choices = setting_choices(spec.key);
            // Without choices the loop does not run, and the line ends after the default with no
            // colon.
            for (std::size_t i = 0; i < choices.size(); ++i)
                text += (i == 0 ? ": " : ", ") + std::string(choices[i]);
        }
        text += "\n";
    }
    text +=
        "\n"
        "A PATH that does not exist, or a file that is not a video by its extension, is named on\n"
        "standard error and passed over.\n"
        "\n"
        "Ctrl+C, a closed terminal or pipe, and SIGTERM cancel the batch like the Cancel button.\n"
        "\n"
        "Exit status: 0 when every video succeeded, 1 when a video failed, a requested output was\n"
        "not written or the batch ended in an error, 2 for a usage error or a refused start, and\n"
        "128 plus the signal's number after a signal (130 after Ctrl+C).\n";
    return text;
}

}  // namespace vidrane::cli
