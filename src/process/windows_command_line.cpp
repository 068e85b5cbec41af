#include "process/windows_command_line.h"

namespace vidrane {

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);

    std::string quoted = "\"";
    std::size_t i = 0;
    while (true) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            // Doubled, so the closing quote stays a delimiter.
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            // Each backslash doubled, then one more to escape the quote itself.
            quoted.append(backslashes * 2 + 1, '\\');
            quoted.push_back('"');
        } else {
            // Backslashes not followed by a quote are taken literally.
            quoted.append(backslashes, '\\');
            quoted.push_back(argument[i]);
        }
        ++i;
    }
    quoted.push_back('"');
    return quoted;
}

std::string build_windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& argument : argv) {
        if (!line.empty()) line.push_back(' ');
        line += quote_windows_argument(argument);
    }
    return line;
}

}  // namespace vidrane
