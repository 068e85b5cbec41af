#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace vidrane {

// The names under which the videos of one batch write, so that no video replaces what another
// made earlier in the batch. A video writes its stills into "{base_name} - extracted images" in
// its output place (the global folder, or its own folder) and its review outputs into its own
// folder, all named by its base name.
class BatchNames {
public:
    // `own_base_names`: the own base name of every video of the batch. A name given in place of
    // a video's own is never one of these, so it cannot clash with a later video either.
    explicit BatchNames(const std::vector<std::string>& own_base_names);

    // The base name for a video: its own when no other video of the batch took it in any of
    // `places` (keys of the folders it writes into), else "{own} (2)", "{own} (3)" and so on,
    // the first that is free. The name is then taken in those places.
    std::string claim(const std::string& own_base_name, const std::vector<std::string>& places);

private:
    std::string key(const std::string& place, const std::string& base_name) const;
    bool free_in(const std::vector<std::string>& places, const std::string& base_name) const;

    std::unordered_set<std::string> own_names_;  // by name_key
    std::unordered_set<std::string> taken_;      // place + name_key
};

// The key of a folder for BatchNames: its identity on disk when it can be looked at, else its
// absolute path text.
std::string place_key(const std::string& folder_path_text);

}  // namespace vidrane
