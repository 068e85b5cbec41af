/*
 * Finds rows of the extract mode table by word or by enum value, and turns the stored setting into
 * a mode.
 */
#include "common/extract_mode.h"

#include <cstddef>

namespace vidrane {

std::optional<ExtractModeRow> find_extract_mode(std::string_view word) {
    for (const ExtractModeRow& row : EXTRACT_MODE_TABLE) {
        if (row.word == word) return row;
    }
    return std::nullopt;
}

const ExtractModeRow& extract_mode_row(ExtractMode mode) {
    // The enum value is the index: interval, value 0, is row 0, which the header's static_assert
    // guarantees.
    return EXTRACT_MODE_TABLE[static_cast<std::size_t>(mode)];
}

ExtractMode read_extract_mode(const Settings& settings) {
    const std::optional<ExtractModeRow> row = find_extract_mode(settings.text(keys::EXTRACT_MODE));
    return row ? row->mode : ExtractMode::every_frame;
}

}  // namespace vidrane
