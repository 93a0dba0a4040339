/*
 * Hides the process's console window on Windows; elsewhere the call does nothing.
 */
#include "app/Console.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace desk {

void hideConsole() {
#ifdef Q_OS_WIN
    if (HWND console = GetConsoleWindow())
        ShowWindow(console, SW_HIDE);
#endif
}

} // namespace desk
