// The settings file: whatever bytes it holds, reading gives an object, the model takes it, and
// what the model then writes reads back as the same settings.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "app/settings.h"
#include "app/settings_file.h"
#include "fuzz/fuzz_check.h"

namespace {

// The reader takes a file, so each input is written to one of our own.
class ScratchFile {
public:
    ScratchFile()
        : path_(std::filesystem::temp_directory_path() /
                ("vidrane-settings-fuzz-" + std::to_string(::getpid()) + ".json")) {}
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& write(std::string_view bytes) const {
        std::ofstream stream(path_, std::ios::binary | std::ios::trunc);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        stream.close();
        FUZZ_CHECK(stream.good());
        return path_;
    }

private:
    std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vidrane;
    static const ScratchFile scratch;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const nlohmann::ordered_json saved = load_settings_from(scratch.write(bytes));
    FUZZ_CHECK(saved.is_object());
    Settings settings;
    settings.fill_from_saved(saved);
    const SettingList values = settings.snapshot();
    FUZZ_CHECK(values.size() == SETTING_SPECS.size());

    for (const std::string_view line_break : {std::string_view("\n"), std::string_view("\r\n")}) {
        const std::string written = serialize_settings(values, line_break);
        for (const char c : written) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);

        Settings again;
        again.fill_from_saved(load_settings_from(scratch.write(written)));
        FUZZ_CHECK(again.snapshot() == values);
    }
    return 0;
}
