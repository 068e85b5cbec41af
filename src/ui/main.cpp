#include <QApplication>
#include <QMainWindow>

#include <memory>

#include "app/dpi_awareness.h"
#include "review/review_outputs_impl.h"
#include "ui/theme.h"
#include "ui/vidrane_app.h"

int main(int argc, char** argv) {
    vidrane::enable_windows_dpi_awareness();
    QApplication application(argc, argv);
    std::unique_ptr<QMainWindow> root(vidrane::create_root());
    vidrane::apply_default_fonts();
    auto review_outputs = std::make_unique<vidrane::DefaultReviewOutputs>();
    vidrane::VidraneApp vidrane_app(root.get(), *review_outputs);
    root->show();
    const int exit_code = application.exec();
    // A batch still running goes on using them until the process ends.
    if (vidrane_app.is_processing()) (void)review_outputs.release();
    return exit_code;
}
