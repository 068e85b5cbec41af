#pragma once

#include "extract/review_outputs.h"

namespace vidrane {

// The review outputs of a build with QtGui: the contact sheet and the review video. Each is
// made on a QThread of its own (see run_on_qt_thread), whatever thread asks for it.
class DefaultReviewOutputs final : public ReviewOutputs {
public:
    DefaultReviewOutputs() = default;

    void maybe_generate_contact_sheet(WorkerContext& context, const ContactSheetRequest& request) override;
    void maybe_generate_review_video(WorkerContext& context, const ReviewVideoRequest& request) override;
};

}  // namespace vidrane
