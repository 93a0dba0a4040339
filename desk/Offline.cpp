#include "desk/Offline.h"

#include "app/CellText.h"
#include "desk/Lending.h"
#include "desk/WriteJournal.h"
#include "server/QueryText.h"
#include "server/ServerConnection.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace desk {

namespace {

QString str(const Json &object, const char *key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return QString();
    return QString::fromStdString(object[key].get<std::string>());
}

} // namespace

QueryRequest snapshotReadersQuery() {
    return query(std::string(ReaderQueryHead) + " where 有效=? ", Json::array({"1"}));
}

QueryRequest snapshotLoansQuery() {
    return query("select 项目速查字段,用户速查字段,用户名,姓名,借出时间 from jieyue where 状态=? order by id",
                 Json::array({"1"}));
}

std::vector<SnapshotReader> snapshotReaders(const Json &table, const QString &codeColumn) {
    requireTable(table, "readers");
    std::vector<SnapshotReader> readers;
    if (!hasRows(table))
        return readers;
    int codeAt = -1;
    const Json &head = table[0];
    for (std::size_t c = 0; c < head.size(); ++c)
        if (valueText(head[c]) == codeColumn.trimmed())
            codeAt = int(c);
    if (codeAt < 0)
        throw std::runtime_error("the quick-lookup column is not among the reader columns");
    readers.reserve(table.size() - 1);
    for (std::size_t r = 1; r < table.size(); ++r) {
        const Json &row = table[r];
        if (!row.is_array() || row.size() <= std::size_t(std::max<int>(codeAt, ReaderCategory)))
            throw std::runtime_error("a reader row is too short");
        readers.push_back({valueText(row[ReaderId]), valueText(row[std::size_t(codeAt)]), valueText(row[ReaderLogin]),
                           valueText(row[ReaderName]), valueText(row[ReaderDepartment]),
                           valueText(row[ReaderCategory])});
    }
    return readers;
}

std::vector<SnapshotLoan> snapshotLoans(const Json &table) {
    requireTable(table, "open records");
    std::vector<SnapshotLoan> loans;
    if (!hasRows(table))
        return loans;
    loans.reserve(table.size() - 1);
    for (std::size_t r = 1; r < table.size(); ++r) {
        const Json &row = table[r];
        if (!row.is_array() || row.size() < 5)
            throw std::runtime_error("an open record row is too short");
        loans.push_back({valueText(row[0]), valueText(row[1]), valueText(row[2]), valueText(row[3]), valueText(row[4])});
    }
    return loans;
}

std::optional<OfflineScan> offlineScan(const JournalEntry &entry) {
    Json values;
    try {
        values = Json::parse(entry.values.toStdString());
    } catch (const Json::exception &) {
        return std::nullopt;
    }
    if (!values.is_object() || !values.contains("offline") || !values["offline"].is_object())
        return std::nullopt;
    const Json &o = values["offline"];
    OfflineScan scan;
    scan.entryId = entry.id;
    scan.kind = entry.kind;
    scan.state = entry.state;
    scan.settledMs = entry.settledMs;
    scan.itemCode = str(o, "item");
    scan.readerCode = str(o, "readerCode");
    scan.login = str(o, "login");
    scan.name = str(o, "name");
    scan.department = str(o, "department");
    scan.readerId = str(o, "readerId");
    scan.time = str(o, "time");
    scan.operatorName = str(o, "operator");
    scan.summary = str(o, "summary");
    scan.sequence = o.contains("seq") && o["seq"].is_number_integer() ? o["seq"].get<qint64>() : 0;
    scan.clockJumped = o.contains("clockJumped") && o["clockJumped"].is_boolean() && o["clockJumped"].get<bool>();
    return scan;
}

QString offlineValues(const OfflineScan &scan) {
    Json o = Json::object();
    o["item"] = scan.itemCode.toStdString();
    o["readerCode"] = scan.readerCode.toStdString();
    o["login"] = scan.login.toStdString();
    o["name"] = scan.name.toStdString();
    o["department"] = scan.department.toStdString();
    if (!scan.readerId.isEmpty())
        o["readerId"] = scan.readerId.toStdString();
    o["time"] = scan.time.toStdString();
    o["operator"] = scan.operatorName.toStdString();
    o["summary"] = scan.summary.toStdString();
    o["seq"] = scan.sequence;
    o["clockJumped"] = scan.clockJumped;
    return QString::fromStdString(Json{{"offline", o}}.dump());
}

std::optional<OfflineScan> onlineScan(const JournalEntry &entry) {
    OfflineScan scan;
    scan.entryId = entry.id;
    scan.kind = entry.kind;
    scan.state = entry.state;
    scan.settledMs = entry.settledMs;
    scan.operatorName = entry.operatorName;
    if (entry.kind == QStringLiteral("lend")) {
        const QStringList record = WriteJournal::lendRecord(entry);
        if (record.size() <= LendTime)
            return std::nullopt;
        scan.itemCode = record.value(LendItemCode);
        scan.readerCode = record.value(LendReaderCode);
        scan.login = record.value(LendReaderLogin);
        scan.name = record.value(LendReaderName);
        scan.time = record.value(LendTime);
        return scan;
    }
    const QStringList log = WriteJournal::returnLogData(entry);
    if (log.size() < 4)
        return std::nullopt;
    scan.time = log.value(0);
    scan.itemCode = log.value(1);
    scan.name = log.value(3);
    return scan;
}

namespace {

bool unsettled(const OfflineScan &scan) {
    return scan.state == JournalPending || scan.state == JournalInFlight || scan.state == JournalUnknown;
}

} // namespace

OfflineLedger::OfflineLedger(const Snapshot &snapshot, const std::vector<OfflineScan> &scans)
    : takenMs_(snapshot.takenMs) {
    for (const SnapshotLoan &loan : snapshot.loans)
        add({loan, false});
    for (const OfflineScan &scan : scans)
        apply(scan);
}

namespace {

ReaderKey keyOf(const SnapshotLoan &loan) {
    return {loan.readerCode, loan.login, loan.name};
}

} // namespace

void OfflineLedger::add(const Loan &loan) {
    byItem_[loan.loan.itemCode].push_back(loan);
    byReader_[readerIdentity(keyOf(loan.loan))].push_back(loan);
}

void OfflineLedger::apply(const OfflineScan &scan) {
    // Settled in the millisecond the snapshot was taken counts too: it may have missed it, and a
    // loan it holds already is not added twice.
    const bool newer = scan.state == JournalWritten && scan.settledMs >= takenMs_;
    if (!unsettled(scan) && !newer)
        return;
    if (scan.kind == QStringLiteral("lend")) {
        const SnapshotLoan loan{scan.itemCode, scan.readerCode, scan.login, scan.name, scan.time};
        // A write settled after the snapshot was taken may be in it already.
        for (const Loan &open : byItem_.value(scan.itemCode))
            if (open.loan.login == loan.login && open.loan.name == loan.name && open.loan.lentAt == loan.lentAt)
                return;
        add({loan, true});
        takenBack_.remove(scan.itemCode);
        return;
    }
    // A return closes the item's open loan of that reader (the oldest when there are several). The
    // scan names the reader as the loan it closed did; its code, where it has one, tells namesakes
    // of one login apart.
    const auto item = byItem_.find(scan.itemCode);
    if (item == byItem_.end()) {
        // Taken by the item's code alone: the item counts as back at this desk, so the same code
        // scanned again (a scanner reading twice) is told "not found" rather than confirmed and
        // kept a second time, only to end as a conflict at the upload.
        if (byItemOnly(scan))
            takenBack_.insert(scan.itemCode);
        return;
    }
    std::vector<Loan> &loans = *item;
    // An online return's log knows the reader's name alone; a return by item code knows no reader.
    const auto match = std::find_if(loans.begin(), loans.end(), [&](const Loan &l) {
        return (scan.name.isEmpty() || l.loan.name == scan.name) &&
               (scan.login.isEmpty() || l.loan.login == scan.login) &&
               (scan.readerCode.isEmpty() || l.loan.readerCode == scan.readerCode);
    });
    if (match == loans.end())
        return;
    std::vector<Loan> &ofReader = byReader_[readerIdentity(keyOf(match->loan))];
    const auto same = std::find_if(ofReader.begin(), ofReader.end(), [&](const Loan &l) {
        return l.loan.itemCode == match->loan.itemCode && l.loan.login == match->loan.login &&
               l.loan.lentAt == match->loan.lentAt && l.offline == match->offline;
    });
    if (same != ofReader.end())
        ofReader.erase(same);
    loans.erase(match);
    takenBack_.insert(scan.itemCode);
}

std::vector<OfflineLedger::Loan> OfflineLedger::openLoansOf(const QString &itemCode) const {
    return byItem_.value(itemCode);
}

// A record key with a code is the reader's when the code is theirs; one without a code by the
// login; one with neither by the name (recordOfReader): three lookups cover every kind.
template <typename Visit> void OfflineLedger::forReader(const ReaderKey &reader, Visit visit) const {
    const QString keys[] = {reader.code.isEmpty() ? QString() : readerIdentity({reader.code, {}, {}}),
                            reader.login.isEmpty() ? QString() : readerIdentity({{}, reader.login, {}}),
                            readerIdentity({{}, {}, reader.name})};
    for (const QString &key : keys)
        if (!key.isEmpty())
            if (const auto loans = byReader_.find(key); loans != byReader_.end())
                visit(*loans);
}

int OfflineLedger::openCount(const ReaderKey &reader) const {
    int count = 0;
    forReader(reader, [&](const std::vector<Loan> &loans) { count += int(loans.size()); });
    return count;
}

bool OfflineLedger::overdue(const ReaderKey &reader, const QString &cutoff) const {
    bool found = false;
    forReader(reader, [&](const std::vector<Loan> &loans) {
        found = found || std::any_of(loans.begin(), loans.end(), [&](const Loan &l) { return l.loan.lentAt < cutoff; });
    });
    return found;
}

void OfflineBook::count(const OfflineScan &scan) {
    if (unsettled(scan))
        ++(scan.kind == QStringLiteral("lend") ? waiting_.lends : waiting_.returns);
}

void OfflineBook::load() {
    // The stamp first: a change while the entries are read makes the next question read again.
    const qint64 stamp = store_.journalStamp();
    if (loaded_ && stamp == stamp_)
        return;
    scans_.clear();
    waiting_ = {};
    lastSequence_ = 0;
    for (const JournalEntry &entry : store_.journalOffline())
        if (const std::optional<OfflineScan> scan = offlineScan(entry)) {
            scans_.push_back(*scan);
            count(*scan);
            lastSequence_ = std::max(lastSequence_, scan->sequence);
        }
    stamp_ = stamp;
    loaded_ = true;
    hasLedger_ = false;
}

const OfflineLedger &OfflineBook::ledger(const Snapshot &snapshot) {
    load();
    if (!hasLedger_ || ledgerServer_ != snapshot.server || ledgerTakenMs_ != snapshot.takenMs) {
        // The desk's own online writes the snapshot may miss, laid over it in journal order with
        // the offline scans.
        std::vector<OfflineScan> all = scans_;
        for (const JournalEntry &entry : store_.journalOnlineSince(snapshot.takenMs))
            if (entry.server == snapshot.server)
                if (const std::optional<OfflineScan> scan = onlineScan(entry))
                    all.push_back(*scan);
        if (all.size() != scans_.size())
            std::stable_sort(all.begin(), all.end(),
                             [](const OfflineScan &a, const OfflineScan &b) { return a.entryId < b.entryId; });
        ledger_ = OfflineLedger(snapshot, all);
        ledgerServer_ = snapshot.server;
        ledgerTakenMs_ = snapshot.takenMs;
        hasLedger_ = true;
    }
    return ledger_;
}

OfflineBook::Waiting OfflineBook::waiting() {
    load();
    return waiting_;
}

qint64 OfflineBook::add(const JournalEntry &entry) {
    load();
    qint64 before = 0;
    const qint64 id = store_.journalAdd(entry, true, &before);
    std::optional<OfflineScan> scan = offlineScan(entry);
    if (before != stamp_ || !scan) {
        loaded_ = false; // something else changed the journal too: read it again when asked
        return id;
    }
    // As the journal holds it now: the statement gave it the next sequence number.
    scan->entryId = id;
    scan->sequence = ++lastSequence_;
    scans_.push_back(*scan);
    count(*scan);
    if (hasLedger_)
        ledger_.apply(*scan);
    stamp_ = before + 1;
    return id;
}

std::vector<const SnapshotReader *> findReaders(const Snapshot &snapshot, ReaderSearch search, const QString &typed,
                                                const QString &userId) {
    std::vector<const SnapshotReader *> found;
    const QString value = typed.trimmed();
    QStringList words;
    if (search == ReaderSearch::Name)
        words = likePattern(value).split(QLatin1Char('%'), Qt::SkipEmptyParts);
    for (const SnapshotReader &reader : snapshot.readers) {
        bool match = false;
        if (!userId.isEmpty()) {
            match = reader.id == userId;
        } else if (search == ReaderSearch::QuickLookup) {
            match = reader.code == value;
        } else {
            // The words in order, as the LIKE pattern "%w1%w2%" finds them.
            int at = 0;
            match = true;
            for (const QString &word : words) {
                const int found = reader.name.indexOf(word, at, Qt::CaseInsensitive);
                if (found < 0) {
                    match = false;
                    break;
                }
                at = found + word.size();
            }
        }
        if (match)
            found.push_back(&reader);
    }
    return found;
}

bool clockJumped(qint64 wallNowMs, qint64 wallAtContactMs, qint64 elapsedSinceContactMs) {
    constexpr qint64 Tolerance = 2 * 60 * 1000;
    return std::llabs((wallNowMs - wallAtContactMs) - elapsedSinceContactMs) > Tolerance;
}

} // namespace desk
