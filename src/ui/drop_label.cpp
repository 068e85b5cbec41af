#include "ui/drop_label.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <optional>

#include "app/video_list.h"

namespace vidrane {

namespace {

bool carries_paths(const QMimeData* data) { return data && (data->hasUrls() || data->hasText()); }

// Enter and move: taken when the drag carries paths; true when it was taken.
bool take_drag(QDragMoveEvent* event) {
    if (!carries_paths(event->mimeData())) return false;
    event->acceptProposedAction();
    return true;
}

// The drop's paths, or nothing when it carries none.
std::optional<QStringList> take_drop(QDropEvent* event) {
    if (!event->mimeData()) return std::nullopt;
    event->acceptProposedAction();
    return dropped_paths(*event->mimeData());
}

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
    if (take_drag(event)) emit drag_over_changed(true);
}

void DropLabel::dragMoveEvent(QDragMoveEvent* event) { take_drag(event); }

void DropLabel::dragLeaveEvent(QDragLeaveEvent*) { emit drag_over_changed(false); }

void DropLabel::dropEvent(QDropEvent* event) {
    emit drag_over_changed(false);
    if (const auto paths = take_drop(event)) emit paths_dropped(*paths);
}

FileListWidget::FileListWidget(QWidget* parent) : QListWidget(parent) {
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

// Drags reach the list through its viewport; the list's own handlers would move rows about or
// insert the dropped data as rows, so they are not called.
void FileListWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (take_drag(event)) emit drag_over_changed(true);
}

void FileListWidget::dragMoveEvent(QDragMoveEvent* event) { take_drag(event); }

void FileListWidget::dragLeaveEvent(QDragLeaveEvent*) { emit drag_over_changed(false); }

void FileListWidget::dropEvent(QDropEvent* event) {
    emit drag_over_changed(false);
    if (const auto paths = take_drop(event)) emit paths_dropped(*paths);
}

}  // namespace vidrane
