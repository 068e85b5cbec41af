#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "common/settings.h"

namespace vidrane {

enum class ExtractMode { interval, every_frame, scene_cut };

// Everything outside the extraction command that differs by mode. Adding a mode is one row here,
// its filter in the command builder, and its tests.
struct ExtractModeRow {
    ExtractMode mode;
    std::string_view word;  // the `extract_mode` setting's value and the window's item
    // The window's texts left and right of the interval entry while the mode is chosen.
    std::string_view interval_label;
    std::string_view interval_suffix;
    bool takes_interval;        // Start reads the interval; the stills stand for its steps
    bool uses_scene_threshold;  // the "Scene sensitivity" combo applies
};

inline constexpr std::array<ExtractModeRow, 3> EXTRACT_MODE_TABLE = {{
    {ExtractMode::interval, "interval", "Extract one image every", "second(s)", true, false},
    {ExtractMode::every_frame, "every frame no duplicates", "Every frame no duplicates mode",
     "ignores the interval value", false, false},
    {ExtractMode::scene_cut, "scene cut detector", "Scene cut detector mode",
     "exports first frame of each detected shot", false, true},
}};

// The rows stand in the enum's order, so a mode's row is found by its value.
static_assert([] {
    for (std::size_t i = 0; i < EXTRACT_MODE_TABLE.size(); ++i) {
        if (static_cast<std::size_t>(EXTRACT_MODE_TABLE[i].mode) != i) return false;
    }
    return true;
}());

// The row of a mode word, compared exactly; no value for any other word.
std::optional<ExtractModeRow> find_extract_mode(std::string_view word);
const ExtractModeRow& extract_mode_row(ExtractMode mode);

// The mode that the `extract_mode` setting names, read now. The window offers only the table's
// words and the command line's --set refuses others, so only an edited settings file can hold
// another word; such a word runs, and the window shows it, as every-frame mode.
ExtractMode read_extract_mode(const Settings& settings);

}  // namespace vidrane
