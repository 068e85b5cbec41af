#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vidrane {

// One argument quoted so that the Microsoft C runtime (and CommandLineToArgvW) reads it back
// unchanged: blanks, quotes and trailing backslashes can never split or change an argument.
std::string quote_windows_argument(std::string_view argument);

// The whole command line for CreateProcessW, arguments quoted and joined by one blank.
// Kept free of Windows headers so the quoting is tested everywhere.
std::string build_windows_command_line(const std::vector<std::string>& argv);

}  // namespace vidrane
