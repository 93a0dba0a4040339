/*
 * Judges readers and records lends and returns from a snapshot of the server's data while the desk
 * works offline. Questions go to the ledger of book_, which lays the desk's own journaled scans
 * over the snapshot; a lend or return counts as recorded once book_ has journaled it, and the next
 * question then sees it. A return starts in takeBack, which records it at once or, when the item
 * has several open loans, keeps them in candidates_ for narrow to choose from by reader.
 */
#include "desk/OfflineDesk.h"

#include "desk/Lending.h"
#include "desk/Returns.h"
#include "server/QueryText.h"

namespace desk {

namespace {

// The ledger compares a scan's kind with this text and applies a scan of another kind as a return,
// so the spelling must stay the same in both places.
const QString OfflineLendKind = QStringLiteral("lend");
const QString OfflineReturnKind = QStringLiteral("return");
const QString OfflineItemCodeKind = QStringLiteral("项目速查字段");
const QString OfflineReaderCodeKind = QStringLiteral("用户速查字段");

// The scan travels inside the entry as JSON: OfflineBook::add decodes it from there again to
// update its ledger, so a field that offlineValues leaves out is lost to both. The pending state
// makes the ledger count the scan whatever the snapshot's age.
JournalEntry offlineJournalEntry(const OfflineScan &scan, const Snapshot &snapshot, const QString &address,
                                 const QDateTime &now) {
    JournalEntry entry;
    entry.kind = scan.kind;
    entry.server = snapshot.server;
    entry.address = address;
    entry.operatorName = scan.operatorName;
    entry.reader = scan.name;
    entry.item = scan.itemCode;
    entry.values = offlineValues(scan);
    entry.state = JournalPending;
    entry.createdMs = now.toMSecsSinceEpoch();
    return entry;
}

// The words of a name search in order, as the LIKE pattern "%w1%w2%" finds them.
bool offlineNameMatches(const QString &name, const QStringList &words) {
    // Each search starts behind the previous hit, so order matters: the words 王 and 明 match 王小明
    // (hits at 0 and 2) but not 明王, where nothing is left after 王. Without words every name
    // matches.
    int at = 0;
    for (const QString &word : words) {
        const int found = name.indexOf(word, at, Qt::CaseInsensitive);
        if (found < 0)
            return false;
        at = found + word.size();
    }
    return true;
}

} // namespace

// The ledger is asked only once a single reader is found; several readers or none end the
// judgement before any loans are counted.
OfflineDesk::ReaderJudgement OfflineDesk::judgeReader(const Snapshot &snapshot, const ReaderLookup &lookup) {
    ReaderJudgement result;
    for (const SnapshotReader *reader : findReaders(snapshot, lookup.search, lookup.typed, lookup.userId))
        result.found.push_back(*reader);
    if (result.found.size() > 1) {
        result.verdict = verdict::ChooseReader;
        result.choices = Json::array();
        // The heading row comes first and the id leads each row: a lookup repeated with that id as
        // userId finds the reader by it alone, whatever was typed.
        result.choices.push_back({"id", "姓名", "编号", "部门", "用户名", "类别"});
        for (const SnapshotReader &r : result.found)
            result.choices.push_back({r.id.toStdString(), r.name.toStdString(), r.code.toStdString(),
                                      r.department.toStdString(), r.login.toStdString(), r.category.toStdString()});
        return result;
    }
    if (result.found.empty()) {
        result.verdict = verdict::NoReader;
        return result;
    }
    const SnapshotReader &reader = result.found.front();
    const OfflineLedger &ledger = book_.ledger(snapshot);
    const ReaderKey key{reader.code, reader.login, reader.name};
    result.openLoans = ledger.openCount(key);
    // The namespace is spelled out because the member function of the same name hides the free
    // one.
    result.judged = desk::judgeReader(reader.category, result.openLoans, lookup.limitCount, lookup.loanDaysChecked);
    result.verdict = result.judged.verdict;
    // The overdue test replaces the verdict reached so far. Times are compared as text: with a
    // cut-off of 2024-03-01, a loan of "2024-02-29 18:00:00" is overdue, while "2024-03-01
    // 09:00:00" is longer than its own prefix, sorts after it and is not.
    if (result.judged.overdueTest)
        result.verdict = verdictAfterOverdueTest(ledger.overdue(key, overdueCutoff(lookup.today, lookup.limitDays)));
    return result;
}

std::optional<SnapshotReader> OfflineDesk::readerById(const Snapshot &snapshot, const QString &userId) {
    // An empty id names nobody; without this test it would match a snapshot row whose id is empty.
    if (userId.isEmpty())
        return std::nullopt;
    for (const SnapshotReader &reader : snapshot.readers)
        if (reader.id == userId)
            return reader;
    return std::nullopt;
}

OfflineDesk::Lend OfflineDesk::lend(const Snapshot &snapshot, const QString &address, const QString &itemCode,
                                    const Reader &reader, const QString &operatorName, const Clock &clock) {
    Lend result;
    // One open loan is enough to refuse, so the loop ends in its first round. That loan may come
    // from the snapshot or from this desk's journal, and the wording depends on whether code,
    // login and name are all this reader's.
    for (const OfflineLedger::Loan &loan : book_.ledger(snapshot).openLoansOf(itemCode)) {
        result.outcome = Lend::Outcome::AlreadyOut;
        if (loan.loan.name == reader.name && loan.loan.login == reader.login && loan.loan.readerCode == reader.code)
            result.message = QStringLiteral("[%1]已于%2借给%3，未还，不再重复借出。")
                                 .arg(itemCode, loan.loan.lentAt, loan.loan.name);
        else
            result.message = QStringLiteral("[%1]已于%2借给%3，尚未归还，离线时不能借出。")
                                 .arg(itemCode, loan.loan.lentAt, loan.loan.name);
        return result;
    }

    OfflineScan scan;
    scan.kind = OfflineLendKind;
    scan.itemCode = itemCode;
    scan.readerCode = reader.code;
    scan.login = reader.login;
    scan.name = reader.name;
    scan.department = reader.department;
    scan.readerId = reader.id;
    scan.time = timeText(clock.now);
    scan.operatorName = operatorName;
    // Without an answer from the server in this run, a clock set back before the snapshot still shows.
    scan.clockJumped = clock.contactWallMs == 0
                           ? clock.now.toMSecsSinceEpoch() < snapshot.takenMs
                           : clockJumped(clock.now.toMSecsSinceEpoch(), clock.contactWallMs, clock.sinceContactMs);
    // book_ takes the scan into memory only after the journal has accepted it, so a failed write
    // leaves the ledger without the loan and the lend can be tried again.
    try {
        result.entryId = book_.add(offlineJournalEntry(scan, snapshot, address, clock.now)); // on disk before the cue
    } catch (const std::exception &error) {
        result.outcome = Lend::Outcome::NotRecorded;
        result.message = QStringLiteral("离线借出未能记入本机，未借出。");
        result.error = QString::fromLocal8Bit(error.what());
        return result;
    }
    // The record as it will be written, without the item's identifier and summary (the upload
    // looks the item up).
    result.record = nonLibraryLend(itemCode, QString(), {reader.code, reader.login, reader.name, reader.department},
                                   operatorName, clock.now);
    result.record[LendIdentifier].clear();
    // The record carries the very text that was journaled, so the two cannot differ in the time of
    // the loan.
    result.record[LendTime] = scan.time;
    result.outcome = Lend::Outcome::Recorded;
    result.message = QStringLiteral("项目已离线借出，待上传。");
    return result;
}

// Journals the return of one loan, for takeBack and narrow alike. The loan's code, login and name
// go into the scan so that the ledger closes that reader's loan; an empty field there matches any
// reader. Callers pass a copy of the loan, since adding the scan changes the ledger and success
// empties candidates_.
OfflineDesk::Return OfflineDesk::record(const Snapshot &snapshot, const QString &address,
                                        const OfflineLedger::Loan &loan, const QString &message,
                                        const QString &operatorName, const Clock &clock) {
    Return result;
    OfflineScan scan;
    scan.kind = OfflineReturnKind;
    scan.itemCode = loan.loan.itemCode;
    scan.readerCode = loan.loan.readerCode;
    scan.login = loan.loan.login;
    scan.name = loan.loan.name;
    scan.time = timeText(clock.now);
    scan.operatorName = operatorName;
    // A contact time of 0 leaves nothing to compare with. Otherwise, with contact at 10:00 and 30
    // minutes elapsed, a clock showing 10:33 is flagged (3 minutes off) and one showing 10:31 is
    // not.
    scan.clockJumped = clock.contactWallMs != 0 &&
                       clockJumped(clock.now.toMSecsSinceEpoch(), clock.contactWallMs, clock.sinceContactMs);
    try {
        result.entryId = book_.add(offlineJournalEntry(scan, snapshot, address, clock.now));
    } catch (const std::exception &error) {
        result.outcome = Return::Outcome::NotRecorded;
        result.message = QStringLiteral("离线归还未能记入本机，未归还。");
        result.error = QString::fromLocal8Bit(error.what());
        return result;
    }
    result.outcome = Return::Outcome::Recorded;
    result.cue = Cue::Returned;
    // A return by the item's code alone names no reader: its message says what happens to it.
    result.message = scan.name.isEmpty() ? message : message + QStringLiteral("（离线，待上传）");
    result.logLine = returnLogLine({scan.time, scan.itemCode, QString(), scan.name});
    result.focus = Focus::NextReturn;
    // Emptied only on success: after a failed write in narrow the candidates remain, and the same
    // choice can be made again.
    candidates_.clear();
    return result;
}

OfflineDesk::Return OfflineDesk::takeBack(const Snapshot &snapshot, const QString &address, const QString &kind,
                                          const QString &value, const QString &operatorName, const Clock &clock) {
    // A new scan drops an unfinished choice, so a reader entered later cannot close a loan of the
    // previous item.
    candidates_.clear();
    Return result;
    if (kind != OfflineItemCodeKind) {
        result.outcome = Return::Outcome::NotByCode;
        result.message = QStringLiteral("离线工作时只能按项目速查字段归还。");
        result.focus = Focus::ItemCode;
        return result;
    }
    const OfflineLedger &ledger = book_.ledger(snapshot);
    const std::vector<OfflineLedger::Loan> open = ledger.openLoansOf(value);
    // takenBack counts only when no loan is open: closing one of an item's two loans marks the
    // item too, yet the other must still be returnable.
    if (open.empty() && ledger.takenBack(value)) {
        // Taken back at this desk since the snapshot: a repeated scan.
        result.outcome = Return::Outcome::AlreadyBack;
        result.cue = Cue::NotFound;
        result.message = noOpenRecordMessage(kind, value);
        result.count = QString();
        result.focus = Focus::NextReturn;
        return result;
    }
    if (open.empty()) {
        // Not in the offline view (lent at another desk since the snapshot, say): taken by its code,
        // and the upload closes whatever open record the item has, or names it a conflict.
        OfflineLedger::Loan byCode;
        // Name and login stay empty, which is how byItemOnly recognises such a return; the ledger
        // then marks the item as taken back, and a second scan ends in the branch above.
        byCode.loan.itemCode = value;
        return record(snapshot, address, byCode,
                      QStringLiteral("离线数据中无此项目的未还记录，已记下，服务器恢复后核对"), operatorName, clock);
    }
    const int found = int(open.size());
    // Nothing is journaled yet; the return waits until narrow has singled out one loan.
    if (found > 1) {
        result.outcome = Return::Outcome::Choose;
        result.found = found;
        result.foundMessage = openRecordsMessage(found);
        result.cue = Cue::Choose;
        result.focus = Focus::ReaderCode;
        result.pending = true;
        candidates_ = open;
        return result;
    }
    // The result is replaced as a whole, so the count and its message have to be set afterwards;
    // they are set even when recording failed.
    result = record(snapshot, address, open.front(), returnedOneMessage(), operatorName, clock);
    result.found = found;
    result.foundMessage = openRecordsMessage(found);
    return result;
}

// Searches the loans the last takeBack left in candidates_, by exact reader code or, for any other
// kind, by the words of the name. With no candidates the answer is NoReader.
OfflineDesk::Return OfflineDesk::narrow(const Snapshot &snapshot, const QString &address, const QString &kind,
                                        const QString &value, const QString &operatorName, const Clock &clock) {
    std::vector<OfflineLedger::Loan> matches;
    const QStringList words = likePattern(value).split(QLatin1Char('%'), Qt::SkipEmptyParts);
    for (const OfflineLedger::Loan &loan : candidates_)
        if (kind == OfflineReaderCodeKind ? loan.loan.readerCode == value : offlineNameMatches(loan.loan.name, words))
            matches.push_back(loan);
    Return result;
    if (matches.empty()) {
        result.outcome = Return::Outcome::NoReader;
        result.message = noReaderRecordMessage(kind, value);
        result.count = QStringLiteral("0");
        result.focus = Focus::SearchInput;
        return result;
    }
    const int found = int(matches.size());
    // candidates_ is not cut down to the matches: if two of three loans fit, the next value is
    // tried against all three again, so a mistyped name costs nothing.
    if (found > 1) {
        result.outcome = Return::Outcome::Choose;
        result.found = found;
        result.foundMessage = readerRecordsMessage(found);
        result.focus = Focus::ReaderCode;
        return result;
    }
    result = record(snapshot, address, matches.front(), returnedByReaderMessage(), operatorName, clock);
    result.found = found;
    result.foundMessage = readerRecordsMessage(found);
    return result;
}

} // namespace desk
