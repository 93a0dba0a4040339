#pragma once

#include "desk/Lending.h"
#include "desk/Offline.h"
#include "desk/WriteJournal.h"
#include "desk/WriteTransport.h"
#include "store/LocalStore.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace desk {

// Every write of the desk to a server, in one order. The queue owns the journal and the offline
// scans, and keeps these promises, each in one place:
// - nothing is sent to a server while an earlier entry for it is unsettled or waiting (the store
//   adds a write, and claims a recorded one, only when nothing earlier of the server waits);
// - an entry is claimed for sending atomically and only while still pending, so two desk processes
//   on one store never both send it;
// - every entry left open and settled later is handed to the window once (takeSettled), whichever
//   path settled it;
// - the offline view is the snapshot plus every entry written or captured since it was taken.
// It never reads a widget: the window hands it the server's vocabulary and the scan's values.
class WriteQueue {
public:
    WriteQueue(const LocalStore &store, WriteJournal::Clock now, WriteJournal::Clock monotonic = {});
    WriteQueue(const WriteQueue &) = delete; // its journal calls back into it
    WriteQueue &operator=(const WriteQueue &) = delete;

    WriteJournal &journal() { return journal_; }
    OfflineBook &book() { return book_; }
    const LocalStore &store() const { return store_; }

    // The server's column names and limits as the connection learned them, for the upload.
    struct Vocabulary {
        ItemColumns itemColumns;  // quick-lookup and identifier columns, checked summaries
        QString itemSearchColumn; // the item code column (tbItemSCZD)
        QString readerCodeColumn; // the reader quick-lookup column (tbUserSCZD)
        int limitCount = 1;       // 限借次数
    };

    // The offline view over `snapshot`.
    const OfflineLedger &ledger(const Snapshot &snapshot) { return book_.ledger(snapshot); }

    struct Upload {
        int written = 0;
        int conflicts = 0;
        int waiting = 0;                       // still pending, in flight or unknown when it stopped
        bool loginRefused = false;             // the server wants a new login
        std::optional<JournalEntry> stoppedAt; // the entry it stopped at (waits for the server's word)
    };
    // Sends the offline scans of `server` in capture order. Settles first; stops at the first entry
    // whose outcome is not known, that another process has, or that an earlier entry holds back.
    // A scan the server's data no longer allows becomes a conflict, as does one whose checks the
    // server refuses again and again. `progress` is told (done, total) before each scan.
    Upload upload(WriteTransport &transport, const QString &server, const Vocabulary &vocabulary,
                  const std::function<void(int, int)> &progress = {});

    // Offline scans that wait for a server other than `server` (a moved server, another address).
    struct Elsewhere {
        QString server;
        QString address;
        int count = 0;
    };
    std::vector<Elsewhere> waitingElsewhere(const QString &server) const;
    // Moves them to `server` (reached at `address`), so that the next upload sends them there.
    int adoptWaiting(const QString &from, const QString &server, const QString &address) const;

    // After a conflicted lend was written anyway: the returns of that item and reader captured after
    // it, refused for want of the open record, go back to the queue. Returns how many. Done by
    // itself when a settling finds such a lend written later.
    int requeueReturnsAfter(const JournalEntry &lend) const;

    // How many failures of one entry's checks turn it into a conflict.
    static constexpr int FailuresToConflict = 3;

private:
    enum class Step { Written, Conflict, Stop };
    Step uploadOne(WriteTransport &transport, const JournalEntry &entry, const OfflineScan &scan,
                   const Vocabulary &vocabulary, Upload &upload);

    const LocalStore &store_;
    WriteJournal journal_;
    OfflineBook book_;
    QHash<qint64, int> failures_;
};

} // namespace desk
