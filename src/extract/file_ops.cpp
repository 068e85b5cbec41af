/*
 * Orders names for sorting without regard to ASCII letter case, folding byte by byte so that the
 * locale has no effect.
 */
#include "extract/file_ops.h"

#include <algorithm>
#include <string>

namespace vidrane {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool name_order_less(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Unsigned, so that UTF-8 bytes compare in code point order.
        const auto ca = static_cast<unsigned char>(lower_ascii(a[i]));
        const auto cb = static_cast<unsigned char>(lower_ascii(b[i]));
        if (ca != cb) return ca < cb;
    }
    // One name is a prefix of the other here, so "ab" comes before "ABC".
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace vidrane
