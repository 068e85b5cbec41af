/*
 * Gives each video of a batch a base name that no earlier one has claimed in the folders it writes
 * into. The constructor records the batch's own names, then claim() tests and marks pairs of
 * folder and name. Folders are passed as keys from place_key() and names go through name_key(), so
 * both are compared by key and not by spelling.
 */
#include "app/batch_names.h"

#include "common/path_text.h"
#include "extract/file_ops.h"

namespace vidrane {

BatchNames::BatchNames(const std::vector<std::string>& own_base_names) {
    for (const auto& name : own_base_names) own_names_.insert(name_key(name));
}

std::string BatchNames::key(const std::string& place, const std::string& base_name) const {
    return place + '\n' + name_key(base_name);
}

bool BatchNames::free_in(const std::vector<std::string>& places, const std::string& base_name) const {
    for (const auto& place : places) {
        if (taken_.contains(key(place, base_name))) return false;
    }
    return true;
}

std::string BatchNames::claim(const std::string& own_base_name, const std::vector<std::string>& places) {
    std::string chosen = own_base_name;
    long long k = 1;
    while (!free_in(places, chosen)) {
        do {
            // With "a", "a" and "a (2)" in one batch and folder, the second "a" passes over "a
            // (2)", which is another video's own name, and gets "a (3)".
            chosen = own_base_name + " (" + std::to_string(++k) + ")";
        } while (own_names_.contains(name_key(chosen)));
    }
    for (const auto& place : places) taken_.insert(key(place, chosen));
    return chosen;
}

std::string place_key(const std::string& folder_path_text) {
    const std::filesystem::path folder = path_from_utf8(folder_path_text.empty() ? "." : folder_path_text);
    if (const auto identity = file_identity(folder)) return *identity;
    return "path:" + name_key(utf8_from_path(absolute_path(folder).lexically_normal()));
}

}  // namespace vidrane
