// Return lookup and return.
#include "app/MainWindow.h"

// Not built yet: returns come with the returns desk.
void MainWindow::btItemSCZDgh_Click() {}
void MainWindow::btITEMBIAOSHIgh_Click() {}
void MainWindow::btIZhaiyaogh_Click() {}
void MainWindow::btUserSCZDgh_Click() {}
void MainWindow::btUserNamegh_Click() {}
void MainWindow::txtItemSCZDgh_return_pressed() {}
void MainWindow::txtITEMBIAOSHIgh_return_pressed() {}
void MainWindow::txtIZhaiyaogh_return_pressed() {}
void MainWindow::txtUserSCZDgh_return_pressed() {}
void MainWindow::txtUserNamegh_return_pressed() {}
