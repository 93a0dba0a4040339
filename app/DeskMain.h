#pragma once

#include <QString>

#include <functional>
#include <memory>

class MainWindow;

namespace desk {

// The program once its application object exists: one desk per store (a later start on the same
// store brings the running window forward and ends), then the window, then the event loop.
// Returns the process's exit status: 0 after the event loop, and also when another desk already
// runs on the store; 1 when the window could not be built (said on standard error, and in a box
// where there is a display), so that no process without a window stays behind.
int runDesk(const QString &storePath, const std::function<std::unique_ptr<MainWindow>()> &makeWindow);

// The texts of both ends, as said on standard error and in the box.
QString alreadyRunningText(const QString &storePath);
QString cannotStartText(const QString &reason);

} // namespace desk
