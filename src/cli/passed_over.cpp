/*
 * Runs the given paths through classify_given_path and keeps, in their order, those that are
 * neither a folder nor a video, pairing them with a reason that skip_line can put into one line of
 * text.
 */
#include "cli/passed_over.h"

#include "app/video_list.h"

namespace vidrane::cli {

namespace {

std::string video_extensions_text() {
    std::string text;
    // The separator is chosen while text still lacks the new entry, so the first gets none and two
    // entries a and b give "a, b".
    for (const auto& extension : VIDEO_EXTENSIONS) text += (text.empty() ? "" : ", ") + extension;
    return text;
}

}  // namespace

std::vector<PassedOver> passed_over_paths(const std::vector<std::string>& paths) {
    std::vector<PassedOver> passed;
    for (const auto& text : paths) {
        const GivenPath given = classify_given_path(text);
        switch (given.kind) {
            case GivenPath::Kind::Folder:
            case GivenPath::Kind::Video:
                break;
            case GivenPath::Kind::Missing:
                passed.push_back({text, "no such file or folder"});
                break;
            case GivenPath::Kind::Unreadable:
                passed.push_back({text, "cannot be read (" + given.error.message() + ")"});
                break;
            case GivenPath::Kind::NotVideo:
                passed.push_back({text, "not a video file (extensions: " + video_extensions_text() + ")"});
                break;
        }
    }
    return passed;
}

std::string skip_line(const PassedOver& passed) {
    return "vidrane-cli: skipping " + passed.path + ": " + passed.reason;
}

}  // namespace vidrane::cli
