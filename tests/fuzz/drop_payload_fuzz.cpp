// The text of a drop that carries no URLs: blank-separated paths, braces around the ones with
// blanks. Each piece then goes through the video list's path handling.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/video_list.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vidrane;
    const std::string_view payload(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> paths = split_dropped_files(payload);
    std::size_t kept_bytes = 0;
    for (const std::string& path : paths) {
        FUZZ_CHECK(!path.empty());
        // Braces only ever delimit.
        FUZZ_CHECK(path.find_first_of("{}") == std::string::npos);
        kept_bytes += path.size();

        is_video_file_name(path);
        for (const PathStyle style : {PathStyle::Posix, PathStyle::Windows}) {
            const std::string normal = normalize_path_text(path, style);
            // The normal form is a fixed point.
            FUZZ_CHECK(normalize_path_text(normal, style) == normal);
        }
    }
    FUZZ_CHECK(kept_bytes <= payload.size());

    VideoList list;
    const std::size_t added = list.add_paths(paths);
    FUZZ_CHECK(added == list.size() && added <= paths.size());
    FUZZ_CHECK(list.add_paths(paths) == 0);
    return 0;
}
