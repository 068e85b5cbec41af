#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace vidrane {

// Every modal box, picker and browser launch of the window goes through this, so tests can
// script the answers instead of blocking on a dialog.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;

    // `filter` in the form "Name (*.a *.b);;Other (*.*)". Empty when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& filter) = 0;
    // Empty when cancelled.
    virtual QString existing_folder(QWidget* parent, const QString& title) = 0;
    // False when no browser could be opened.
    virtual bool open_url(const QUrl& url) = 0;
};

// The real message boxes, file pickers and default browser.
class QtDialogs : public Dialogs {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override;
    QString existing_folder(QWidget* parent, const QString& title) override;
    bool open_url(const QUrl& url) override;
};

}  // namespace vidrane
