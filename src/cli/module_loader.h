#pragma once

#include <filesystem>
#include <string>

namespace vidrane::cli {

struct ModuleSymbol {
    void* address = nullptr;
    std::string error;  // why there is no address: the system's own words
};

// Loads the library `file` and looks up `name` in it. The library stays loaded until the
// process ends, even on failure, since code from it may run until then.
ModuleSymbol load_module_symbol(const std::filesystem::path& file, const char* name);

}  // namespace vidrane::cli
