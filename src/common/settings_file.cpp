/*
 * Reads the settings file into a JSON object and writes a list of settings back as ASCII-only
 * JSON. Reading passes the raw bytes through a UTF-8 check and then through a SAX builder;
 * whatever goes wrong on the way ends as an empty object with a reason. Saving builds the whole
 * text first, writes it to a temporary file beside the target, and renames that into place only
 * when each step before has succeeded. The system-specific steps come from settings_io, and no
 * exception from either path reaches the caller.
 */
#include "common/settings_file.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/app_paths.h"
#include "common/settings_file_io.h"

namespace vidrane {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The file is written only where it could be written in place: not over a folder, and not
// over a file marked read-only (which a rename would replace all the same).
bool may_replace(const std::filesystem::path& file) {
    std::error_code ec;
    // When the status cannot be found out, the type is neither not_found nor regular, so the save
    // is refused.
    const auto status = std::filesystem::status(file, ec);
    // A missing file has to pass here, because an access check on a path that does not exist would
    // fail and the first save would never happen.
    if (status.type() == std::filesystem::file_type::not_found) return true;
    if (!std::filesystem::is_regular_file(status)) return false;
    return settings_io::may_write(file);
}

// An empty file gives an empty string, while no value means that opening or reading failed.
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    std::FILE* stream = settings_io::open_file(file, false);
    if (stream == nullptr) return std::nullopt;
    std::string bytes;
    char buffer[8192];
    while (true) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, stream);
        bytes.append(buffer, count);
        // A short count means the end or an error. A file of exactly 8192 bytes takes a second
        // read, which returns 0 and ends the loop.
        if (count < sizeof buffer) break;
    }
    // Tells an error from a plain end of file, and must be asked before fclose ends the stream's
    // life.
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) return std::nullopt;
    return bytes;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int continuation_count;
        // Bounds for the second byte only; later bytes may be anything from 80 to BF. For example
        // E0 80 80 fails because 80 is below A0, and ED A0 80 (U+D800) because A0 is above 9F.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation_count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation_count = 2;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation_count = 3;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5
            // upward end here.
            return false;
        }
        // Cannot wrap, since i is below size. With E2 82 at the very end, one byte is left where
        // two are needed.
        if (size - i - 1 < static_cast<std::size_t>(continuation_count)) return false;
        for (int k = 1; k <= continuation_count; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return false;
        }
        i += continuation_count + 1;
    }
    return true;
}

// Builds the document like the library's own DOM parser, but keeps integer literals too big
// for 64 bits as their digits, in a string: the text setting then shows the digits from the
// file, and the truth of a boolean is the same. (A number beyond the double range is refused
// by the parser, which makes the whole file unreadable.)
class SettingsDocumentBuilder : public nlohmann::json_sax<Json> {
public:
    explicit SettingsDocumentBuilder(Json& root) : root_(root) {}

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t& literal) override {
        // 18446744073709551616 has no point or exponent and stays a string; 1e3 has one and
        // becomes a double.
        const bool integer_literal = literal.find_first_of(".eE") == string_t::npos;
        if (integer_literal) return add(Json(literal));
        return add(Json(value));
    }
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& value) override {
        // Held only until the value arrives. In {"a":{"b":1}} the slot for "a" is made when the
        // inner object starts, before "b" overwrites this.
        key_ = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        error_ = "at byte " + std::to_string(position);
        // False stops the parser and makes sax_parse return false, after which read_settings_file
        // fetches the position through error().
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Returns the address where the value landed, which open() needs so that later members go into
    // the stored container and not into a copy. With nothing open, the value is the document's
    // root.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_object()) {
            Json& slot = parent[key_];  // a repeated key keeps its last value
            slot = std::move(value);
            return &slot;
        }
        parent.push_back(std::move(value));
        return &parent.back();
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    // Only containers that are still open are pointed at; a new member only ever goes into
    // the innermost one, so no pointer held here is moved by it.
    bool open(Json container) {
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    // The path from the root to the innermost open container, which is at the back.
    std::vector<Json*> open_;
    std::string key_;
    std::string error_;
};

// Writes a quoted JSON string in printable ASCII, whatever bytes the text holds.
void append_string_literal(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    auto append_unit = [&out](unsigned unit) {
        out += "\\u";
        // Takes four bits at a time from the top, so 0xE9 gives 00e9.
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
    };
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            switch (byte) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        append_unit(byte);
                    } else {
                        out += static_cast<char>(byte);
                    }
            }
            continue;
        }
        // Decode one UTF-8 sequence; a broken one is written as U+FFFD, one byte consumed.
        unsigned code_point = 0xFFFD;
        std::size_t length = 1;
        // Only a guess from the lead byte; is_valid_utf8 then turns down leads such as C0 or F5
        // that pass these comparisons.
        const std::size_t expected = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        if (expected != 0 && i + expected <= text.size() && is_valid_utf8(text.substr(i, expected))) {
            // Strips the length bits from the lead; each later byte adds six bits. C3 A9 gives 3,
            // then (3 << 6) | 0x29 = 0xE9.
            code_point = expected == 2 ? byte & 0x1F : expected == 3 ? byte & 0x0F : byte & 0x07;
            for (std::size_t k = 1; k < expected; ++k) {
                code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
            length = expected;
        }
        i += length;
        if (code_point > 0xFFFF) {
            const unsigned offset = code_point - 0x10000;
            append_unit(0xD800 + (offset >> 10));
            append_unit(0xDC00 + (offset & 0x3FF));
        } else {
            append_unit(code_point);
        }
    }
    out += '"';
}

}  // namespace

std::filesystem::path settings_path() { return app_dir() / SETTINGS_FILE; }

nlohmann::ordered_json load_settings() { return load_settings_from(settings_path()); }

nlohmann::ordered_json load_settings_from(const std::filesystem::path& file) {
    return read_settings_file(file).members;
}

SettingsFileRead read_settings_file(const std::filesystem::path& file) {
    SettingsFileRead read;
    // Clears the members along with setting the reason, so a refused read never carries settings.
    auto refuse = [&read](std::string reason) {
        read.members = Json::object();
        read.error = std::move(reason);
        return read;
    };
    try {
        std::error_code ec;
        const auto status = std::filesystem::status(file, ec);
        if (status.type() == std::filesystem::file_type::not_found) return refuse("no such file");
        if (std::filesystem::is_directory(status)) return refuse("it is a folder");
        const auto bytes = read_whole_file(file);
        if (!bytes) return refuse("it cannot be read");
        // A view into bytes, so skipping the mark copies nothing; bytes must outlive it.
        std::string_view text = *bytes;
        // Notepad starts its UTF-8 files with a byte-order mark; the settings are still the user's.
        if (text.starts_with(UTF8_BYTE_ORDER_MARK)) text.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
        if (!is_valid_utf8(text)) return refuse("it is not UTF-8 text");
        Json root;
        SettingsDocumentBuilder builder(root);
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
            return refuse("it is not valid JSON (" + builder.error() + ")");
        }
        // A lone array, number or string is valid JSON too, but has no members to offer.
        if (!root.is_object()) return refuse("it does not hold a JSON object");
        read.members = std::move(root);
        return read;
    } catch (const std::exception& error) {
        return refuse(std::string("it cannot be read (") + error.what() + ")");
    } catch (...) {
        return refuse("it cannot be read");
    }
}

// Members keep the order of the list. One true flag named a, with "\n" as the break, gives {, then
// two spaces and "a": true, then } on a line of its own.
std::string serialize_settings(const SettingList& values, std::string_view line_break) {
    if (values.empty()) return "{}";
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : values) {
        if (!first) out += ',';
        first = false;
        out += line_break;
        out += "  ";
        append_string_literal(out, key);
        out += ": ";
        if (const auto* flag = std::get_if<bool>(&value)) {
            out += *flag ? "true" : "false";
        } else {
            append_string_literal(out, std::get<std::string>(value));
        }
    }
    out += line_break;
    out += '}';
    return out;
}

void save_settings_to(const std::filesystem::path& file, const SettingList& values) {
    namespace fs = std::filesystem;
    try {
        // Built before the disk is touched, so a failure here leaves no temporary file.
        const std::string text = serialize_settings(values, settings_line_break());
        if (!may_replace(file)) return;
        // Beside the file, so the rename stays on one drive; named by the process, so two
        // programs saving at once do not write into each other's.
        fs::path part = file;
        std::string suffix(1, '.');
        // For process 42, settings.json is written through settings.json.42.tmp.
        suffix += std::to_string(settings_io::current_process_id());
        suffix += ".tmp";
        part += suffix;
        std::FILE* stream = settings_io::open_file(part, true);
        if (stream == nullptr) return;
        bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        // The call stands before && written so that it runs even after an earlier failure; the
        // stream must be closed in any case. fflush hands the bytes to the system before
        // flush_to_disk asks for them on the disk.
        written = std::fflush(stream) == 0 && written;
        written = settings_io::flush_to_disk(stream) && written;
        written = std::fclose(stream) == 0 && written;
        // The rename comes after fclose and only for a complete file; otherwise the temporary file
        // is removed and the old settings stay.
        if (!written || !settings_io::replace_file(part, file)) {
            std::error_code ignored;
            fs::remove(part, ignored);
        }
    } catch (...) {
    }
}

}  // namespace vidrane
