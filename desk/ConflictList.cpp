/*
 * Lists the offline scans whose journal entries ended in conflict and carries out what an operator
 * decides about one of them: void it, write the loan anyway, or give back the item's other open
 * records first and then write it. A decision goes through ask for the question and resolve for
 * the act, and both run the same check, so an entry handled in between is noticed. The journal in
 * the queue's store holds the shared state, and an entry leaves the conflict state only when a
 * decision succeeds or its write is sent. Outcomes carry the reason to show and the log lines of
 * what reached the server.
 */
#include "desk/ConflictList.h"

#include "desk/Lending.h"
#include "desk/Offline.h"
#include "desk/ReaderLookup.h"
#include "desk/ReconciledWrite.h"
#include "desk/Returns.h"
#include "records/XlsxExport.h"
#include "server/ErrorReason.h"
#include "server/QueryText.h"

#include <exception>
#include <iostream>

namespace desk {

namespace {

ConflictList::Outcome conflictOutcome(ConflictList::Outcome::Kind kind, const QString &reason = QString()) {
    ConflictList::Outcome result;
    result.kind = kind;
    result.reason = reason;
    return result;
}

ConflictList::Outcome conflictRefused(const QString &reason) {
    return conflictOutcome(ConflictList::Outcome::Kind::Refused, reason);
}

// A request that failed: why, in the words a desk worker reads (the details go to the console).
ConflictList::Outcome conflictFailed(const std::exception &error) {
    ConflictList::Outcome result = conflictOutcome(ConflictList::Outcome::Kind::Failed, shownReason("conflict", error));
    // The shown text alone would not tell a refused login from other failures, so the exception's
    // type is kept as a flag.
    result.loginRefused = dynamic_cast<const ServerLoginRefused *>(&error) != nullptr;
    return result;
}

// A journal write that did not end written, in plain words.
ConflictList::Outcome conflictNotWritten(const WriteJournal::Result &result, const std::string &why) {
    if (!why.empty())
        std::cerr << "conflict: " << why << std::endl;
    ConflictList::Outcome done = conflictOutcome(ConflictList::Outcome::Kind::Failed);
    done.loginRefused = result.loginRefused;
    // The first cause that fits gives the text. A blocked write comes first, so its text is shown
    // even when loginRefused is set as well.
    if (result.blocked)
        done.reason = QStringLiteral("有记录待服务器确认或待上传，未写入。");
    else if (result.loginRefused)
        done.reason = QStringLiteral("服务器已不认此次登录，未写入。");
    else if (result.outcome == WriteOutcome::Unknown)
        done.reason = QStringLiteral("服务器未答复，是否写入待服务器确认。");
    else
        done.reason = QStringLiteral("服务器未写入。");
    return done;
}

} // namespace

// What check hands on to ask and write. It holds copies, so it stays valid after check's own
// locals are gone.
struct ConflictList::Found {
    JournalEntry entry;
    OfflineScan scan;
    QString what; // the scan, for people: "借出[item]（读者 name，operator time）"
    QString by;   // who acts and when, for the journal note
};

// The column order here is the cell order in rows(); a column added to one must be added to the
// other at the same place, or the export puts values under the wrong heading.
const QStringList &ConflictList::header() {
    static const QStringList header{QStringLiteral("序号"),
                                    QStringLiteral("操作"),
                                    QStringLiteral("项目"),
                                    QStringLiteral("读者"),
                                    QStringLiteral("操作员"),
                                    QStringLiteral("扫描时间"),
                                    QStringLiteral("原因及服务器现状")};
    return header;
}

// Each row is paired with its journal entry id, which is what ask and resolve take; the sequence
// number in the first cell is for display. An entry that offlineScan cannot read is left out, and
// so is missing from the export too.
std::vector<std::pair<qint64, QStringList>> ConflictList::rows() const {
    std::vector<std::pair<qint64, QStringList>> rows;
    for (const JournalEntry &entry : queue_.store().journalOffline()) {
        if (entry.state != JournalConflict)
            continue;
        const std::optional<OfflineScan> scan = offlineScan(entry);
        if (!scan)
            continue;
        rows.emplace_back(
            entry.id, QStringList{QString::number(scan->sequence),
                                  scan->kind == QLatin1String("lend") ? QStringLiteral("借出") : QStringLiteral("归还"),
                                  scan->itemCode, scan->name, scan->operatorName, scan->time, entry.note});
    }
    return rows;
}

// Gives Found when the action may go ahead, otherwise the outcome to return as it is. The order
// matters: login first, then whether the entry is still a conflict, and the server only for
// actions that write to it.
std::variant<ConflictList::Found, ConflictList::Outcome> ConflictList::check(qint64 entryId, Action action,
                                                                             const Desk &desk) {
    // Every action carries the operator who took it: none without a login.
    if (desk.operatorName.isEmpty())
        return conflictRefused(QStringLiteral("请先登录，再处理冲突。"));
    std::optional<JournalEntry> entry;
    for (const JournalEntry &kept : queue_.store().journalOffline())
        if (kept.id == entryId)
            entry = kept;
    // Done already (or never a conflict): repeating an action changes nothing.
    if (!entry || entry->state != JournalConflict)
        return conflictOutcome(Outcome::Kind::Unchanged);
    const std::optional<OfflineScan> scan = offlineScan(*entry);
    if (!scan)
        return conflictOutcome(Outcome::Kind::Unchanged);
    const bool lend = scan->kind == QLatin1String("lend");
    Found found{*entry, *scan,
                QStringLiteral("%1[%2]（读者 %3，%4 %5）")
                    .arg(lend ? QStringLiteral("借出") : QStringLiteral("归还"), scan->itemCode, scan->name,
                         scan->operatorName, scan->time),
                QStringLiteral("操作员 %1 于 %2").arg(desk.operatorName, timeText(desk.now))};
    // Voiding touches only the local store, so it is let through before the server checks: it
    // works offline, and it is the one action a return can take.
    if (action == Action::Discard)
        return found;

    if (desk.server.isEmpty() || !desk.transport)
        return conflictRefused(QStringLiteral("请先联机并登录，再处理冲突。"));
    if (!lend)
        return conflictRefused(QStringLiteral("服务器上没有可归还的未还记录，此离线归还只能作废。"));
    // A write whose outcome is not known yet goes first (the action may depend on it): asked about
    // again now, and while it stays open the action waits. So does it while offline scans of the
    // server wait for their upload, which goes in capture order before anything new.
    try {
        if (queue_.journal().settle(*desk.transport, desk.server).waiting)
            return conflictRefused(QStringLiteral("有记录待服务器确认，确认前不处理冲突，请稍后再试。"));
        if (queue_.store().journalWaitingScans(desk.server) > 0)
            return conflictRefused(QStringLiteral("尚有离线借还记录未上传，上传后再处理冲突。"));
    } catch (const std::exception &error) {
        return conflictFailed(error);
    }
    return found;
}

// Puts the question but decides nothing about the entry. For the two writing actions it still
// talks to the server, because check first settles earlier writes whose outcome is open.
std::variant<ConflictList::Question, ConflictList::Outcome> ConflictList::ask(qint64 entryId, Action action,
                                                                              const Desk &desk) {
    std::variant<Found, Outcome> checked = check(entryId, action, desk);
    if (const Outcome *done = std::get_if<Outcome>(&checked))
        return *done;
    const Found &found = std::get<Found>(checked);
    switch (action) {
    case Action::Discard:
        return Question{QStringLiteral("作废离线记录"),
                        QStringLiteral("确定作废离线%1吗？作废后不再上传。").arg(found.what)};
    case Action::CloseOtherThenLend:
        return Question{QStringLiteral("先还后借"),
                        QStringLiteral("确定先按离线时间归还此项目的其他未还记录，再写入离线%1吗？").arg(found.what)};
    // Leaves the switch for the return below, which also gives the function a result on every
    // path.
    case Action::WriteAnyway:
        break;
    }
    return Question{QStringLiteral("照写离线借出"), QStringLiteral("确定不顾冲突，照写离线%1吗？").arg(found.what)};
}

// Checks again instead of relying on the earlier ask: the operator may have taken a while to
// answer, and the entry, the login or the waiting writes may have changed since.
ConflictList::Outcome ConflictList::resolve(qint64 entryId, Action action, const Desk &desk) {
    std::variant<Found, Outcome> checked = check(entryId, action, desk);
    if (const Outcome *done = std::get_if<Outcome>(&checked))
        return *done;
    const Found &found = std::get<Found>(checked);
    if (action != Action::Discard)
        return write(found, action, desk);
    // Only while it is still a conflict: another process on the store may have acted meanwhile.
    const bool moved =
        queue_.store().journalMarkIf(found.entry.id, JournalConflict, JournalVoid, desk.now.toMSecsSinceEpoch(),
                                     found.entry.note + QStringLiteral("；已作废（") + found.by + QStringLiteral("）"));
    return conflictOutcome(moved ? Outcome::Kind::Done : Outcome::Kind::Unchanged);
}

// Expects a loan that has passed check, which also guarantees that desk.transport is not null. The
// steps on the server are not one transaction: returns written before a later step fails stay
// written, so each failure after them passes their log lines on in returnLog.
ConflictList::Outcome ConflictList::write(const Found &found, Action action, const Desk &desk) {
    const OfflineScan &scan = found.scan;
    WriteTransport &transport = *desk.transport;
    const bool closeOther = action == Action::CloseOtherThenLend;
    const QString note = found.entry.note + (closeOther ? QStringLiteral("；先还后借（") : QStringLiteral("；照写（")) +
                         found.by + QStringLiteral("）");
    Outcome done = conflictOutcome(Outcome::Kind::Done);
    // The item's later offline returns refused for want of this loan can close it now.
    auto lent = [&] {
        // Runs on both ways to success, after the entry is marked written. done is captured by
        // reference, so the result includes the log lines gathered up to then.
        done.requeued = queue_.requeueReturnsAfter(found.entry);
        return done;
    };
    try {
        // The record as the online lend would write it; an item the server does not know is written
        // as a non-library item under its scanned code.
        const WriteQueue::Vocabulary &words = desk.vocabulary;
        // Row 0 of a result is its header, so the first item found is at index 1.
        const Json items = transport.select(itemsByCodeQuery(words.itemColumns, words.itemSearchColumn, scan.itemCode));
        requireTable(items, "item");
        const QDateTime time = QDateTime::fromString(scan.time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const ReaderFields reader{scan.readerCode, scan.login, scan.name, scan.department};
        QStringList record = hasRows(items) ? itemLend(itemFromRow(items.at(1)), reader, scan.operatorName, time)
                                            : nonLibraryLend(scan.itemCode, QStringLiteral("离线借出（项目未登记）"),
                                                             reader, scan.operatorName, time);
        // Keeps the scan time exactly as captured, whatever the parsed time was turned into, since
        // the lend check below is built from this record.
        record[LendTime] = scan.time;

        if (closeOther) {
            const Json open = transport.select(openItemRecordsQuery(record[LendIdentifier], scan.itemCode));
            requireTable(open, "open records of the item");
            // Starts past the header: a table of size 3 gives back rows 1 and 2, and one without
            // rows skips the loop, so the loan is written straight away.
            for (std::size_t r = 1; hasRows(open) && r < open.size(); ++r) {
                const Json &row = open[r];
                // Cells are taken by position, so the column order of openItemRecordsQuery must
                // not change without this line and the giveBack call.
                const QStringList logData{scan.time, scan.itemCode, valueText(row.at(5)), valueText(row.at(3))};
                std::string why;
                const WriteJournal::Result back = queue_.journal().giveBack(
                    transport, desk.address, desk.server, returnValues(scan.operatorName, scan.time, row.at(0)),
                    logData, valueText(row.at(3)), &why);
                // The first return that is not written ends the action before the loan is sent, so
                // the loan is not added while another record of the item may still be open. The
                // entry stays a conflict and can be tried again.
                if (back.outcome != WriteOutcome::Written) {
                    Outcome stopped = conflictNotWritten(back, why);
                    stopped.reason = QStringLiteral("此项目的其他未还记录未能归还：") + stopped.reason;
                    stopped.returnLog = done.returnLog;
                    return stopped;
                }
                done.returnLog << returnLogLine(logData);
            }
        }

        // Only the "record" value is replaced; the entry's other values are kept. This works on a
        // copy, and the stored entry is untouched until it is marked or sent below.
        Json values = WriteJournal::valuesOf(found.entry);
        Json array = Json::array();
        for (const QString &value : record)
            array.push_back(value.toStdString());
        values["record"] = array;
        JournalEntry entry = found.entry;
        entry.values = QString::fromStdString(values.dump());
        std::string why;
        const std::optional<bool> there = askServer([&] { return transport.select(lendCheckQuery(record)); }, &why);
        // No answer is not the same as "not there": sending on a guess could write the loan twice,
        // so this goes to the handler below as a failure.
        if (!there)
            throw ServerError("the lend check failed: " + why);
        // The loan is on the server already, so nothing is sent and no lend log line is added;
        // only the journal catches up. If the entry is no longer a conflict by now, another
        // process has dealt with it and the result is Unchanged.
        if (*there) {
            if (!queue_.store().journalMarkIf(entry.id, JournalConflict, JournalWritten, desk.now.toMSecsSinceEpoch(),
                                              note, entry.values))
                return conflictOutcome(Outcome::Kind::Unchanged);
            return lent();
        }
        const WriteJournal::Result result = queue_.journal().sendRecorded(transport, entry, &why);
        if (result.outcome != WriteOutcome::Written) {
            // Both states in the mark are the same, so it changes the note and not the state, and
            // only while the entry is still unknown.
            if (result.outcome == WriteOutcome::Unknown)
                // Settled later by asking the server; the note keeps who decided it meanwhile.
                queue_.store().journalMarkIf(entry.id, JournalUnknown, JournalUnknown, 0,
                                             note + QStringLiteral("；") + result.entry.note);
            Outcome stopped = conflictNotWritten(result, why);
            stopped.returnLog = done.returnLog;
            return stopped;
        }
        queue_.store().journalMark(entry.id, JournalWritten, 0, 0, 0, note);
        done.lendLog << lendLogLine(record);
        return lent();
    } catch (const std::exception &error) {
        Outcome stopped = conflictFailed(error);
        // Returns written before the error are on the server, so their log lines must go out even
        // with a failure.
        stopped.returnLog = done.returnLog;
        return stopped;
    }
}

ConflictList::Outcome ConflictList::exportable(const QString &operatorName) const {
    if (operatorName.isEmpty())
        return conflictRefused(QStringLiteral("请先登录，再输出冲突记录。"));
    // An empty list is not an error: it gives Unchanged, but with a reason to show.
    if (rows().empty())
        return conflictOutcome(Outcome::Kind::Unchanged, QStringLiteral("没有冲突记录，不能输出。"));
    return conflictOutcome(Outcome::Kind::Done);
}

ConflictList::Outcome ConflictList::exportTo(const QString &path, const QString &operatorName) const {
    try {
        if (Outcome may = exportable(operatorName); may.kind != Outcome::Kind::Done)
            return may;
        // Read once, so the row count and the cells come from the same list even if the store
        // changes meanwhile. It is declared before the workbook because the cell reader refers to
        // it.
        const std::vector<std::pair<qint64, QStringList>> list = rows();
        const XlsxWorkbook workbook(header(), int(list.size()), XlsxWorkbook::CellReader([&](int row, int column) {
                                        return list[std::size_t(row)].second.value(column);
                                    }));
        workbook.saveAs(path);
        return conflictOutcome(Outcome::Kind::Done);
    } catch (const std::exception &error) {
        return conflictOutcome(Outcome::Kind::Failed, errorRepresentation(error));
    }
}

} // namespace desk
