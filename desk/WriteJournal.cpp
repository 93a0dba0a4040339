#include "desk/WriteJournal.h"

#include "desk/Lending.h"
#include "desk/Returns.h"

#include <algorithm>
#include <exception>

namespace desk {

namespace {

const QString Lend = QStringLiteral("lend");
const QString Return = QStringLiteral("return");

void note(std::string *why, const std::string &text) {
    if (!why)
        return;
    if (!why->empty())
        *why += "; ";
    *why += text;
}

QString jsonText(const Json &value) {
    return QString::fromStdString(value.dump());
}

QStringList texts(const Json &array) {
    QStringList result;
    if (array.is_array())
        for (const Json &value : array)
            result << (value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString());
    return result;
}

Json parsed(const JournalEntry &entry) {
    try {
        return Json::parse(entry.values.toStdString());
    } catch (const Json::exception &) {
        return Json::object();
    }
}

} // namespace

bool isOfflineScan(const JournalEntry &entry) {
    const Json values = parsed(entry);
    return values.is_object() && values.contains("offline");
}

QStringList WriteJournal::lendRecord(const JournalEntry &entry) {
    const Json values = parsed(entry);
    return values.is_object() && values.contains("record") ? texts(values["record"]) : QStringList();
}

Json WriteJournal::returnValues(const JournalEntry &entry) {
    const Json values = parsed(entry);
    return values.is_object() && values.contains("values") ? values["values"] : Json::array();
}

QStringList WriteJournal::returnLogData(const JournalEntry &entry) {
    const Json values = parsed(entry);
    return values.is_object() && values.contains("log") ? texts(values["log"]) : QStringList();
}

std::optional<bool> WriteJournal::ask(ServerConnection &connection, const QString &base, const JournalEntry &entry,
                                      std::string *why) const {
    return askServer(
        [&] {
            return connection.select2(base, entry.kind == Lend ? lendCheckQuery(lendRecord(entry))
                                                               : returnCheckQuery(returnValues(entry)));
        },
        why);
}

WriteJournal::Settling WriteJournal::settle(ServerConnection &connection, const QString &base, const QString &server) {
    Settling result;
    for (JournalEntry &entry : store_.journalOpen(server)) {
        std::string why;
        const std::optional<bool> written = ask(connection, base, entry, &why);
        const qint64 now = now_();
        // An entry left in flight (the desk stopped while sending it) may still arrive like one
        // that went silent.
        const qint64 lateUntil =
            entry.state == JournalInFlight
                ? std::max(entry.lateUntilMs, entry.sentMs + qint64(connection.limits().stallSeconds) * 1000)
                : entry.lateUntilMs;
        if (!written || (!*written && now < lateUntil)) {
            result.waiting = entry;
            break;
        }
        if (!*written && isOfflineScan(entry)) {
            // An offline scan cut off mid-upload: not on the server, so it waits for the next upload.
            store_.journalMark(entry.id, JournalPending, 0, 0, 0,
                               QStringLiteral("asked again: not on the server; waits for the upload"));
            continue;
        }
        entry.state = *written ? JournalWritten : JournalNotWritten;
        entry.settledMs = now;
        entry.note = QStringLiteral("settled later: the server shows it ") +
                     (*written ? QStringLiteral("written") : QStringLiteral("not written"));
        store_.journalMark(entry.id, entry.state, 0, 0, now, entry.note);
        result.settled.push_back({entry, *written});
    }
    return result;
}

WriteJournal::Result WriteJournal::write(ServerConnection &connection, const QString &base, JournalEntry entry,
                                         const std::function<Json()> &send, std::string *why) {
    Result result;
    entry.state = JournalInFlight;
    if (entry.id == 0) {
        entry.createdMs = entry.sentMs = now_();
        entry.id = store_.journalAdd(entry);
    } else {
        // An entry recorded earlier (an offline scan): in flight, with what it sends, before it is sent.
        entry.sentMs = now_();
        entry.lateUntilMs = 0;
        store_.journalMark(entry.id, JournalInFlight, entry.sentMs, 0, 0, QString(), entry.values);
    }

    auto mark = [&](WriteOutcome outcome, const std::string &text) {
        const qint64 now = now_();
        entry.state = outcome == WriteOutcome::Written      ? JournalWritten
                      : outcome == WriteOutcome::NotWritten ? JournalNotWritten
                                                            : JournalUnknown;
        // An offline scan that did not reach the server waits for the next upload; one the server
        // refused is a conflict for the operator. Neither is ever dropped.
        if (outcome == WriteOutcome::NotWritten && isOfflineScan(entry))
            entry.state = text == "the server refused it" ? JournalConflict : JournalPending;
        if (outcome != WriteOutcome::Unknown && entry.state != JournalPending && entry.state != JournalConflict)
            entry.settledMs = now;
        entry.note = QString::fromStdString(text);
        store_.journalMark(entry.id, entry.state, 0, entry.lateUntilMs, entry.settledMs, entry.note);
        result.outcome = outcome;
        result.entry = entry;
        return result;
    };

    if (onStep)
        onStep(Step::InFlight, entry);

    // How long a "not there" is no answer yet: a write that went silent may still reach the server.
    qint64 lateUntil = 0;
    try {
        const Json reply = send();
        if (onStep)
            onStep(Step::Replied, entry);
        if (const std::optional<bool> written = clearCount(reply))
            return mark(*written ? WriteOutcome::Written : WriteOutcome::NotWritten,
                        *written ? "written" : "the server refused it");
        note(why, "the reply is no count: " + reply.dump().substr(0, 200));
    } catch (const ServerLoginRefused &error) {
        note(why, error.what());
        result.loginRefused = true;
        return mark(WriteOutcome::NotWritten, error.what());
    } catch (const ServerUnreachable &error) {
        note(why, error.what());
        return mark(WriteOutcome::NotWritten, std::string("never sent: ") + error.what());
    } catch (const ServerTimeout &error) {
        note(why, error.what());
        lateUntil = now_() + qint64(connection.limits().stallSeconds) * 1000;
    } catch (const std::exception &error) {
        note(why, error.what());
    }
    entry.lateUntilMs = lateUntil;

    // The write may or may not have reached the server: ask it.
    const std::optional<bool> written = ask(connection, base, entry, why);
    if (written && *written) {
        note(why, "the server shows it written");
        return mark(WriteOutcome::Written, *why);
    }
    if (written && now_() >= lateUntil) {
        note(why, "the server shows it not written");
        return mark(WriteOutcome::NotWritten, *why);
    }
    note(why, written ? "not there yet, but it may still arrive" : "the server could not be asked");
    return mark(WriteOutcome::Unknown, *why);
}

WriteJournal::Result WriteJournal::lend(ServerConnection &connection, const QString &base, const QString &server,
                                        const QStringList &record, std::string *why) {
    const QueryRequest insert = insertLendingQuery(record);
    JournalEntry entry;
    entry.kind = Lend;
    entry.server = server;
    entry.address = base;
    entry.operatorName = record.value(LendOperator);
    entry.reader = record.value(LendReaderName);
    entry.item = record.value(LendItemCode);
    Json values = Json::array();
    for (const QString &value : record)
        values.push_back(value.toStdString());
    entry.values = jsonText(Json{{"record", values}});
    std::string local;
    return write(
        connection, base, entry, [&] { return connection.insert2(base, insert); }, why ? why : &local);
}

WriteJournal::Result WriteJournal::giveBack(ServerConnection &connection, const QString &base, const QString &server,
                                            const Json &values, const QStringList &logData, const QString &readerName,
                                            std::string *why) {
    const QueryRequest update = returnUpdate(values);
    JournalEntry entry;
    entry.kind = Return;
    entry.server = server;
    entry.address = base;
    entry.operatorName =
        values.size() > 1 && values[1].is_string() ? QString::fromStdString(values[1].get<std::string>()) : QString();
    entry.reader = readerName;
    entry.item = logData.value(1);
    Json log = Json::array();
    for (const QString &value : logData)
        log.push_back(value.toStdString());
    entry.values = jsonText(Json{{"values", values}, {"log", log}});
    std::string local;
    return write(
        connection, base, entry, [&] { return connection.update2(base, update); }, why ? why : &local);
}

WriteJournal::Result WriteJournal::sendRecorded(ServerConnection &connection, const QString &base,
                                                const JournalEntry &entry, std::string *why) {
    std::string local;
    if (entry.kind == Lend) {
        const QueryRequest insert = insertLendingQuery(lendRecord(entry));
        return write(
            connection, base, entry, [&] { return connection.insert2(base, insert); }, why ? why : &local);
    }
    const QueryRequest update = returnUpdate(returnValues(entry));
    return write(
        connection, base, entry, [&] { return connection.update2(base, update); }, why ? why : &local);
}

QueryRequest openItemRecordsQuery(const QString &identifier, const QString &code) {
    return query("select id,用户速查字段,用户名,姓名,借出时间,项目摘要 from jieyue where 状态=? and 项目标识=? and "
                 "项目速查字段=? order by id",
                 Json::array({"1", identifier.toStdString(), code.toStdString()}));
}

} // namespace desk
