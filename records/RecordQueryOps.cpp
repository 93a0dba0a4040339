// Record query.
#include "app/MainWindow.h"

// Not built yet: the record query comes with the records tab.
void MainWindow::datepickerJlStart_dateChanged(const QDateTime &) {}
void MainWindow::datepickerJlEnd_dateChanged(const QDateTime &) {}
void MainWindow::btJlClearStart_Click() {}
void MainWindow::btJlClearEnd_Click() {}
void MainWindow::btNoZDSel_Click() {}
void MainWindow::btRSCJl_Click() {}
void MainWindow::btRDepartJl_Click() {}
void MainWindow::btRNameJl_Click() {}
void MainWindow::btISCJl_Click() {}
void MainWindow::btIBiaoshiJl_Click() {}
void MainWindow::btIZhaiyaoJl_Click() {}
void MainWindow::btQuxiaoJilu_Click() {}
void MainWindow::txtRSCJl_return_pressed() {}
void MainWindow::txtRNameJl_return_pressed() {}
void MainWindow::txtISCJl_return_pressed() {}
void MainWindow::txtIBiaoshiJl_return_pressed() {}
void MainWindow::txtIZhaiyaoJl_return_pressed() {}
