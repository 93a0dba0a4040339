#pragma once

#include "desk/ReaderLookup.h"
#include "server/QueryRequest.h"
#include "store/LocalStore.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace desk {

// The valid readers with the reader query's columns, and the open records' few columns.
QueryRequest snapshotReadersQuery();
QueryRequest snapshotLoansQuery();
// Decodes both replies; throws std::runtime_error when one is no table or the quick-lookup column
// is not among the reader query's columns.
std::vector<SnapshotReader> snapshotReaders(const Json &table, const QString &codeColumn);
std::vector<SnapshotLoan> snapshotLoans(const Json &table);

// One offline scan as its journal entry holds it (values JSON "offline").
struct OfflineScan {
    qint64 entryId = 0;
    QString kind;      // "lend" or "return"
    QString state;     // journal state
    QString itemCode;
    QString readerCode, login, name, department;
    QString readerId;  // the reader's id in the snapshot (empty in scans of older versions)
    QString time;      // "%Y-%m-%d %H:%M:%S"
    QString operatorName;
    qint64 sequence = 0;
    bool clockJumped = false;
    QString summary;   // a return's summary, for its log line
    qint64 settledMs = 0;
};
std::optional<OfflineScan> offlineScan(const JournalEntry &entry);
// The values JSON of an offline lend or return.
QString offlineValues(const OfflineScan &scan);
// One of the desk's own online writes as the offline view lays it over the snapshot: the item and
// reader of a lend's record, the item and name of a return's log data.
std::optional<OfflineScan> onlineScan(const JournalEntry &entry);
// A return taken offline by its item code alone (the offline view knew no open loan of it): at the
// upload it closes whatever open record the item has.
inline bool byItemOnly(const OfflineScan &scan) {
    return scan.kind == QLatin1String("return") && scan.name.isEmpty() && scan.login.isEmpty();
}

// The snapshot with the desk's own offline scans laid over it, in capture order: what is out, to
// whom, and how many loans each reader holds. Looked up by item and by reader, so that a question
// costs the same however many loans there are.
class OfflineLedger {
public:
    OfflineLedger() = default;
    // Scans count while they are not settled, and once written only when that came after the
    // snapshot was taken (an earlier one is in it already).
    OfflineLedger(const Snapshot &snapshot, const std::vector<OfflineScan> &scans);
    // Lays one more scan over it, as the constructor does.
    void apply(const OfflineScan &scan);

    struct Loan {
        SnapshotLoan loan;
        bool offline = false; // lent at this desk while offline
    };
    // Whether a return captured since the snapshot closed a loan of the item (and no lend came after).
    bool takenBack(const QString &itemCode) const { return takenBack_.contains(itemCode); }
    // The open loans of an item code, oldest first.
    std::vector<Loan> openLoansOf(const QString &itemCode) const;
    // The reader's open loans, matched to the reader as online (recordOfReader).
    int openCount(const ReaderKey &reader) const;
    // An open loan of the reader lent before the cut-off day ("yyyy-MM-dd", compared as text).
    bool overdue(const ReaderKey &reader, const QString &cutoff) const;

private:
    void add(const Loan &loan);
    // The loans a record key of each kind (code, login, name) holds that are the reader's.
    template <typename Visit> void forReader(const ReaderKey &reader, Visit visit) const;

    qint64 takenMs_ = 0;
    QHash<QString, std::vector<Loan>> byItem_;   // oldest first
    QHash<QString, std::vector<Loan>> byReader_; // by readerIdentity()
    QSet<QString> takenBack_;
};

// This desk's offline scans and their ledger, kept in memory so that a scan does not read the whole
// journal again. The journal on disk stays the truth: what is kept is read again whole whenever the
// journal's stamp shows a change that did not come through add() (an upload, a settled write,
// another process on the same store) or the snapshot is another, and a new process starts from the
// disk. Store failures throw StoreError.
class OfflineBook {
public:
    explicit OfflineBook(const LocalStore &store) : store_(store) {}

    // The ledger over `snapshot`, current with the journal: the offline scans and the desk's own
    // online writes the snapshot may not hold yet.
    const OfflineLedger &ledger(const Snapshot &snapshot);
    // The scans not settled yet (waiting, in flight or unknown), of every server.
    struct Waiting {
        int lends = 0;
        int returns = 0;
    };
    Waiting waiting();
    // Journals an offline scan (one durable transaction) and keeps it; returns the entry's id.
    qint64 add(const JournalEntry &entry);
    // Forgets what is kept: the next question reads the journal again.
    void forget() { loaded_ = false; }

private:
    void load();
    void count(const OfflineScan &scan);

    const LocalStore &store_;
    bool loaded_ = false;
    qint64 stamp_ = 0;
    qint64 lastSequence_ = 0;
    std::vector<OfflineScan> scans_;
    Waiting waiting_;
    bool hasLedger_ = false;
    QString ledgerServer_;
    qint64 ledgerTakenMs_ = 0;
    OfflineLedger ledger_;
};

// The readers a scan finds in the snapshot, as the online reader query finds them: by the
// quick-lookup value, by the words of the name, or by id.
std::vector<const SnapshotReader *> findReaders(const Snapshot &snapshot, ReaderSearch search, const QString &typed,
                                                const QString &userId);

// Whether the wall clock moved against the time that passed since the server was last heard:
// more than two minutes either way.
bool clockJumped(qint64 wallNowMs, qint64 wallAtContactMs, qint64 elapsedSinceContactMs);

} // namespace desk
