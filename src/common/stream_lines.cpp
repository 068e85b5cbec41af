#include "common/stream_lines.h"

namespace vidrane {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte opens, 0 for a byte that can never lead.
int sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte has a narrower range after some leads: this rules out overlong forms,
// UTF-16 surrogates and code points above U+10FFFF.
bool valid_second(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return is_continuation(second);
    }
}

}  // namespace

std::string utf8_with_replacement(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const int length = sequence_length(lead);
        if (length == 1) {
            text.push_back(bytes[i]);
            ++i;
            continue;
        }
        if (length == 0) {
            text += REPLACEMENT;
            ++i;
            continue;
        }
        // Take bytes while they can still belong to this sequence; a broken sequence is
        // replaced once and decoding resumes at the byte that broke it.
        int taken = 1;
        while (taken < length && i + taken < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i + taken]);
            const bool ok = taken == 1 ? valid_second(lead, byte) : is_continuation(byte);
            if (!ok) break;
            ++taken;
        }
        if (taken == length)
            text.append(bytes.substr(i, length));
        else
            text += REPLACEMENT;
        i += taken;
    }
    return text;
}

void LineSplitter::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n' && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = false;
        if (c == '\n' || c == '\r') {
            lines_.push_back(utf8_with_replacement(partial_));
            partial_.clear();
            after_cr_ = c == '\r';
        } else if (partial_.size() < MAX_LINE_BYTES) {
            // The rest of an overlong line is dropped, so a child that never ends its line
            // cannot make us hold all it writes.
            partial_.push_back(c);
        }
    }
}

void LineSplitter::finish() {
    if (!partial_.empty()) {
        lines_.push_back(utf8_with_replacement(partial_));
        partial_.clear();
    }
    after_cr_ = false;
}

std::optional<std::string> LineSplitter::next_line() {
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

}  // namespace vidrane
