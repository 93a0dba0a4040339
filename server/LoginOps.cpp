// Operator login and logout.
#include "app/MainWindow.h"

void MainWindow::userexit() {
    lbDenglu->clear();
    tbDlState2->setText(QStringLiteral("未登录。"));
    tbDlState->setText(QStringLiteral("未登录"));
    tbCPassword->clear();
    tabs->setCurrentIndex(0);
    for (int index = 1; index <= 8; ++index)
        tabs->setTabEnabled(index, false);
    tbCUsername->clearFocus();
    tbCUsername->clear();
    tbCPassword->clear();
    tbCUsername->setFocus(Qt::OtherFocusReason);
}

void MainWindow::btUserExit_Click() {
    userexit();
}

// Login by name and password and the keyboard chain come with the login work.
void MainWindow::tbCUsername_return_pressed() {}
void MainWindow::tbCPassword_return_pressed() {}
void MainWindow::btCDengluClear_Click() {}
void MainWindow::btCDenglu_Click() {}
