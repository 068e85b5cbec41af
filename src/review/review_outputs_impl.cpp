/*
 * Forwards each request to a free function while the caller blocks, which is why the lambdas may
 * capture by reference.
 */
#include "review/review_outputs_impl.h"

#include "review/contact_sheet.h"
#include "review/qt_thread.h"
#include "review/review_video.h"

namespace vidrane {

void DefaultReviewOutputs::maybe_generate_contact_sheet(WorkerContext& context,
                                                        const ContactSheetRequest& request) {
    // Without the qualifier the name would find this member again.
    run_on_qt_thread([&] { vidrane::maybe_generate_contact_sheet(context, request); });
}

void DefaultReviewOutputs::maybe_generate_review_video(WorkerContext& context,
                                                       const ReviewVideoRequest& request) {
    run_on_qt_thread([&] { vidrane::maybe_generate_review_video(context, request); });
}

}  // namespace vidrane
