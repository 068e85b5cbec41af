/*
 * Decides whether a batch needs the review outputs and opens them from a module loaded at run
 * time. A caller gets either the outputs or a null pointer with a text saying why, and a build
 * made without the module answers the same way through the second definition.
 */
#include "cli/review_loading.h"

#include "cli/build_id.h"
#include "cli/module_loader.h"
#include "cli/review_module.h"
#include "common/path_text.h"

namespace vidrane::cli {

bool review_outputs_wanted(const Settings& settings) {
    return settings.flag(keys::GENERATE_CONTACT_SHEET) || settings.flag(keys::GENERATE_REVIEW_VIDEO);
}

#ifdef VIDRANE_CLI_REVIEW_MODULE

ReviewOutputsLoad load_review_outputs(const std::filesystem::path& module_dir, const char* program_path) {
    ReviewOutputsLoad load;
    const std::filesystem::path file = module_dir / REVIEW_MODULE_FILE_NAME;
    const ModuleSymbol entry = load_module_symbol(file, REVIEW_MODULE_ENTRY);
    if (!entry.address) {
        load.error = entry.error;
        return load;
    }
    const auto open = reinterpret_cast<OpenReviewOutputs>(entry.address);
    // `load.outputs` owns the object, whose code lies in the module, so the module must stay
    // loaded while it lives.
    load.outputs.reset(open(review_module_build_id().c_str(), program_path));
    if (!load.outputs) load.error = utf8_from_path(file) + " comes from another build of vidrane-cli";
    return load;
}

#else

ReviewOutputsLoad load_review_outputs(const std::filesystem::path&, const char*) {
    // A build without Qt has no module; one left in the folder by another build is not ours.
    return {nullptr, "this vidrane-cli was built without Qt"};
}

#endif

}  // namespace vidrane::cli
