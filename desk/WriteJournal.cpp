/*
 * Sends lends and returns so that each is recorded in the local store before it goes out and its
 * outcome is marked there afterwards. New writes and recorded ones meet in write, which claims the
 * entry, sends it, reads the reply and, when that is unclear, asks the server whether the row is
 * there. A "not there" counts only once the time in which the request may still arrive is over;
 * until then the entry stays unknown. settle takes up such entries later, in journal order, and
 * stops at the first it cannot decide. The late windows are shared by both, kept per entry id.
 */
#include "desk/WriteJournal.h"

#include "desk/Lending.h"
#include "desk/Returns.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <exception>

namespace desk {

namespace {

// These words are stored with the entries and compared when one is asked about or sent again. An
// entry of any kind but Lend is handled as a return, so changing a word would misread entries
// already stored.
const QString Lend = QStringLiteral("lend");
const QString Return = QStringLiteral("return");

// Joins the messages with "; ", so a failed reply and a failed check both stay readable in one
// text.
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

// A value that is no string becomes an empty text rather than being skipped, because the positions
// in the list carry the meaning.
QStringList texts(const Json &array) {
    QStringList result;
    if (array.is_array())
        for (const Json &value : array)
            result << (value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString());
    return result;
}

} // namespace

// Only the presence of the key counts, not its value. Such an entry goes back to waiting or
// becomes a conflict where an ordinary write would end as not written.
bool isOfflineScan(const JournalEntry &entry) {
    const Json values = WriteJournal::valuesOf(entry);
    return values.is_object() && values.contains("offline");
}

Json WriteJournal::valuesOf(const JournalEntry &entry) {
    try {
        return Json::parse(entry.values.toStdString());
    } catch (const Json::exception &) {
        // Unreadable text counts as an object without keys, so the readers below return their
        // empty lists instead of throwing.
        return Json::object();
    }
}

QStringList WriteJournal::lendRecord(const JournalEntry &entry) {
    const Json values = valuesOf(entry);
    return values.is_object() && values.contains("record") ? texts(values["record"]) : QStringList();
}

Json WriteJournal::returnValues(const JournalEntry &entry) {
    const Json values = valuesOf(entry);
    return values.is_object() && values.contains("values") ? values["values"] : Json::array();
}

QStringList WriteJournal::returnLogData(const JournalEntry &entry) {
    const Json values = valuesOf(entry);
    return values.is_object() && values.contains("log") ? texts(values["log"]) : QStringList();
}

WriteJournal::WriteJournal(const LocalStore &store, Clock now, Clock monotonic)
    : store_(store), now_(std::move(now)), monotonic_(std::move(monotonic)) {
    // Only the monotonic clock has a fallback; `now` has to be given. The timer is shared with the
    // lambda, so it outlives this constructor and copies of the clock count from the same start.
    if (!monotonic_) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        monotonic_ = [timer] { return timer->elapsed(); };
    }
}

std::optional<bool> WriteJournal::ask(WriteTransport &server, const JournalEntry &entry, std::string *why) const {
    return askServer(
        [&] {
            // The query is built from the stored entry, not from the caller's data, so an entry
            // left by an earlier process can be asked about too. Building it inside the callable
            // means that a return without its four values fails as a question, not before it.
            return server.select(entry.kind == Lend ? lendCheckQuery(lendRecord(entry))
                                                    : returnCheckQuery(returnValues(entry)));
        },
        why);
}

bool WriteJournal::mayStillArrive(const JournalEntry &entry, qint64 lateMs) {
    const auto kept = lateUntilMonotonic_.find(entry.id);
    if (kept != lateUntilMonotonic_.end())
        return monotonic_() < *kept;
    // An entry of an earlier process (or another one on the store) goes by the wall clock time in
    // the journal, taken over onto this process's monotonic clock at first sight. An entry left in
    // flight (the desk stopped while sending it) may still arrive like one that went silent. A
    // window longer than the limit from now means the clock was set back: it ends a limit from now.
    const qint64 lateUntil =
        entry.state == JournalInFlight ? std::max(entry.lateUntilMs, entry.sentMs + lateMs) : entry.lateUntilMs;
    // With a limit of 60000, an in-flight entry sent at 1000000 and seen at 1020000 has 40000
    // left. If the clock now says 900000, the difference of 160000 is cut to 60000.
    const qint64 remaining = std::min(lateUntil - now_(), lateMs);
    if (remaining <= 0)
        return false;
    // From here on the entry goes by the monotonic clock alone, so later changes of the wall clock
    // neither stretch nor shorten its window.
    lateUntilMonotonic_.insert(entry.id, monotonic_() + remaining);
    return true;
}

WriteJournal::Settling WriteJournal::settle(WriteTransport &server, const QString &serverKey) {
    Settling result;
    for (JournalEntry &entry : store_.journalOpen(serverKey)) {
        std::string why;
        const std::optional<bool> written = ask(server, entry, &why);
        // A row that is there settles the entry at once, even inside its window. No answer, or
        // "not there" while the request may still arrive, ends the loop: later entries are not
        // asked about, so none is settled ahead of an earlier one.
        if (!written || (!*written && mayStillArrive(entry, server.lateMs()))) {
            result.waiting = entry;
            break;
        }
        lateUntilMonotonic_.remove(entry.id);
        const qint64 now = now_();
        // Such a scan is put back to pending and appears in neither settled list, since its write
        // is still to come.
        if (!*written && isOfflineScan(entry)) {
            // An offline scan cut off mid-upload: not on the server, so it waits for the next upload.
            store_.journalMark(entry.id, JournalPending, 0, 0, 0,
                               QStringLiteral("asked again: not on the server; waits for the upload"));
            continue;
        }
        entry.state = *written ? JournalWritten : JournalNotWritten;
        entry.settledMs = now;
        // Added to what the entry's note said, which may name who decided to send it.
        entry.note = (entry.note.isEmpty() ? QString() : entry.note + QStringLiteral("；")) +
                     QStringLiteral("settled later: the server shows it ") +
                     (*written ? QStringLiteral("written") : QStringLiteral("not written"));
        store_.journalMark(entry.id, entry.state, 0, 0, now, entry.note);
        result.settled.push_back({entry, *written});
        // Kept a second time for takeSettled, so a caller that did not run this settling can still
        // learn of it.
        settledLater_.push_back({entry, *written});
        // Called after the journal mark, and only for writes the server shows.
        if (*written && onSettledWritten)
            onSettledWritten(entry);
    }
    return result;
}

std::vector<WriteJournal::Settled> WriteJournal::takeSettled() {
    std::vector<Settled> taken;
    // The swap empties the member, so each settled write is handed out once.
    taken.swap(settledLater_);
    return taken;
}

// `why` must not be null here: note accepts null, but the last marks read *why. The callers
// therefore pass a local string when they were given none.
WriteJournal::Result WriteJournal::write(WriteTransport &server, JournalEntry entry, const std::function<Json()> &send,
                                         std::string *why) {
    Result result;
    // Taken before the state is overwritten, because the claim below names the state the entry is
    // expected to have in the store.
    const QString from = entry.state;
    entry.state = JournalInFlight;
    if (entry.id == 0) {
        // Added only while nothing of the server waits: the order of writes holds across processes.
        entry.createdMs = entry.sentMs = now_();
        entry.id = store_.journalAddWhenClear(entry);
        if (entry.id == 0) {
            note(why, "not sent: an earlier write to the server waits");
            result.blocked = true;
            return result;
        }
    } else {
        // An entry recorded earlier (an offline scan): claimed, with what it sends, before it is sent.
        entry.sentMs = now_();
        // A window left by an earlier attempt must not pass for that of this one.
        entry.lateUntilMs = 0;
        if (!store_.journalClaim(entry.id, from, entry.sentMs, entry.values)) {
            note(why, "not sent: another process has it, or an earlier write to the server waits");
            result.blocked = true;
            result.entry = entry;
            return result;
        }
    }

    // Every outcome after the claim goes through here, so journal, entry and result agree. The
    // text also decides: for an offline scan, "the server refused it" makes a conflict, while any
    // other not-written text makes it wait for the next upload. That wording must stay the same
    // here and where the reply is read.
    auto mark = [&](WriteOutcome outcome, const std::string &text) {
        const qint64 now = now_();
        entry.state = outcome == WriteOutcome::Written      ? JournalWritten
                      : outcome == WriteOutcome::NotWritten ? JournalNotWritten
                                                            : JournalUnknown;
        // An offline scan that did not reach the server waits for the next upload; one the server
        // refused is a conflict for the operator. Neither is ever dropped.
        if (outcome == WriteOutcome::NotWritten && isOfflineScan(entry))
            entry.state = text == "the server refused it" ? JournalConflict : JournalPending;
        // Pending, conflicting and unknown entries get no settling time, as they still need an
        // upload, an operator or an answer.
        if (outcome != WriteOutcome::Unknown && entry.state != JournalPending && entry.state != JournalConflict)
            entry.settledMs = now;
        entry.note = QString::fromStdString(text);
        store_.journalMark(entry.id, entry.state, 0, entry.lateUntilMs, entry.settledMs, entry.note);
        result.outcome = outcome;
        result.entry = entry;
        return result;
    };

    // The entry is already in the store as in flight, so if the process stops from here on, the
    // next settling finds it.
    if (onStep)
        onStep(Step::InFlight, entry);

    // How long a "not there" is no answer yet: any failure after the request may have left it on
    // its way (a silence, a reset, a proxy's error page).
    bool late = false;
    try {
        const Json reply = send();
        if (onStep)
            onStep(Step::Replied, entry);
        // A clear count ends the matter without a question: {"i":1} is Written, {"i":0} is
        // NotWritten. For a return, 0 also covers a record that was closed meanwhile.
        if (const std::optional<bool> written = clearCount(reply))
            return mark(*written ? WriteOutcome::Written : WriteOutcome::NotWritten,
                        *written ? "written" : "the server refused it");
        note(why, "the reply is no count: " + reply.dump().substr(0, 200));
        late = true;
    } catch (const ServerLoginRefused &error) {
        note(why, error.what());
        // Set before mark, which returns a copy of the result. The caller needs the flag to tell a
        // lost login from a refused write.
        result.loginRefused = true;
        return mark(WriteOutcome::NotWritten, error.what());
    } catch (const ServerUnreachable &error) {
        note(why, error.what());
        // Nothing went out, so there is no window to wait for and no need to ask.
        return mark(WriteOutcome::NotWritten, std::string("never sent: ") + error.what());
    } catch (const std::exception &error) {
        note(why, error.what());
        late = true;
    }
    if (late) {
        // The wall clock time goes into the journal for another process, the monotonic one serves
        // this process. Both must be set before the question below, since mayStillArrive reads
        // them.
        entry.lateUntilMs = now_() + server.lateMs();
        lateUntilMonotonic_.insert(entry.id, monotonic_() + server.lateMs());
    }

    // The write may or may not have reached the server: ask it.
    const std::optional<bool> written = ask(server, entry, why);
    if (written && *written) {
        lateUntilMonotonic_.remove(entry.id);
        note(why, "the server shows it written");
        return mark(WriteOutcome::Written, *why);
    }
    // With a limit of 60 seconds and an answer after 2, "not there" stays open and falls through
    // to Unknown. It is final here only if the window ran out while asking, or has no length.
    if (written && !mayStillArrive(entry, server.lateMs())) {
        lateUntilMonotonic_.remove(entry.id);
        note(why, "the server shows it not written");
        return mark(WriteOutcome::NotWritten, *why);
    }
    note(why, written ? "not there yet, but it may still arrive" : "the server could not be asked");
    // The window is kept, in the map and through mark in the journal, so a later settle continues
    // it instead of starting a new one.
    return mark(WriteOutcome::Unknown, *why);
}

WriteJournal::Result WriteJournal::lend(WriteTransport &server, const QString &address, const QString &serverKey,
                                        const QStringList &record, std::string *why) {
    // Built before anything is stored: if this throws, no entry is left behind for a write that
    // was never sent.
    const QueryRequest insert = insertLendingQuery(record);
    JournalEntry entry;
    entry.kind = Lend;
    entry.server = serverKey;
    entry.address = address;
    entry.operatorName = record.value(LendOperator);
    entry.reader = record.value(LendReaderName);
    entry.item = record.value(LendItemCode);
    Json values = Json::array();
    for (const QString &value : record)
        values.push_back(value.toStdString());
    // The whole record is stored, because lendRecord rebuilds both the check and a repeated insert
    // from it. The fields set above are single values taken from the same record.
    entry.values = jsonText(Json{{"record", values}});
    std::string local;
    return write(
        server, entry, [&] { return server.insert(insert); }, why ? why : &local);
}

WriteJournal::Result WriteJournal::giveBack(WriteTransport &server, const QString &address, const QString &serverKey,
                                            const Json &values, const QStringList &logData, const QString &readerName,
                                            std::string *why) {
    const QueryRequest update = returnUpdate(values);
    JournalEntry entry;
    entry.kind = Return;
    entry.server = serverKey;
    entry.address = address;
    // Position 1 of the return values is the operator; a value of another type leaves the field
    // empty.
    entry.operatorName =
        values.size() > 1 && values[1].is_string() ? QString::fromStdString(values[1].get<std::string>()) : QString();
    entry.reader = readerName;
    entry.item = logData.value(1);
    Json log = Json::array();
    for (const QString &value : logData)
        log.push_back(value.toStdString());
    // The values serve the check and a repeated update. The log is kept beside them because they
    // hold only the record's id, not its item or reader.
    entry.values = jsonText(Json{{"values", values}, {"log", log}});
    std::string local;
    return write(
        server, entry, [&] { return server.update(update); }, why ? why : &local);
}

// For an entry already in the store: its id is not 0, so write claims it instead of adding a
// second one. What is sent comes from the stored values, the same that the check reads.
WriteJournal::Result WriteJournal::sendRecorded(WriteTransport &server, const JournalEntry &entry, std::string *why) {
    std::string local;
    if (entry.kind == Lend) {
        const QueryRequest insert = insertLendingQuery(lendRecord(entry));
        return write(
            server, entry, [&] { return server.insert(insert); }, why ? why : &local);
    }
    const QueryRequest update = returnUpdate(returnValues(entry));
    return write(
        server, entry, [&] { return server.update(update); }, why ? why : &local);
}

QueryRequest openItemRecordsQuery(const QString &identifier, const QString &code) {
    // Identifier and code must both match, and the oldest record comes first. The columns are
    // chosen here, so 姓名 stands at position 3, not at 6 as in a full record; returnRecord does not
    // fit these rows.
    return query("select id,用户速查字段,用户名,姓名,借出时间,项目摘要 from jieyue where 状态=? and 项目标识=? and "
                 "项目速查字段=? order by id",
                 Json::array({"1", identifier.toStdString(), code.toStdString()}));
}

} // namespace desk
