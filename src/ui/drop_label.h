#pragma once

#include <QLabel>
#include <QStringList>

class QMimeData;

namespace vidrane {

// The paths a drop carries: the local files of its URLs, or, for a drop of text only, the text
// split the way dropped file lists are written (blank-separated, braces around paths with blanks).
QStringList dropped_paths(const QMimeData& data);

// The drop area of the file list.
class DropLabel : public QLabel {
    Q_OBJECT

public:
    explicit DropLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void paths_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace vidrane
