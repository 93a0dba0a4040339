// Seeded random schedules of a desk's writes against the reference server's lending table, with
// the faults a desk meets: lost replies, writes that go silent and arrive late (or never), proxy
// errors, refusals, 401/403, the desk killed at every journal step and started again on its store,
// offline spells, a server reached at another address, a second desk on the server, a second
// process on the store, and the wall clock set ahead or back. After everything has settled:
// - every scan the desk reported written (at once, later, or by the upload) has exactly one effect
//   on the table, and no other scan has any;
// - no item has two open records made by the desk under test (two desks that check an item at
//   the same moment can both lend it: the server has no rule against it);
// - the desk's lends of one item reached the table in capture order;
// - nothing waits in the journal while the desk reports all done.
//
// QUEUE_SIM_SCHEDULES sets how many schedules run (the normal suite: 500) and QUEUE_SIM_FIRST the
// first seed (scripts/test --full runs 5,000 from another one); QUEUE_SIM_SEED replays one
// schedule and prints its steps.
#include "QueueDesk.h"

#include <QtTest>

#include <iostream>
#include <map>
#include <random>
#include <sstream>

using namespace desk;
using namespace desk::test;

namespace {

// Thrown at a journal step: the desk process ends there, as with a kill or a power cut.
struct Kill {};

const QString OtherKey = QStringLiteral("http://[fd00::10]:30303");

struct Scan {
    int desk = 0; // 0: the desk under test, 1: another desk on the server
    QString kind;
    QString item;
    QString time;
    QString operatorName;
    Reader reader;
    bool cue = false; // the desk gave the success cue (online written, or taken offline)
    bool online = false;
    qint64 entry = 0;   // its journal entry (0: none was made)
    qint64 capture = 0; // capture order
};

class Schedule {
public:
    Schedule(quint64 seed, const QString &folder, bool verbose)
        : rng_(seed), folder_(folder), verbose_(verbose), transport_(server_), processTwo_(server_),
          otherTransport_(server_) {
        storeA_ = folder_ + QStringLiteral("/a-%1.db").arg(seed);
        storeB_ = folder_ + QStringLiteral("/b-%1.db").arg(seed);
        readers_ = readers(server_);
        readers_.resize(3);
        items_ = itemCodes(server_, 4);
        start();
        deskB_ = std::make_unique<QueueDesk>(storeB_, wall_, mono_, QStringLiteral("乙台"));
        transport_.plan = [this](bool write, const QueryRequest &) { return fault(write); };
        otherTransport_.plan = [this](bool write, const QueryRequest &) { return fault(write, false); };
        processTwo_.plan = [this](bool write, const QueryRequest &) { return fault(write, false); };
        transport_.meanwhile = [this] { meanwhile(); };
        snapshot_ = takeSnapshot();
    }

    // Runs the schedule and returns what broke, empty when nothing did.
    QString run(int steps) {
        for (int i = 0; i < steps; ++i) {
            try {
                step();
            } catch (const Kill &) {
                log("  killed");
                restart();
            }
        }
        return settleAndCheck();
    }
    std::string trace() const { return trace_.str(); }

private:
    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng_)); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    void log(const QString &text) {
        if (verbose_)
            trace_ << text.toStdString() << "\n";
    }

    Fault fault(bool write, bool mayHold = true) {
        if (calm_ || !chance(0.12))
            return Fault::None;
        static const Fault writeFaults[] = {Fault::NeverSent,   Fault::LostReply,    Fault::ProxyError,
                                            Fault::GatewayDown, Fault::LoginRefused, Fault::Refused,
                                            Fault::Silent};
        static const Fault readFaults[] = {Fault::NeverSent, Fault::LostReply, Fault::GatewayDown, Fault::Silent};
        Fault f = write ? writeFaults[pick(7)] : readFaults[pick(4)];
        if (f == Fault::Silent && write && !mayHold)
            f = Fault::LostReply;
        if (f == Fault::Silent && write)
            heldSince_ = heldSince_ ? heldSince_ : mono_;
        log(QStringLiteral("    fault %1 on a %2").arg(int(f)).arg(write ? "write" : "read"));
        return f;
    }

    void start() {
        deskA_ = std::make_unique<QueueDesk>(storeA_, wall_, mono_);
        deskA_->queue.journal().onStep = [this](WriteJournal::Step step, const JournalEntry &) {
            if (killAt_ && *killAt_ == step && chance(0.5)) {
                killAt_.reset();
                throw Kill{};
            }
        };
    }
    void restart() {
        // The network does not wait for the desk: what was on its way arrives or is lost.
        resolveHeld();
        start();
    }
    void resolveHeld() {
        transport_.deliverHeld([this] { return chance(0.5); });
        heldSince_ = 0;
    }
    // Time passes; a write held on the way longer than a while has arrived or is lost by then.
    void pass(qint64 ms) {
        if (heldSince_ && mono_ + ms - heldSince_ > transport_.late / 2)
            resolveHeld();
        wall_ += ms;
        mono_ += ms;
    }
    void meanwhile() {
        if (inMeanwhile_ || !online_ || !chance(0.03))
            return;
        inMeanwhile_ = true;
        log("    second process uploads");
        try {
            QueueDesk second(storeA_, wall_, mono_);
            adopt(second);
            second.queue.upload(processTwo_, key_, vocabulary());
        } catch (...) {
        }
        inMeanwhile_ = false;
    }

    Snapshot takeSnapshot() {
        Snapshot s;
        s.server = key_;
        s.takenMs = wall_;
        s.limitCount = 1000;
        QueueTransport clean(server_);
        s.readers = snapshotReaders(clean.select(snapshotReadersQuery()), QStringLiteral("编号"));
        s.loans = snapshotLoans(clean.select(snapshotLoansQuery()));
        return s;
    }

    void adopt(QueueDesk &desk) {
        for (const WriteQueue::Elsewhere &other : desk.queue.waitingElsewhere(key_))
            desk.queue.adoptWaiting(other.server, key_, key_);
    }

    // The desk's step before a write: what waits goes first; false when the scan cannot be written.
    bool clearToWrite(QueueDesk &desk, WriteTransport &transport, const QString &key) {
        if (desk.queue.journal().settle(transport, key).waiting)
            return false;
        if (desk.store.journalWaitingScans(key) > 0) {
            const WriteQueue::Upload up = desk.queue.upload(transport, key, vocabulary());
            if (up.waiting > 0)
                return false;
        }
        return true;
    }

    Scan newScan(int desk, const QString &kind, const QString &item, const Reader &reader) {
        pass(1000); // one scan a second at most: its time names it
        Scan scan;
        scan.desk = desk;
        scan.kind = kind;
        scan.item = item;
        scan.reader = reader;
        scan.operatorName = desk == 0 ? deskA_->operatorName : deskB_->operatorName;
        scan.time = QDateTime::fromMSecsSinceEpoch(wall_).toString("yyyy-MM-dd HH:mm:ss");
        scan.capture = ++captured_;
        return scan;
    }

    void onlineScan(int which, bool lend, const QString &item, const Reader &reader) {
        QueueDesk &desk = which == 0 ? *deskA_ : *deskB_;
        QueueTransport &transport = which == 0 ? transport_ : otherTransport_;
        const QString key = which == 0 ? key_ : ServerKey;
        Scan scan = newScan(which, lend ? QStringLiteral("lend") : QStringLiteral("return"), item, reader);
        scan.online = true;
        const qint64 before = newestEntry(desk);
        try {
            if (which == 0)
                adopt(desk);
            if (!clearToWrite(desk, transport, key))
                return;
            const Json open = transport.select(query("select 姓名 from jieyue where 状态=? and 项目速查字段=?",
                                                     Json::array({"1", item.toStdString()})));
            requireTable(open, "open");
            WriteJournal::Result result;
            if (lend) {
                if (hasRows(open))
                    return; // out already: to this reader or another, the desk lends nothing
                result = desk.queue.journal().lend(transport, key, key, desk.lendRecord(transport, item, reader));
            } else {
                if (!hasRows(open))
                    return;
                const std::vector<Reader>::const_iterator holder = std::find_if(
                    readers_.begin(), readers_.end(), [&](const Reader &r) { return r.name == valueText(open[1][0]); });
                if (holder == readers_.end())
                    return;
                scan.reader = *holder;
                const std::optional<WriteJournal::Result> back = desk.giveBack(transport, item, *holder);
                if (!back)
                    return;
                result = *back;
            }
            scan.entry = result.entry.id;
            scan.cue = result.outcome == WriteOutcome::Written;
            scans_.push_back(scan);
            log(QStringLiteral("  desk %1 %2 %3 -> outcome %4%5")
                    .arg(which)
                    .arg(scan.kind, item)
                    .arg(int(result.outcome))
                    .arg(result.blocked ? " blocked" : ""));
        } catch (const Kill &) {
            // Killed in its own write (the newest entry, of its item and kind) or before it.
            const std::vector<JournalEntry> all = desk.store.journal();
            if (!all.empty() && all.back().id > before && all.back().item == item && all.back().kind == scan.kind &&
                !isOfflineScan(all.back()))
                scan.entry = all.back().id;
            scans_.push_back(scan);
            throw;
        } catch (const std::exception &error) {
            log(QStringLiteral("  desk %1 %2 %3 failed: %4").arg(which).arg(scan.kind, item, error.what()));
        }
    }
    // The entry a step killed mid-write made (if it made one): the newest of the store.
    static qint64 newestEntry(QueueDesk &desk) {
        const std::vector<JournalEntry> all = desk.store.journal();
        return all.empty() ? 0 : all.back().id;
    }

    void offlineScan(bool lend, const QString &item, const Reader &reader) {
        Scan scan = newScan(0, lend ? QStringLiteral("lend") : QStringLiteral("return"), item, reader);
        const std::vector<OfflineLedger::Loan> open = deskA_->queue.ledger(snapshot_).openLoansOf(item);
        if (lend) {
            if (!open.empty())
                return;
            scan.entry = deskA_->offline(scan.kind, item, reader, snapshot_.server);
        } else if (open.empty()) {
            scan.reader = Reader{};
            scan.entry = deskA_->offline(scan.kind, item, std::nullopt, snapshot_.server);
        } else {
            const SnapshotLoan &loan = open.front().loan;
            const auto holder =
                std::find_if(readers_.begin(), readers_.end(), [&](const Reader &r) { return r.name == loan.name; });
            Reader r = holder != readers_.end() ? *holder : Reader{QString(), loan.readerCode, loan.login,
                                                                   loan.name, QString(),       QString()};
            scan.reader = r;
            scan.entry = deskA_->offline(scan.kind, item, r, snapshot_.server);
        }
        scan.cue = true;
        scans_.push_back(scan);
        log(QStringLiteral("  offline %1 %2 (entry %3)").arg(scan.kind, item).arg(scan.entry));
    }

    void step() {
        const int what = pick(100);
        const QString item = items_[pick(int(items_.size()))];
        const Reader &reader = readers_[std::size_t(pick(int(readers_.size())))];
        if (what < 30) {
            if (online_)
                onlineScan(0, chance(0.6), item, reader);
            else
                offlineScan(chance(0.6), item, reader);
        } else if (what < 38) {
            // Continuous lending: several items to one reader in a row.
            for (int i = 0; i < 3; ++i) {
                const QString next = items_[pick(int(items_.size()))];
                if (online_)
                    onlineScan(0, true, next, reader);
                else
                    offlineScan(true, next, reader);
            }
        } else if (what < 48) {
            onlineScan(1, chance(0.6), item, reader);
        } else if (what < 56) {
            if (online_) {
                log("  upload");
                adopt(*deskA_);
                deskA_->queue.upload(transport_, key_, vocabulary());
            }
        } else if (what < 64) {
            online_ = !online_;
            log(online_ ? "  online" : "  offline");
            if (!online_) {
                // The snapshot kept from the last time online.
            } else if (chance(0.5)) {
                snapshot_ = takeSnapshot();
            }
        } else if (what < 70) {
            key_ = key_ == ServerKey ? OtherKey : ServerKey;
            log("  the server is reached at another address: " + key_);
        } else if (what < 78) {
            killAt_ = chance(0.5) ? WriteJournal::Step::InFlight : WriteJournal::Step::Replied;
        } else if (what < 82) {
            log("  kill between steps");
            restart();
        } else if (what < 86) {
            const qint64 step = (chance(0.5) ? 1 : -1) * qint64(3600) * 1000;
            wall_ += step;
            log(QStringLiteral("  the wall clock moves %1 s").arg(step / 1000));
        } else if (what < 94) {
            pass(qint64(pick(40)) * 1000);
        } else if (online_ && chance(0.5)) {
            snapshot_ = takeSnapshot();
        }
    }

    QString settleAndCheck() {
        killAt_.reset();
        calm_ = true;
        resolveHeld();
        online_ = true;
        pass(transport_.late + 1000);
        for (int round = 0; round < 6; ++round) {
            try {
                adopt(*deskA_);
                for (const QString &key : {ServerKey, OtherKey}) {
                    deskA_->queue.journal().settle(transport_, key);
                    deskA_->queue.upload(transport_, key, vocabulary());
                }
                deskB_->queue.journal().settle(otherTransport_, ServerKey);
            } catch (const std::exception &error) {
                return QStringLiteral("the calm server failed: ") + error.what();
            }
            pass(transport_.late + 1000);
        }
        QStringList broken;
        std::map<std::pair<int, qint64>, QString> states;
        for (int which = 0; which < 2; ++which)
            for (const JournalEntry &entry : (which == 0 ? deskA_ : deskB_)->store.journal()) {
                states[{which, entry.id}] = entry.state;
                if (entry.state == JournalPending || entry.state == JournalInFlight || entry.state == JournalUnknown)
                    broken << QStringLiteral("entry %1 of desk %2 still %3").arg(entry.id).arg(which).arg(entry.state);
            }
        std::map<QString, std::vector<std::pair<qint64, qint64>>> lendsOfItem; // item: (capture, record id)
        for (const Scan &scan : scans_) {
            const QString state = scan.entry ? states[{scan.desk, scan.entry}] : QString();
            const bool written = state == JournalWritten;
            int effects = 0;
            if (scan.kind == QStringLiteral("lend")) {
                const Json rows = server_.select(
                    "select id from jieyue where 项目速查字段=? and 姓名=? and 借出管理员=? and 借出时间=?",
                    Json::array({scan.item.toStdString(), scan.reader.name.toStdString(),
                                 scan.operatorName.toStdString(), scan.time.toStdString()}));
                effects = int(rows.size()) - 1;
                if (effects == 1 && scan.desk == 0)
                    lendsOfItem[scan.item].emplace_back(scan.capture, rows[1][0].get<qint64>());
            } else {
                effects = server_.count(
                    "select count(*) from jieyue where 项目速查字段=? and 状态='0' and 归还管理员=? "
                    "and 归还时间=?",
                    Json::array({scan.item.toStdString(), scan.operatorName.toStdString(), scan.time.toStdString()}));
            }
            const QString what = QStringLiteral("%1 %2 of %3 at %4 (desk %5, entry %6, %7)")
                                     .arg(scan.kind, scan.item, scan.reader.name, scan.time)
                                     .arg(scan.desk)
                                     .arg(scan.entry)
                                     .arg(state.isEmpty() ? QStringLiteral("no entry") : state);
            if (effects != (written ? 1 : 0))
                broken << QStringLiteral("%1 has %2 effects").arg(what).arg(effects);
            if (scan.online && scan.cue && !written)
                broken << QStringLiteral("%1 had the success cue").arg(what);
        }
        for (auto &[item, lends] : lendsOfItem) {
            std::sort(lends.begin(), lends.end());
            for (std::size_t i = 1; i < lends.size(); ++i)
                if (lends[i].second < lends[i - 1].second)
                    broken << QStringLiteral("the lends of %1 reached the server out of capture order").arg(item);
        }
        const Json twice =
            server_.select("select 项目速查字段, count(*) from jieyue where 状态='1' and 借出管理员=? "
                           "group by 项目速查字段 having count(*) > 1",
                           Json::array({deskA_->operatorName.toStdString()}));
        if (hasRows(twice))
            broken << QStringLiteral("an item has two open records: ") + QString::fromStdString(twice.dump());
        return broken.join(QStringLiteral("; "));
    }

    std::mt19937_64 rng_;
    QString folder_;
    bool verbose_;
    std::ostringstream trace_;
    TableServer server_;
    QueueTransport transport_;
    QueueTransport processTwo_;
    QueueTransport otherTransport_;
    QString storeA_, storeB_;
    qint64 wall_ = QDateTime(QDate(2026, 12, 18), QTime(8, 0)).toMSecsSinceEpoch();
    qint64 mono_ = 1000;
    qint64 heldSince_ = 0;
    std::unique_ptr<QueueDesk> deskA_, deskB_;
    std::vector<Reader> readers_;
    QStringList items_;
    std::vector<Scan> scans_;
    qint64 captured_ = 0;
    bool online_ = true;
    bool calm_ = false;
    bool inMeanwhile_ = false;
    QString key_ = ServerKey;
    Snapshot snapshot_;
    std::optional<WriteJournal::Step> killAt_;
};

} // namespace

class QueueSimulation : public QObject {
    Q_OBJECT

private slots:
    void randomSchedules() {
        // Stores on a memory file system where there is one: the journal flushes every entry.
        QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/queuesim-XXXXXX")
                                                                       : QString());
        QVERIFY(folder.isValid());
        const QByteArray replay = qgetenv("QUEUE_SIM_SEED");
        const int schedules = replay.isEmpty() ? qEnvironmentVariableIntValue("QUEUE_SIM_SCHEDULES") : 1;
        const int count = replay.isEmpty() && schedules <= 0 ? 500 : schedules;
        const QByteArray from = qgetenv("QUEUE_SIM_FIRST");
        const quint64 first = !replay.isEmpty() ? replay.toULongLong() : from.isEmpty() ? 20261218 : from.toULongLong();
        for (int i = 0; i < count; ++i) {
            const quint64 seed = first + quint64(i);
            Schedule schedule(seed, folder.path(), !replay.isEmpty());
            const QString broken = schedule.run(40);
            if (!replay.isEmpty())
                std::cout << schedule.trace();
            if (!broken.isEmpty())
                QFAIL(qPrintable(QStringLiteral("QUEUE_SIM_SEED=%1: %2").arg(seed).arg(broken)));
            for (const QString &name : QDir(folder.path()).entryList(QDir::Files))
                QFile::remove(folder.filePath(name));
        }
        std::cout << count << " schedules from seed " << first << std::endl;
    }
};

QTEST_GUILESS_MAIN(QueueSimulation)
#include "tst_queuesim.moc"
