#pragma once

#include <QLabel>
#include <QListWidget>
#include <QStringList>

class QMimeData;

namespace vidrane {

// The paths a drop carries: the local files of its URLs, or, for a drop of text only, the text
// split the way dropped file lists are written (blank-separated, braces around paths with blanks).
QStringList dropped_paths(const QMimeData& data);

// The dynamic property that is true on a drop target while files are dragged over it; the
// style sheet draws it highlighted.
inline constexpr const char* DRAG_OVER_PROPERTY = "drag_over";

// The drop area of the file list.
class DropLabel : public QLabel {
    Q_OBJECT

public:
    explicit DropLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void paths_dropped(const QStringList& paths);
    // True when a drag that carries paths enters, false when it leaves or drops.
    void drag_over_changed(bool over);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The file list, which takes drops anywhere on it as the drop area does. Its own rows are not
// dragged about: the order is the order of adding.
class FileListWidget : public QListWidget {
    Q_OBJECT

public:
    explicit FileListWidget(QWidget* parent = nullptr);

signals:
    void paths_dropped(const QStringList& paths);
    void drag_over_changed(bool over);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace vidrane
