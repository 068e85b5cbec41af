#include <dlfcn.h>

#include "cli/module_loader.h"

namespace vidrane::cli {

namespace {

std::string last_dl_error(const char* fallback) {
    const char* error = dlerror();
    return error ? error : fallback;
}

}  // namespace

ModuleSymbol load_module_symbol(const std::filesystem::path& file, const char* name) {
    ModuleSymbol symbol;
    // Every reference bound now, so that a missing library is a load error here rather than a
    // crash in the middle of a batch.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        symbol.error = last_dl_error("cannot load the library");
        return symbol;
    }
    dlerror();
    symbol.address = dlsym(library, name);
    if (!symbol.address) symbol.error = last_dl_error("the library has no such entry point");
    return symbol;
}

}  // namespace vidrane::cli
