#pragma once

#include "desk/ReconciledWrite.h"
#include "server/ServerConnection.h"
#include "store/LocalStore.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desk {

// Every lend and return of the desk goes through its journal in the local store: recorded (one
// durable transaction) before it is sent, marked when it is settled, by its clear reply or by
// asking the server. A write whose outcome stays unknown is settled before the desk writes
// anything else to that server, in this run or a later one, whoever is logged in and whatever
// address spelling reaches the server. Settled entries stay in the journal for the day's audit.
class WriteJournal {
public:
    using Clock = std::function<qint64()>; // milliseconds since the epoch

    WriteJournal(const LocalStore &store, Clock now) : store_(store), now_(std::move(now)) {}

    struct Settled {
        JournalEntry entry;
        bool written = false;
    };
    struct Settling {
        std::vector<Settled> settled;        // the entries settled now, in journal order
        std::optional<JournalEntry> waiting; // the oldest entry still open: nothing new may be written
    };
    // Asks the server at `base` about every open entry of `server`, oldest first, and stops at the
    // first one it cannot settle: no answer, or "not there" while the write may still arrive.
    Settling settle(ServerConnection &connection, const QString &base, const QString &server);

    struct Result {
        WriteOutcome outcome = WriteOutcome::NotWritten;
        JournalEntry entry;
        bool loginRefused = false; // the server refused it for want of a login
    };
    // A lend of the twelve values of a lending record.
    Result lend(ServerConnection &connection, const QString &base, const QString &server, const QStringList &record,
                std::string *why = nullptr);
    // A return: the four values of the update and the log data (time, item code, summary, name).
    Result giveBack(ServerConnection &connection, const QString &base, const QString &server, const Json &values,
                    const QStringList &logData, const QString &readerName, std::string *why = nullptr);

    // Sends an entry recorded earlier (an offline scan, its values complete now): marked in flight
    // with what it sends in one transaction, then sent and settled like any write.
    Result sendRecorded(ServerConnection &connection, const QString &base, const JournalEntry &entry,
                        std::string *why = nullptr);

    std::vector<JournalEntry> open(const QString &server = QString()) const { return store_.journalOpen(server); }

    // Named moments of every write, for tests that stop the process there (none in production):
    // the entry is in flight on the disk and not sent yet; the reply has come and the entry is not
    // marked yet.
    enum class Step { InFlight, Replied };
    std::function<void(Step, const JournalEntry &)> onStep;

    // What a journal entry writes: the lending record of a lend; the update values and log data
    // of a return.
    static QStringList lendRecord(const JournalEntry &entry);
    static Json returnValues(const JournalEntry &entry);
    static QStringList returnLogData(const JournalEntry &entry);

private:
    Result write(ServerConnection &connection, const QString &base, JournalEntry entry,
                 const std::function<Json()> &send, std::string *why);
    std::optional<bool> ask(ServerConnection &connection, const QString &base, const JournalEntry &entry,
                            std::string *why) const;

    const LocalStore &store_;
    Clock now_;
};

// True for an entry made while the desk worked offline.
bool isOfflineScan(const JournalEntry &entry);

// The open records of an item (identifier and code), for the check before a lend: id, reader's
// quick-lookup value, login name, name, lend time, summary. A non-library item is asked for by its code.
QueryRequest openItemRecordsQuery(const QString &identifier, const QString &code);

} // namespace desk
