#include "app/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace desk {

void WidgetDialogs::critical(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::critical(parent, title, text);
}

bool WidgetDialogs::question(QWidget *parent, const QString &title, const QString &text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void WidgetDialogs::about(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::about(parent, title, text);
}

QString WidgetDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &proposed,
                                    const QString &filter) {
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

} // namespace desk
