#include <QApplication>
#include <QMainWindow>

#include <memory>

#include "app/dpi_awareness.h"
#include "ui/theme.h"
#include "ui/vidrane_app.h"

int main(int argc, char** argv) {
    vidrane::enable_windows_dpi_awareness();
    QApplication application(argc, argv);
    std::unique_ptr<QMainWindow> root(vidrane::create_root());
    vidrane::apply_default_fonts();
    vidrane::VidraneApp vidrane_app(root.get());
    root->show();
    return application.exec();
}
