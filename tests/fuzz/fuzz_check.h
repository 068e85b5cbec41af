#pragma once

// Shared by the fuzz targets: a check that stops the run with the failed condition, so that
// libFuzzer keeps the input as a crash and the replay test fails on it.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace vidrane::fuzz {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t count = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (bytes.size() - i - 1 < count) return false;
        for (std::size_t k = 1; k <= count; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return false;
        }
        i += count + 1;
    }
    return true;
}

// Cuts the input at its first NUL bytes into up to `count` fields; the last takes the rest.
template <std::size_t count>
std::array<std::string_view, count> split_fields(std::string_view input) {
    std::array<std::string_view, count> fields{};
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos) {
            fields[i] = input;
            return fields;
        }
        fields[i] = input.substr(0, nul);
        input.remove_prefix(nul + 1);
    }
    fields[count - 1] = input;
    return fields;
}

}  // namespace vidrane::fuzz
