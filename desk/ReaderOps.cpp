// Reader lookup and eligibility.
#include "app/MainWindow.h"

// Not built yet: the reader lookup comes with the lending desk.
void MainWindow::btReaderNameClear_Click() {}
void MainWindow::rbAnUserSCZD_Click() {}
void MainWindow::rbAnUserName_Click() {}
void MainWindow::btReaderCode_Click() {}
void MainWindow::txtReaderCode_return_pressed() {}
