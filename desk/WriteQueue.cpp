/*
 * Uploads the scans captured offline, each checked against the server's present data before it is
 * sent. upload() settles what is still open, lists the pending scans and gives them in turn to
 * uploadOne(), which finds the write already there, marks a conflict, or completes the entry's
 * values and hands it to the journal to send. The entry's state in the local store is what these
 * steps share: each mark made here names the state it expects, so an entry that has moved on is
 * not overwritten. The failure counts live in memory alone and start from zero with each queue
 * object.
 */
#include "desk/WriteQueue.h"

#include "desk/ReaderLookup.h"
#include "desk/Returns.h"

#include <QDateTime>

#include <algorithm>
#include <exception>
#include <iostream>

namespace desk {

namespace {

// Entry and scan kinds are compared with this one word; whatever is not a lend is handled as a
// return.
const QString Lend = QStringLiteral("lend");

// A failure that says nothing about the entry itself: the server away or silent, or a login wanted.
bool transportFailure(const std::exception &error) {
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, and it
    // matches derived errors too.
    return dynamic_cast<const ServerUnreachable *>(&error) || dynamic_cast<const ServerTimeout *>(&error) ||
           dynamic_cast<const ServerLoginRefused *>(&error);
}

// Thrown by a check whose reply was no answer.
class CheckFailed : public ServerError {
public:
    using ServerError::ServerError;
};

// Passes the reply through requireTable before a caller indexes into it. Records begin at index 1,
// so a reply of size 2 holds one record.
Json table(WriteTransport &transport, const QueryRequest &request, const char *what) {
    Json reply = transport.select(request);
    requireTable(reply, what);
    return reply;
}

} // namespace

WriteQueue::WriteQueue(const LocalStore &store, WriteJournal::Clock now, WriteJournal::Clock monotonic)
    : store_(store), journal_(store, std::move(now), std::move(monotonic)), book_(store) {
    // A lend whose outcome was open (a conflicted lend written anyway that went silent, say) and is
    // found written later: its later returns refused for want of it go back in the queue, as they do
    // when the write's own reply says written.
    journal_.onSettledWritten = [this](const JournalEntry &entry) {
        // Returns, and lends not made offline, requeue nothing.
        if (entry.kind != Lend || !isOfflineScan(entry))
            return;
        // This runs inside the journal's settling, so an exception let out here would break off
        // the settling of the entries that follow.
        try {
            requeueReturnsAfter(entry);
        } catch (const std::exception &error) {
            std::cerr << "write queue: " << error.what() << std::endl;
        }
    };
}

// Written and Conflict let upload() go on to the next scan; Stop ends the run. A check that gets
// no answer throws before anything is marked, so the entry stays pending. `entry` is a working
// copy: the values filled in from the server's answers reach the store only with a mark or with
// the journal's claim.
WriteQueue::Step WriteQueue::uploadOne(WriteTransport &transport, const JournalEntry &recorded, const OfflineScan &scan,
                                       const Vocabulary &vocabulary, Upload &upload) {
    JournalEntry entry = recorded;
    Json values = WriteJournal::valuesOf(entry);
    std::string why;
    QString conflict;
    const qint64 now = journal_.now();
    // Closes the entry without sending it. The values stored are those at the moment of the call:
    // for a lend they include the record just built, for a return they are as captured, because
    // its check comes before they are filled in.
    auto alreadyThere = [&](const QString &text) {
        // Only while still pending: another process may have it by now.
        store_.journalMarkIf(entry.id, JournalPending, JournalWritten, now, text, entry.values);
        return Step::Written;
    };

    if (scan.kind == Lend) {
        // The item as the online lend finds it.
        const Json items = table(
            transport, itemsByCodeQuery(vocabulary.itemColumns, vocabulary.itemSearchColumn, scan.itemCode), "item");
        // A conflict is only noted as text here and in the branches below; the one mark after both
        // kinds acts on it.
        if (!hasRows(items)) {
            conflict = QStringLiteral("项目不存在：服务器上没有有效的[%1]").arg(scan.itemCode);
        } else {
            const ItemRow item = itemFromRow(items.at(1));
            const QDateTime time = QDateTime::fromString(scan.time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            QStringList record =
                itemLend(item, {scan.readerCode, scan.login, scan.name, scan.department}, scan.operatorName, time);
            // The captured text goes in unchanged, so the check below and a repeated upload look
            // for exactly the time that was written.
            record[LendTime] = scan.time;
            Json array = Json::array();
            for (const QString &value : record)
                array.push_back(value.toStdString());
            values["record"] = array;
            entry.values = QString::fromStdString(values.dump());

            // Already there (an earlier upload whose reply was lost, or another desk process)?
            const std::optional<bool> there = askServer([&] { return transport.select(lendCheckQuery(record)); }, &why);
            // No answer is not a "no": taking it for one could write the same lend twice.
            if (!there)
                throw CheckFailed("the lend check failed: " + why);
            // This must come before the check for open records: a lend that arrived earlier is
            // itself an open record and would be reported as the item being lent to someone.
            if (*there)
                return alreadyThere(QStringLiteral("upload: already on the server"));

            // The reader as the server knows them now: by id, which every reader has; a scan of an
            // older version knows the quick-lookup value alone.
            std::optional<Json> reader;
            if (!scan.readerId.isEmpty()) {
                const Json readers = table(transport, readerByIdQuery(scan.readerId), "reader");
                // A row found by id counts only when its valid column is 1; otherwise `reader`
                // stays empty and the scan becomes a conflict.
                if (hasRows(readers) && valueText(readers[1].at(ReaderValid)) == QStringLiteral("1"))
                    reader = readers[1];
            } else if (!scan.readerCode.trimmed().isEmpty()) {
                const ReaderQuery query =
                    typedReaderQuery(ReaderSearch::QuickLookup, scan.readerCode, vocabulary.readerCodeColumn);
                const Json readers = table(transport, query.request, "reader");
                if (hasRows(readers))
                    reader = readers[1];
            }
            // Also the case when the scan has neither an id nor a quick-lookup value, since then
            // no query is made.
            if (!reader) {
                conflict = QStringLiteral("读者已无效：服务器上没有有效读者[%1]")
                               .arg(scan.readerCode.isEmpty() ? scan.name : scan.readerCode);
            } else {
                const Json open = table(transport, openItemRecordsQuery(record[LendIdentifier], scan.itemCode),
                                        "open records of the item");
                if (hasRows(open)) {
                    // Columns of openItemRecordsQuery: 3 is the borrower's name, 4 the lend time.
                    conflict = QStringLiteral("项目已借出：服务器上[%1]于%2借给%3，未还")
                                   .arg(scan.itemCode, valueText(open[1].at(4)), valueText(open[1].at(3)));
                } else if (valueText(reader->at(ReaderCategory)) == QStringLiteral("学生")) {
                    // The loan limit is applied to this one reader category. With a limit of 3,
                    // two open loans let this one through as the third, while three make it a
                    // conflict.
                    const int count = openLoanCount(
                        table(transport, openLoansQuery({scan.readerCode, scan.login, scan.name}), "open loans"));
                    if (count >= vocabulary.limitCount)
                        conflict = QStringLiteral("超出限借：服务器上%1已有%2笔未还（限借%3次）")
                                       .arg(scan.name)
                                       .arg(count)
                                       .arg(vocabulary.limitCount);
                }
            }
        }
    } else {
        // Already there: the item's record closed by this operator at this time (of this reader,
        // unless the return knows the item alone).
        const bool byItem = byItemOnly(scan);
        const QueryRequest done = closedByReturnQuery(scan.itemCode, scan.name, scan.login, scan.operatorName, scan.time);
        const std::optional<bool> there = askServer([&] { return transport.select(done); }, &why);
        if (!there)
            throw CheckFailed("the return check failed: " + why);
        // Asked before the open record is looked for: once an earlier upload has closed it, that
        // search finds nothing and would call a finished return a conflict.
        if (*there)
            return alreadyThere(QStringLiteral("upload: already on the server"));
        const Json open = table(transport, openRecordsOfItemQuery(scan.itemCode, scan.name, scan.login), "open record");
        if (!hasRows(open)) {
            conflict = byItem
                           ? QStringLiteral("无未还记录：服务器上没有[%1]的未还记录").arg(scan.itemCode)
                           : QStringLiteral("无未还记录：服务器上没有%1借[%2]的未还记录").arg(scan.name, scan.itemCode);
        } else if (byItem && open.size() > 2) {
            // Without a reader, several open records leave no way to tell which one was returned.
            // A reply of size 3 holds two records, and the message says 2.
            conflict = QStringLiteral("多条未还记录：服务器上[%1]有%2条未还记录，离线归还未记读者")
                           .arg(scan.itemCode)
                           .arg(open.size() - 1);
        } else {
            // The record to close is known only now, from the server: its id goes into the update
            // and its details into the log, both with the time and not the upload's.
            const ReturnRecord closing = returnRecord(open[1]);
            values["values"] = returnValues(scan.operatorName, scan.time, closing.id);
            Json log = Json::array();
            for (const QString &value : returnLogData(scan.time, closing))
                log.push_back(value.toStdString());
            values["log"] = log;
            entry.values = QString::fromStdString(values.dump());
        }
    }
    // Marked only while still pending. The values completed above are not stored with a conflict.
    if (!conflict.isEmpty()) {
        store_.journalMarkIf(entry.id, JournalPending, JournalConflict, 0, conflict);
        return Step::Conflict;
    }

    const WriteJournal::Result result = journal_.sendRecorded(transport, entry, &why);
    if (!why.empty())
        std::cerr << "upload: " << why << std::endl;
    if (result.outcome == WriteOutcome::Written)
        return Step::Written;
    // The journal ended this entry as a conflict, so the queue can go on. What is left, such as a
    // silent server, a refused login or a failed claim, stops the run, because later scans must
    // not overtake this one.
    if (result.entry.state == JournalConflict)
        return Step::Conflict;
    upload.loginRefused = result.loginRefused;
    upload.stoppedAt = result.entry;
    return Step::Stop;
}

WriteQueue::Upload WriteQueue::upload(WriteTransport &transport, const QString &server, const Vocabulary &vocabulary,
                                      const std::function<void(int, int)> &progress) {
    Upload upload;
    // Adds the server's pending offline scans to its open entries, each comparison counting as 1
    // or 0. It reads the store afresh, so it is called after the marks are made.
    auto waitingNow = [&] {
        int count = store_.journalOpen(server).size();
        for (const JournalEntry &entry : store_.journalOffline())
            count += entry.server == server && entry.state == JournalPending;
        return count;
    };
    // What an earlier upload (or write) left open is settled first; while it waits nothing is sent.
    const WriteJournal::Settling settling = journal_.settle(transport, server);
    if (settling.waiting) {
        upload.stoppedAt = settling.waiting;
        upload.waiting = waitingNow();
        return upload;
    }
    // The list is taken before the first send, since each upload changes states in the store. A
    // pending entry that offlineScan() cannot read is left out but still counted as waiting.
    std::vector<std::pair<JournalEntry, OfflineScan>> waiting;
    for (const JournalEntry &entry : store_.journalOffline())
        if (entry.state == JournalPending && entry.server == server)
            if (const std::optional<OfflineScan> scan = offlineScan(entry))
                waiting.emplace_back(entry, *scan);

    int index = 0;
    for (const auto &[entry, scan] : waiting) {
        // Three scans report (0,3), (1,3) and (2,3) here, and (3,3) after the loop.
        if (progress)
            progress(index, int(waiting.size()));
        ++index;
        try {
            const Step step = uploadOne(transport, entry, scan, vocabulary, upload);
            if (step == Step::Written) {
                failures_.remove(entry.id);
                ++upload.written;
                continue;
            }
            if (step == Step::Conflict) {
                failures_.remove(entry.id);
                ++upload.conflicts;
                continue;
            }
            // Stop: uploadOne() has already filled in stoppedAt and loginRefused.
            break;
        } catch (const std::exception &error) {
            std::cerr << "upload: " << error.what() << std::endl;
            // The server answered this entry's checks with an error: after a few times it is the
            // entry's own problem, a conflict for the operator, never a stop for the whole queue.
            if (!transportFailure(error) && ++failures_[entry.id] >= FailuresToConflict) {
                // With a threshold of 3, the first two failures stop their uploads and the third
                // arrives here. The count is dropped, so an entry that returns to the queue starts
                // again from zero. A transport failure never raises it, because the && ends before
                // the increment.
                failures_.remove(entry.id);
                // If the entry is no longer pending the mark fails, and the run stops below as for
                // other errors.
                if (store_.journalMarkIf(entry.id, JournalPending, JournalConflict, 0,
                                         QStringLiteral("服务器多次拒绝核对：") + QString::fromUtf8(error.what()))) {
                    ++upload.conflicts;
                    continue;
                }
            }
            upload.loginRefused = dynamic_cast<const ServerLoginRefused *>(&error) != nullptr;
            upload.stoppedAt = entry;
            break;
        }
    }
    // Reported after an early stop as well; upload.waiting tells what is left.
    if (progress)
        progress(int(waiting.size()), int(waiting.size()));
    upload.waiting = waitingNow();
    return upload;
}

std::vector<WriteQueue::Elsewhere> WriteQueue::waitingElsewhere(const QString &server) const {
    std::vector<Elsewhere> result;
    for (const auto &[other, count] : store_.journalWaitingByServer())
        if (other != server)
            result.push_back({other, QString(), count});
    // Nothing waits elsewhere, so the offline entries need not be read.
    if (result.empty())
        return result;
    // The address each was last reached at, from its newest waiting scan.
    for (const JournalEntry &entry : store_.journalOffline())
        if (entry.state == JournalPending)
            for (Elsewhere &other : result)
                if (entry.server == other.server)
                    other.address = entry.address;
    return result;
}

int WriteQueue::adoptWaiting(const QString &from, const QString &server, const QString &address) const {
    return store_.journalMoveWaiting(from, server, address);
}

int WriteQueue::requeueReturnsAfter(const JournalEntry &lend) const {
    const std::optional<OfflineScan> lent = offlineScan(lend);
    if (!lent)
        return 0;
    int moved = 0;
    for (const JournalEntry &entry : store_.journalOffline()) {
        // Only returns captured after the lend can belong to it. For a lend with id 7, a
        // conflicted return 5 of the same item stays as it is and a return 9 may go back.
        if (entry.id <= lend.id || entry.state != JournalConflict || entry.kind == Lend)
            continue;
        const std::optional<OfflineScan> scan = offlineScan(entry);
        // A return that knows only its item matches by code; one that names a reader must agree in
        // name and login too.
        if (scan && scan->itemCode == lent->itemCode &&
            (byItemOnly(*scan) || (scan->name == lent->name && scan->login == lent->login)))
            moved += store_.journalMarkIf(entry.id, JournalConflict, JournalPending, 0,
                                          QStringLiteral("其借出已照写，重新排队上传"));
    }
    return moved;
}

} // namespace desk
