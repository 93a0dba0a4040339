/*
 * Implements the dialog seam with Qt's widgets. Error and question boxes share one helper that
 * builds, runs and reads the box, while the about box is built separately for its icon. Each call
 * blocks in a modal event loop until the operator answers, and its dialog lives on the stack, so
 * nothing outlives the call.
 */
#include "app/Dialogs.h"

#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrintPreviewDialog>

namespace desk {

namespace {

// The boxes show error texts that carry server replies, typed codes and file names: their text is
// plain, so markup in them shows as it is. Otherwise as QMessageBox's own static functions.
QMessageBox::StandardButton showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    // With -1 there is no clicked button to look up. Cancel is not Yes, so question() reads this
    // as a refusal.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace

void WidgetDialogs::critical(QWidget *parent, const QString &title, const QString &text) {
    showBox(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

bool WidgetDialogs::question(QWidget *parent, const QString &title, const QString &text) {
    return showBox(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void WidgetDialogs::about(QWidget *parent, const QString &title, const QString &text) {
    // As QMessageBox::about: the window's icon, one OK button.
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    const QIcon icon = box.windowIcon();
    // 64x64 is an upper bound: an icon that exists only at 32x32 is shown at 32x32, not enlarged.
    const QSize size = icon.actualSize(QSize(64, 64));
    box.setIconPixmap(icon.pixmap(size));
    box.exec();
}

QString WidgetDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &proposed,
                                    const QString &filter) {
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

bool WidgetDialogs::choosePrinter(QWidget *parent, QPrinter &printer) {
    // The dialog works on the caller's printer, so the operator's choices are in it afterwards;
    // the printing itself is left to the caller.
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

void WidgetDialogs::preview(QWidget *parent, QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
    QPrintPreviewDialog dialog(&printer, parent);
    // The signal comes again whenever the preview must be regenerated, for example after a page
    // setup change, so paint must draw the whole document each time. Capturing it by reference
    // holds because exec() returns before this call ends.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&paint](QPrinter *target) { paint(target); });
    dialog.exec();
}

} // namespace desk
