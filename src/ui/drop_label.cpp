#include "ui/drop_label.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "app/video_list.h"

namespace vidrane {

namespace {

bool carries_paths(const QMimeData* data) { return data && (data->hasUrls() || data->hasText()); }

}  // namespace

QStringList dropped_paths(const QMimeData& data) {
    QStringList paths;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (url.isLocalFile()) paths << url.toLocalFile();
        }
        return paths;
    }
    if (!data.hasText()) return paths;
    for (const std::string& piece : split_dropped_files(data.text().toStdString()))
        paths << QString::fromStdString(piece);
    return paths;
}

DropLabel::DropLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setAcceptDrops(true); }

void DropLabel::dragEnterEvent(QDragEnterEvent* event) {
    if (carries_paths(event->mimeData())) event->acceptProposedAction();
}

void DropLabel::dragMoveEvent(QDragMoveEvent* event) {
    if (carries_paths(event->mimeData())) event->acceptProposedAction();
}

void DropLabel::dropEvent(QDropEvent* event) {
    if (!event->mimeData()) return;
    event->acceptProposedAction();
    emit paths_dropped(dropped_paths(*event->mimeData()));
}

}  // namespace vidrane
