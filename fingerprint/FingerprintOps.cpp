// The fingerprint desk: reader connection, template library and identification.
#include "app/MainWindow.h"

// Not built yet: the fingerprint reader comes with the fingerprint work. Until then the start-up
// connects nothing and focus events pass through.
void MainWindow::LoadZhiwens() {}
void MainWindow::btLoadZWYi_Click() {}
void MainWindow::btReLoadZWYi_Click() {}
void MainWindow::btCloseZWYi_Click() {}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    return QMainWindow::eventFilter(watched, event);
}
