// The settings file: whatever bytes it holds, reading gives an object, the model takes it, and
// what the model then writes reads back as the same settings.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "common/settings.h"
#include "common/settings_file.h"
#include "fuzz/fuzz_check.h"

namespace {

// The reader takes a file, so each input is written to one of our own: a file in memory,
// reached by its /proc path, as a file on disk would cost a flush on every rewrite.
class ScratchFile {
public:
    ScratchFile()
        : fd_(::memfd_create("vidrane-settings-fuzz", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {
        FUZZ_CHECK(fd_ >= 0);
    }
    ~ScratchFile() { ::close(fd_); }
    const std::filesystem::path& write(std::string_view bytes) const {
        FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t count =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            FUZZ_CHECK(count > 0);
            done += static_cast<std::size_t>(count);
        }
        return path_;
    }

private:
    int fd_;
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
