// vidrane-cli's review module: the QtGui application object and the review outputs, loaded
// only for a batch that asks for a contact sheet or a review video.

#include <QByteArray>
#include <QGuiApplication>

#include <string>
#include <type_traits>

#include "cli/build_id.h"
#include "cli/review_module.h"
#include "review/review_outputs_impl.h"

#ifdef _WIN32
#define VIDRANE_CLI_REVIEW_EXPORT __declspec(dllexport)
#else
#define VIDRANE_CLI_REVIEW_EXPORT __attribute__((visibility("default")))
#endif

namespace vidrane::cli {
namespace {

// The drawing needs an application object but no screen.
class ModuleReviewOutputs final : public ReviewOutputs {
public:
    explicit ModuleReviewOutputs(const char* program_path) : program_(program_path ? program_path : "") {}

    void maybe_generate_contact_sheet(WorkerContext& context, const ContactSheetRequest& request) override {
        outputs_.maybe_generate_contact_sheet(context, request);
    }
    void maybe_generate_review_video(WorkerContext& context, const ReviewVideoRequest& request) override {
        outputs_.maybe_generate_review_video(context, request);
    }

private:
    // Qt keeps argc and argv for the application's whole life. It gets no argument of ours, so
    // it cannot take a PATH for one of its own options.
    std::string program_;
    int argc_ = 1;
    char* argv_[2] = {program_.data(), nullptr};
    QGuiApplication application_{argc_, argv_};
    DefaultReviewOutputs outputs_;
};

}  // namespace
}  // namespace vidrane::cli

extern "C" VIDRANE_CLI_REVIEW_EXPORT vidrane::ReviewOutputs* vidrane_cli_open_review_outputs(
    const char* build_id, const char* program_path) {
    static_assert(
        std::is_same_v<decltype(&vidrane_cli_open_review_outputs), vidrane::cli::OpenReviewOutputs>);
    try {
        if (!build_id || vidrane::cli::review_module_build_id() != build_id) return nullptr;
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new vidrane::cli::ModuleReviewOutputs(program_path);
    } catch (...) {
        // Nothing may cross a C boundary.
        return nullptr;
    }
}
