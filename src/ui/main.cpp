#include <QApplication>
#include <QMainWindow>

#include "app/dpi_awareness.h"
#include "common/thread_local_cleanup.h"
#include "review/review_outputs_impl.h"
#include "ui/installation_check.h"
#include "ui/theme.h"
#include "ui/vidrane_app.h"

int main(int argc, char** argv) {
    // Before anything touches a thread_local: batches run on threads that end.
    vidrane::order_thread_local_cleanup();
    vidrane::enable_windows_dpi_awareness();
    QApplication application(argc, argv);
    std::unique_ptr<QMainWindow> root(vidrane::create_root());
    vidrane::apply_default_fonts();
    // Declared before the window's object, whose end cancels a running batch and waits for its
    // worker, so the worker never outlives them.
    vidrane::DefaultReviewOutputs review_outputs;
    vidrane::VidraneApp vidrane_app(root.get(), review_outputs);
    for (const QString& problem : vidrane::installation_problems(vidrane::current_installation()))
        vidrane_app.append_log(problem);
    root->show();
    return application.exec();
}
