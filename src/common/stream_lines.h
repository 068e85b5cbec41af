#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vidrane {

// `bytes` as UTF-8 with every ill-formed sequence (its longest valid-looking start, or one
// stray byte) replaced by U+FFFD, as Python's "replace" error handler does.
std::string utf8_with_replacement(std::string_view bytes);

// The longest line kept, in bytes; what a line holds beyond this is dropped.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

// Cuts a byte stream that arrives in pieces into lines. A line ends at LF, CR or CRLF, also
// when the CR closes one piece and the LF opens the next. Lines are cut to MAX_LINE_BYTES.
class LineSplitter {
public:
    void feed(std::string_view bytes);
    // Marks the end of the stream: an unterminated last line becomes a line of its own.
    void finish();

    // The next whole line, decoded with utf8_with_replacement and without its ending.
    std::optional<std::string> next_line();
    bool has_line() const { return !lines_.empty(); }

private:
    std::deque<std::string> lines_;
    std::string partial_;
    bool after_cr_ = false;
};

}  // namespace vidrane
