#pragma once

#include "desk/ReaderLookup.h"
#include "server/QueryRequest.h"
#include "store/LocalStore.h"

#include <QDate>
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

// The snapshot with the desk's own offline scans laid over it, in capture order: what is out, to
// whom, and how many loans each name holds.
class OfflineLedger {
public:
    // Scans count while they are not settled, and once written only when that came after the
    // snapshot was taken (an earlier one is in it already).
    OfflineLedger(const Snapshot &snapshot, const std::vector<OfflineScan> &scans);

    struct Loan {
        SnapshotLoan loan;
        bool offline = false; // lent at this desk while offline
    };
    // The open loans of an item code, oldest first.
    std::vector<Loan> openLoansOf(const QString &itemCode) const;
    // Open loans counted by name, as online.
    int openCount(const QString &name) const;
    // An open loan of this name lent before the cut-off day ("yyyy-MM-dd", compared as text).
    bool overdue(const QString &name, const QString &cutoff) const;

private:
    std::vector<Loan> open_;
};

// The readers a scan finds in the snapshot, as the online reader query finds them: by the
// quick-lookup value, by the words of the name, or by id.
std::vector<const SnapshotReader *> findReaders(const Snapshot &snapshot, ReaderSearch search, const QString &typed,
                                                const QString &userId);

// Whether the wall clock moved against the time that passed since the server was last heard:
// more than two minutes either way.
bool clockJumped(qint64 wallNowMs, qint64 wallAtContactMs, qint64 elapsedSinceContactMs);

} // namespace desk
