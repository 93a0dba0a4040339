#pragma once

// One desk's side of the write queue without a window: a store file, its clocks, and the values
// the window's steps hand the queue at the moment of a scan.
#include "QueueServer.h"

#include "desk/Lending.h"
#include "desk/Offline.h"
#include "desk/Returns.h"
#include "desk/WriteQueue.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace desk::test {

inline const QString ServerKey = QStringLiteral("http://loopback:30303");

struct Reader {
    QString id, code, login, name, department, category;
};

// The demo's valid readers and items, read once from a server.
inline std::vector<Reader> readers(TableServer &server, const char *category = "学生") {
    std::vector<Reader> result;
    const Json table =
        server.select("select id,编号,用户名,姓名,部门,类别 from users where 有效='1' and 类别=? order by id",
                      Json::array({category}));
    for (std::size_t r = 1; r < table.size(); ++r) {
        auto t = [&](int c) { return valueText(table[r][std::size_t(c)]); };
        result.push_back({t(0), t(1), t(2), t(3), t(4), t(5)});
    }
    return result;
}

inline QStringList itemCodes(TableServer &server, int count) {
    QStringList codes;
    const Json table = server.select("select 条码 from item where 有效='1' and 条码 not in (select 项目速查字段 from "
                                     "jieyue where 状态='1') order by id limit ?",
                                     Json::array({count}));
    for (std::size_t r = 1; r < table.size(); ++r)
        codes << valueText(table[r][0]);
    return codes;
}

inline WriteQueue::Vocabulary vocabulary() {
    WriteQueue::Vocabulary v;
    v.itemColumns = {QStringLiteral("条码"), QStringLiteral("资产编号"), {QStringLiteral("名称")}};
    v.itemSearchColumn = QStringLiteral("条码");
    v.readerCodeColumn = QStringLiteral("编号");
    v.limitCount = 1000;
    return v;
}

// A desk process on a store file: a new one on the same file is the desk restarted.
class QueueDesk {
public:
    QueueDesk(const QString &storePath, qint64 &wallMs, qint64 &monotonicMs, QString operatorName = "管理员")
        : store(storePath), queue(
                                store, [&wallMs] { return wallMs; }, [&monotonicMs] { return monotonicMs; }),
          operatorName(std::move(operatorName)), wall_(wallMs) {
        store.createIfMissing();
    }

    QString timeText() const { return QDateTime::fromMSecsSinceEpoch(wall_).toString("yyyy-MM-dd HH:mm:ss"); }

    // The record the online lend writes for the item as the server finds it.
    QStringList lendRecord(WriteTransport &transport, const QString &code, const Reader &reader) const {
        const WriteQueue::Vocabulary v = vocabulary();
        const Json items = transport.select(itemsByCodeQuery(v.itemColumns, v.itemSearchColumn, code));
        const ItemRow item = itemFromRow(items.at(1));
        QStringList record = itemLend(item, {reader.code, reader.login, reader.name, reader.department}, operatorName,
                                      QDateTime::fromMSecsSinceEpoch(wall_));
        return record;
    }
    WriteJournal::Result lend(WriteTransport &transport, const QString &code, const Reader &reader) {
        return queue.journal().lend(transport, ServerKey, ServerKey, lendRecord(transport, code, reader));
    }
    // The online return of the item's open record of the reader (the first), if any.
    std::optional<WriteJournal::Result> giveBack(WriteTransport &transport, const QString &code, const Reader &reader) {
        const Json open = transport.select(query("select * from jieyue where 状态=? and 项目速查字段=? and 姓名=? "
                                                 "order by id",
                                                 Json::array({"1", code.toStdString(), reader.name.toStdString()})));
        if (!hasRows(open))
            return std::nullopt;
        const ReturnRecord record = returnRecord(open[1]);
        const QString time = timeText();
        return queue.journal().giveBack(transport, ServerKey, ServerKey, returnValues(operatorName, time, record.id),
                                        returnLogData(time, record), reader.name);
    }
    // An offline scan journaled as the offline steps do it. A return without a reader is one taken
    // by the item's code alone.
    qint64 offline(const QString &kind, const QString &code, const std::optional<Reader> &reader,
                   const QString &server = ServerKey) {
        OfflineScan scan;
        scan.kind = kind;
        scan.itemCode = code;
        if (reader) {
            scan.readerCode = reader->code;
            scan.login = reader->login;
            scan.name = reader->name;
            scan.department = reader->department;
            scan.readerId = reader->id;
        }
        scan.time = timeText();
        scan.operatorName = operatorName;
        JournalEntry entry;
        entry.kind = kind;
        entry.server = server;
        entry.address = server;
        entry.operatorName = operatorName;
        entry.reader = scan.name;
        entry.item = code;
        entry.values = offlineValues(scan);
        entry.state = JournalPending;
        entry.createdMs = wall_;
        return queue.book().add(entry);
    }
    QString state(qint64 id) const {
        for (const JournalEntry &entry : store.journal())
            if (entry.id == id)
                return entry.state;
        return QString();
    }

    LocalStore store;
    WriteQueue queue;
    QString operatorName;

private:
    qint64 &wall_;
};

} // namespace desk::test
