#include "review/review_outputs_impl.h"

#include "review/contact_sheet.h"
#include "review/review_video.h"

namespace vidrane {

void DefaultReviewOutputs::maybe_generate_contact_sheet(WorkerContext& context,
                                                        const ContactSheetRequest& request) {
    vidrane::maybe_generate_contact_sheet(context, request);
}

void DefaultReviewOutputs::maybe_generate_review_video(WorkerContext& context,
                                                       const ReviewVideoRequest& request) {
    vidrane::maybe_generate_review_video(context, request);
}

}  // namespace vidrane
