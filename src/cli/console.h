#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vidrane::cli {

// The arguments as UTF-8 texts (on Windows read from the wide command line, so names outside
// the code page survive).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Lets UTF-8 output show correctly on a Windows console; nothing elsewhere.
void prepare_console_output();

bool stdout_is_terminal();
bool stderr_is_terminal();

// Columns of the terminal behind standard output (or standard error); 80 when unknown.
std::size_t terminal_width(bool on_stderr);

}  // namespace vidrane::cli
