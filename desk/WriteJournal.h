#pragma once

#include "desk/ReconciledWrite.h"
#include "desk/WriteTransport.h"
#include "server/ServerConnection.h"
#include "store/LocalStore.h"

#include <QString>
#include <QStringList>

#include <QHash>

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

    // `monotonic` measures how long a silent write may still arrive within this process (a clock
    // step moves the wall clock, not it); empty: a steady clock of its own.
    WriteJournal(const LocalStore &store, Clock now, Clock monotonic = {});

    struct Settled {
        JournalEntry entry;
        bool written = false;
    };
    struct Settling {
        std::vector<Settled> settled;        // the entries settled now, in journal order
        std::optional<JournalEntry> waiting; // the oldest entry still open: nothing new may be written
    };
    // Asks the server about every open entry of `server`, oldest first, and stops at the first one
    // it cannot settle: no answer, or "not there" while the write may still arrive. What it settles
    // is also kept for takeSettled().
    Settling settle(WriteTransport &server, const QString &serverKey);
    Settling settle(ServerConnection &connection, const QString &base, const QString &serverKey) {
        ConnectionTransport transport(connection, base);
        return settle(transport, serverKey);
    }
    // Every entry left open earlier and settled since the last call, in the order settled, whichever
    // path settled it (a step's settling, an upload's, a conflict action's): each is handed out once.
    std::vector<Settled> takeSettled();

    struct Result {
        WriteOutcome outcome = WriteOutcome::NotWritten;
        JournalEntry entry;
        bool loginRefused = false; // the server refused it for want of a login
        bool blocked = false;      // not sent: an earlier entry of the server waits, or another process has it
    };
    // A lend of the twelve values of a lending record.
    Result lend(WriteTransport &server, const QString &address, const QString &serverKey, const QStringList &record,
                std::string *why = nullptr);
    Result lend(ServerConnection &connection, const QString &base, const QString &serverKey, const QStringList &record,
                std::string *why = nullptr) {
        ConnectionTransport transport(connection, base);
        return lend(transport, base, serverKey, record, why);
    }
    // A return: the four values of the update and the log data (time, item code, summary, name).
    Result giveBack(WriteTransport &server, const QString &address, const QString &serverKey, const Json &values,
                    const QStringList &logData, const QString &readerName, std::string *why = nullptr);
    Result giveBack(ServerConnection &connection, const QString &base, const QString &serverKey, const Json &values,
                    const QStringList &logData, const QString &readerName, std::string *why = nullptr) {
        ConnectionTransport transport(connection, base);
        return giveBack(transport, base, serverKey, values, logData, readerName, why);
    }

    // Sends an entry recorded earlier (an offline scan, its values complete now): claimed from the
    // state it has (pending, or conflict when the operator writes it anyway) to in flight with what
    // it sends in one statement, then sent and settled like any write. Not sent (blocked) when the
    // claim fails.
    Result sendRecorded(WriteTransport &server, const JournalEntry &entry, std::string *why = nullptr);
    Result sendRecorded(ServerConnection &connection, const QString &base, const JournalEntry &entry,
                        std::string *why = nullptr) {
        ConnectionTransport transport(connection, base);
        return sendRecorded(transport, entry, why);
    }

    std::vector<JournalEntry> open(const QString &server = QString()) const { return store_.journalOpen(server); }
    const LocalStore &store() const { return store_; }
    qint64 now() const { return now_(); }

    // Named moments of every write, for tests that stop the process there (none in production):
    // the entry is in flight on the disk and not sent yet; the reply has come and the entry is not
    // marked yet.
    enum class Step { InFlight, Replied };
    std::function<void(Step, const JournalEntry &)> onStep;
    // Told of every entry a settling found written, after it is marked (the queue puts back what
    // waited for that write).
    std::function<void(const JournalEntry &)> onSettledWritten;

    // What a journal entry writes: the lending record of a lend; the update values and log data
    // of a return.
    static QStringList lendRecord(const JournalEntry &entry);
    // The entry's values as JSON; an empty object where they do not parse.
    static Json valuesOf(const JournalEntry &entry);
    static Json returnValues(const JournalEntry &entry);
    static QStringList returnLogData(const JournalEntry &entry);

private:
    Result write(WriteTransport &server, JournalEntry entry, const std::function<Json()> &send, std::string *why);
    std::optional<bool> ask(WriteTransport &server, const JournalEntry &entry, std::string *why) const;
    // Whether a "not there" about this entry is no answer yet.
    bool mayStillArrive(const JournalEntry &entry, qint64 lateMs);

    const LocalStore &store_;
    Clock now_;
    Clock monotonic_;
    // When the writes of this process that went silent stop being able to arrive, on the monotonic
    // clock; an entry of an earlier process goes by the wall clock time in the journal.
    QHash<qint64, qint64> lateUntilMonotonic_;
    std::vector<Settled> settledLater_;
};

// True for an entry made while the desk worked offline.
bool isOfflineScan(const JournalEntry &entry);

// The open records of an item (identifier and code), for the check before a lend: id, reader's
// quick-lookup value, login name, name, lend time, summary. A non-library item is asked for by its code.
QueryRequest openItemRecordsQuery(const QString &identifier, const QString &code);

} // namespace desk
