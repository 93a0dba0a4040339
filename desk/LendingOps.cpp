// Item lookup and lending.
#include "app/MainWindow.h"

// Not built yet: lending comes with the lending desk.
void MainWindow::btNoDbJiechu_Click() {}
void MainWindow::btSelItem_Click() {}
void MainWindow::txtSelItem_return_pressed() {}
void MainWindow::cbZhaiyao_stateChanged(int) {}
