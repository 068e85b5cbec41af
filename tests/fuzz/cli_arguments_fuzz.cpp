// vidrane-cli's arguments (NUL-separated in the input), applied to the settings as a run does.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "common/settings.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vidrane;
    // An empty input leaves this list empty, the run with no arguments. The bytes "a\0b" give "a"
    // and "b"; "a\0" gives just "a", because nothing is left after the NUL; "\0" gives one empty
    // argument.
    std::vector<std::string> args;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t nul = rest.find('\0');
        args.emplace_back(rest.substr(0, nul));
        // Without this break, nul + 1 would wrap to 0, remove_prefix would drop nothing and the
        // loop would not end.
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }

    const cli::CliParse parse = cli::parse_cli_arguments(args);
    // A parse gives either options or an error text, not both and not neither.
    FUZZ_CHECK(parse.options.has_value() == parse.error.empty());
    if (!parse.options) return 0;

    Settings settings;
    for (const auto& [key, value] : parse.options->overrides) {
        const SettingSpec* spec = find_setting_spec(key);
        FUZZ_CHECK(spec != nullptr);
        FUZZ_CHECK((spec->kind == SettingKind::Boolean) == std::holds_alternative<bool>(value));
        settings.set(key, value);
        FUZZ_CHECK(settings.get(key) == value);
    }
    FUZZ_CHECK(parse.options->paths.size() <= args.size());
    if (parse.options->settings_file) FUZZ_CHECK(!parse.options->settings_file->empty());
    return 0;
}
