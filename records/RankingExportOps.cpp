// Rankings and the spreadsheet export.
#include "app/MainWindow.h"

// Not built yet: rankings and export come with the records tab.
void MainWindow::btReduJl_Click() {}
void MainWindow::btReduJl_2_Click() {}
void MainWindow::btDaochuJl_Click() {}
