/*
 * Finds a still format's table row by its word.
 */
#include "common/output_format.h"

#include <algorithm>
#include <cctype>

namespace vidrane {

std::optional<OutputFormatRow> find_output_format(std::string_view word) {
    for (const OutputFormatRow& row : OUTPUT_FORMAT_TABLE) {
        const bool same =
            std::equal(word.begin(), word.end(), row.word.begin(), row.word.end(), [](char a, char b) {
                // Only the caller's letter is lowered, so the table's words must stay lower case:
                // "PNG" finds "png".
                return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
            });
        if (same) return row;
    }
    return std::nullopt;
}

}  // namespace vidrane
