/*
 * Searches the window's whole widget tree once and sets a style sheet on each line edit and radio
 * button found.
 */
#include "app/InputLook.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

namespace desk {

void set_lineedit_focus_style(QWidget *window) {
    const QString lineEditLook = QStringLiteral(
        "QLineEdit{background-color: #FFFFFF;color: rgb(255, 0, 0);}"
        "QLineEdit:focus{background-color: #eaffec;border: 2px solid rgb(255, 0, 255);color: rgb(255, 0, 0);}");
    const QString radioLook =
        QStringLiteral("QRadioButton{color: black;}QRadioButton:checked{color: blue;background-color: #eaffec;}");
    // Widgets created after this call are not reached, so it must run once the form is built.
    for (QLineEdit *field : window->findChildren<QLineEdit *>())
        field->setStyleSheet(lineEditLook);
    for (QRadioButton *button : window->findChildren<QRadioButton *>())
        button->setStyleSheet(radioLook);
}

} // namespace desk
