#pragma once

#include "app/AudioOut.h"
#include "app/Dialogs.h"
#include "app/Speech.h"
#include "desk/WriteJournal.h"
#include "server/TimeLimits.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace desk {

class USBPermissionManager;

// What the window reaches outside itself besides the server and the local store: boxes and
// dialogs, sound, speech and the clock. Production uses the real ones; tests put in recorders.
struct DeskSeams {
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<AudioOut> audio;
    std::shared_ptr<SpeechFacility> speech;
    // The wall clock, to the microsecond where the platform has it.
    std::function<std::chrono::system_clock::time_point()> clock;
    TimeLimits serverLimits;
    // A monotonic clock in milliseconds (how long a silent write may still arrive); empty: a steady
    // clock of the queue's own.
    std::function<qint64()> monotonic;
    // The local store; empty: lib/dagldb_c.db in the working directory (tests of several desks in
    // one process give each its own).
    QString storePath;
    // PBKDF2 rounds of the offline login hash kept at each online login.
    int offlineLoginIterations = 600000;
    // Makes the Linux USB permission set-up of each reader connection. The real one may write to
    // /etc and run udevadm and usermod, so only production puts it in; empty: no set-up.
    std::function<std::unique_ptr<USBPermissionManager>()> usbPermissions;
    // While offline, how often a background request checks whether the server answers again
    // (0: never), and its own short limits so that a dead server is given up on quickly.
    int serverProbeMs = 20000;
    TimeLimits probeLimits{2000, 3};
    // Called at the named moments of every write of the journal (see WriteJournal::onStep): tests
    // stop the desk's process there. Empty in production.
    std::function<void(WriteJournal::Step, const JournalEntry &)> writeStep;

    static DeskSeams production();
};

} // namespace desk
