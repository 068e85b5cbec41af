/*
 * Shows the window's message boxes, file and folder pickers, and opens links, all through Qt. Each
 * notice method builds a MessageBox on the stack and blocks in exec() until it is closed. The
 * pickers share an ini file: each starts in the folder last_folder finds under its title and hands
 * a new choice to remember_folder. MessageBox measures its text against the screen once, in its
 * constructor, so changing the text later does not resize the scroll area.
 */
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vidrane {

namespace {

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    MessageBox box(parent, icon, title, text);
    box.exec();
}

// The parent's screen comes first, so the box is measured for the screen its window is on. Without
// one the primary screen is used, and with no screen at all 1024x768.
QRect free_area_for(const QWidget* parent) {
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Room the title bar, the margins and the button row take around the text.
constexpr int BOX_CHROME_WIDTH = 140;
constexpr int BOX_CHROME_HEIGHT = 160;

}  // namespace

MessageBox::MessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
    : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);

    auto* icon_label = new QLabel;
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    const QStyle::StandardPixmap pixmap = icon == QMessageBox::Critical  ? QStyle::SP_MessageBoxCritical
                                          : icon == QMessageBox::Warning ? QStyle::SP_MessageBoxWarning
                                                                         : QStyle::SP_MessageBoxInformation;
    icon_label->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(icon_size, icon_size));
    icon_label->setAlignment(Qt::AlignTop);

    // File names and messages are shown as written, never read as markup.
    text_label = new QLabel(text);
    text_label->setObjectName(QStringLiteral("box_text"));
    text_label->setTextFormat(Qt::PlainText);
    text_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_label->setContentsMargins(0, 0, 6, 0);

    text_area = new QScrollArea;
    text_area->setFrameShape(QFrame::NoFrame);
    text_area->setWidgetResizable(true);
    text_area->setWidget(text_label);
    const QRect free_area = free_area_for(parent);
    const QSize wanted = text_label->sizeHint();
    const int max_width = std::max(200, free_area.width() - BOX_CHROME_WIDTH);
    const int max_height = std::max(60, free_area.height() - BOX_CHROME_HEIGHT);
    const int scroll_width = text_area->verticalScrollBar()->sizeHint().width();
    // A scroll bar takes room from the other direction, so a text that is too high widens the area
    // and one that is too wide heightens it, within the limits. With 1024x768 free the limits are
    // 884 and 608: a text of 400x700 and a 16 pixel bar give 416x608.
    const bool scrolls_down = wanted.height() > max_height;
    const int width = std::min(wanted.width() + (scrolls_down ? scroll_width : 0), max_width);
    const bool scrolls_across = wanted.width() > width;
    const int height = std::min(wanted.height() + (scrolls_across ? scroll_width : 0), max_height);
    text_area->setFixedSize(width + 2, height + 2);

    ok_button = new QPushButton(QStringLiteral("OK"));
    ok_button->setDefault(true);
    ok_button->setAutoDefault(true);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon_label, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addWidget(text_area, 1);
    // The folder button calls this member at the click, so a function put here after construction
    // is the one used.
    open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    button_row_ = new QHBoxLayout;
    button_row_->addStretch(1);
    button_row_->addWidget(ok_button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addSpacing(12);
    layout->addLayout(button_row_);
    // The dialog takes its layout's size and cannot be resized by hand; it adjusts itself when
    // offer_folder adds a button.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ok_button->setFocus();
}

// Works once per box: a second call returns at once and keeps the first folder.
void MessageBox::offer_folder(const QString& folder) {
    if (open_folder_button) return;
    open_folder_button = new QPushButton(QStringLiteral("Open output folder"));
    open_folder_button->setAutoDefault(true);
    open_folder_button->setToolTip(QDir::toNativeSeparators(folder));
    // A file manager that does not open is not reported, as a browser that does not open.
    connect(open_folder_button, &QPushButton::clicked, this,
            [this, folder] { (void)open_url(QUrl::fromLocalFile(folder)); });
    // Left of OK, which stays the default button.
    button_row_->insertWidget(button_row_->indexOf(ok_button), open_folder_button);
    // The index is looked up again because the insertion moved OK from 1 to 2; the gap then lands
    // between the two buttons.
    button_row_->insertSpacing(button_row_->indexOf(ok_button), 8);
    // An auto-default button takes Enter while it has the focus, so the focus goes to OK and Enter
    // closes the box.
    ok_button->setFocus();
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text);
}

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text);
}

void QtDialogs::summary(QWidget* parent, const QString& title, const QString& text,
                        const QString& output_folder) {
    MessageBox box(parent, QMessageBox::Information, title, text);
    if (!output_folder.isEmpty()) box.offer_folder(output_folder);
    box.exec();
}

// Gives an empty string when memory is off, nothing is stored or the stored folder is gone; Qt
// then chooses where to start. The title is part of the key, so pickers with equal titles share a
// folder and a changed title loses it.
QString QtDialogs::last_folder(const QString& title) const {
    if (memory_file_.isEmpty()) return {};
    const QString folder =
        QSettings(memory_file_, QSettings::IniFormat).value(QStringLiteral("pickers/") + title).toString();
    return QFileInfo(folder).isDir() ? folder : QString();
}

void QtDialogs::remember_folder(const QString& title, const QString& folder) const {
    // A cancelled folder picker passes an empty text here, and the earlier folder stays
    // remembered.
    if (memory_file_.isEmpty() || folder.isEmpty()) return;
    QSettings memory(memory_file_, QSettings::IniFormat);
    memory.setValue(QStringLiteral("pickers/") + title, folder);
    memory.sync();
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& filter) {
    const QStringList files = QFileDialog::getOpenFileNames(parent, title, last_folder(title), filter);
    // The first file's folder stands for the selection; the check also keeps first() off the empty
    // list of a cancelled picker.
    if (!files.isEmpty()) remember_folder(title, QFileInfo(files.first()).absolutePath());
    return files;
}

QString QtDialogs::existing_folder(QWidget* parent, const QString& title) {
    const QString folder = QFileDialog::getExistingDirectory(parent, title, last_folder(title));
    remember_folder(title, folder);
    return folder;
}

bool QtDialogs::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace vidrane
