#pragma once

#include "desk/Offline.h"
#include "desk/ReaderLookup.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace desk {

// The desk's steps while it works offline: a reader judged, an item lent, an item taken back, all
// from the snapshot with the desk's own scans laid over it, and every scan journaled before the
// desk confirms it. It knows nothing of widgets: the window hands it the values of a scan as they
// stand at that moment and shows what it answers, in the order of its steps (speech, cue, focus).
class OfflineDesk {
public:
    explicit OfflineDesk(OfflineBook &book) : book_(book) {}

    // The clock of a scan: the wall time now, and the wall time at the server's last answer with the
    // monotonic time passed since (0 when the server has not answered in this run).
    struct Clock {
        QDateTime now;
        qint64 contactWallMs = 0;
        qint64 sinceContactMs = 0;
    };

    // ---- readers -------------------------------------------------------------------------------

    struct ReaderLookup {
        ReaderSearch search = ReaderSearch::QuickLookup;
        QString typed;               // the reader field's text (trimmed here)
        QString userId;              // by id (grid choice, fingerprint) when not empty
        int limitCount = 1;          // 限借次数
        int limitDays = 7;           // 限借天数
        bool loanDaysChecked = true; // cbXTianshu
        QDate today;
    };
    struct ReaderJudgement {
        std::vector<SnapshotReader> found;
        // Several: the table the reader grid shows, to choose one ("选择").
        Json choices;
        // One: the panel's inputs and the verdict.
        int openLoans = 0;
        Eligibility judged;
        QString verdict;
    };
    ReaderJudgement judgeReader(const Snapshot &snapshot, const ReaderLookup &lookup);

    // The reader the snapshot holds under the user id a fingerprint template is kept by.
    static std::optional<SnapshotReader> readerById(const Snapshot &snapshot, const QString &userId);

    // ---- lending -------------------------------------------------------------------------------

    // The reader as the panel shows the judged one.
    struct Reader {
        QString id, code, login, name, department;
    };
    struct Lend {
        enum class Outcome {
            AlreadyOut,  // the item is out (to this reader or another): nothing journaled
            NotRecorded, // the store refused the scan: nothing lent
            Recorded,    // journaled: the lend's cue, message, log line and reset follow
        };
        Outcome outcome = Outcome::NotRecorded;
        QString message;
        QStringList record; // Recorded: the lending record as it will be written
        qint64 entryId = 0; // Recorded: the journal entry
        QString error;      // NotRecorded: why
    };
    Lend lend(const Snapshot &snapshot, const QString &address, const QString &itemCode, const Reader &reader,
              const QString &operatorName, const Clock &clock);

    // ---- returns -------------------------------------------------------------------------------

    enum class Cue { None, NotFound, Choose, Returned }; // meichadao, qingxuanze, guihuan
    enum class Focus { Stay, ItemCode, ReaderCode, SearchInput, NextReturn };
    // What a return scan came to, in the order the window shows it: the found-records prompt and
    // count, the cue, the message, the count, the log line, then the focus.
    struct Return {
        enum class Outcome {
            NotByCode,   // offline, items are taken back by their quick-lookup value only
            AlreadyBack, // taken back at this desk since the snapshot: a repeated scan
            Choose,      // several readers hold the item: narrowed by the reader next
            NoReader,    // the narrowing found none of the candidates
            Recorded,    // journaled
            NotRecorded, // the store refused the scan: nothing taken back
        };
        Outcome outcome = Outcome::NotRecorded;
        int found = -1; // open loans found and shown before the rest (-1: none shown)
        QString foundMessage;
        Cue cue = Cue::None;
        QString message;              // empty: the found prompt stays
        std::optional<QString> count; // lbItemNumgh afterwards (empty text: cleared)
        QString logLine;              // Recorded
        Focus focus = Focus::Stay;
        bool pending = false; // Choose after an item scan: the narrowing waits for the reader
        qint64 entryId = 0;   // Recorded
        QString error;        // NotRecorded: why
    };
    // An item scanned for return; `kind` is the search kind, `value` its trimmed input.
    Return takeBack(const Snapshot &snapshot, const QString &address, const QString &kind, const QString &value,
                    const QString &operatorName, const Clock &clock);
    // The pending item narrowed by the reader ("用户速查字段" or "姓名").
    Return narrow(const Snapshot &snapshot, const QString &address, const QString &kind, const QString &value,
                  const QString &operatorName, const Clock &clock);

private:
    Return record(const Snapshot &snapshot, const QString &address, const OfflineLedger::Loan &loan,
                  const QString &message, const QString &operatorName, const Clock &clock);

    OfflineBook &book_;
    // The open loans of the item scanned last, while several wait to be narrowed by the reader.
    std::vector<OfflineLedger::Loan> candidates_;
};

} // namespace desk
