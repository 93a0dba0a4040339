#pragma once

#include "desk/WriteQueue.h"
#include "desk/WriteTransport.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <utility>
#include <variant>
#include <vector>

namespace desk {

// Offline scans the server's data no longer allowed, kept in the journal with their reason until an
// operator acts on each: the list, its three actions and its export. It never reads a widget: the
// window hands it who acts, where and with which words as values, asks the operator the question it
// gives, and shows the outcome it returns.
class ConflictList {
public:
    explicit ConflictList(WriteQueue &queue) : queue_(queue) {}

    enum class Action { WriteAnyway, CloseOtherThenLend, Discard };

    // The list's columns, and its rows (journal id, texts under header()) in capture order.
    static const QStringList &header();
    std::vector<std::pair<qint64, QStringList>> rows() const;

    // The desk at the moment of an action.
    struct Desk {
        QString operatorName;                // logged in; empty: nobody
        QString server;                      // the connected server (its journal key); empty: not online
        QString address;                     // its address as reached, for the journal
        WriteTransport *transport = nullptr; // to that server; null while not online
        WriteQueue::Vocabulary vocabulary;   // the server's column names and the chosen summaries
        QDateTime now;
    };

    struct Outcome {
        enum class Kind {
            Done,      // done as asked
            Unchanged, // nothing to do: the entry is no conflict (any more), or nothing to export
            Refused,   // not possible now; `reason` tells the operator why
            Failed,    // the server (or the file) failed it; `reason` says how, in plain words
        };
        Kind kind = Kind::Unchanged;
        QString reason;
        bool loginRefused = false; // failed because the server wants a new login
        QStringList lendLog;       // lines for the lending log: the lend written
        QStringList returnLog;     // lines for the return log: other loans closed first
        int requeued = 0;          // returns of the item put back in the queue, to upload now
    };
    // The confirmation an action needs before it is done.
    struct Question {
        QString title, text;
    };

    // What an action would do, as the question to confirm, or the outcome that ends it now. Before a
    // write, what the server has not yet answered about is asked again; an action waits (refused,
    // saying why) while any write of that server is open or any offline scan of it waits for upload.
    std::variant<Question, Outcome> ask(qint64 entryId, Action action, const Desk &desk);
    // Does a confirmed action, checking again all that ask() checks. Every action is done once: on
    // an entry that is no conflict any more it changes nothing. The journal note names the operator.
    Outcome resolve(qint64 entryId, Action action, const Desk &desk);

    // Whether the list can be exported now (Done), or why not.
    Outcome exportable(const QString &operatorName) const;
    // Writes the list as an xlsx workbook at `path`.
    Outcome exportTo(const QString &path, const QString &operatorName) const;

private:
    struct Found;
    std::variant<Found, Outcome> check(qint64 entryId, Action action, const Desk &desk);
    Outcome write(const Found &found, Action action, const Desk &desk);

    WriteQueue &queue_;
};

} // namespace desk
