// Connecting to a server and loading its vocabulary.
#include "app/MainWindow.h"

// Not built yet: connecting comes with the connection work.
void MainWindow::btoutwebip_Click() {}
