#pragma once

#include "desk/WriteQueue.h"
#include "store/LocalStore.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace desk {

// The record-summary columns the operator has chosen, in the server's order, kept as a value: each
// box of the lending tab registers its column when it is made and reports each toggle, so that the
// upload and the conflict list never read a box. A box of an earlier connection (deleted later than
// it leaves the panel) reports under a key that is no longer known, and is ignored.
class SummaryChoice {
public:
    // No column: the boxes are gone.
    void clear() { columns_.clear(); }
    // A new box of `column`, chosen as it is made; the key its toggles report under.
    int add(const QString &column, bool chosen = true);
    void choose(int key, bool chosen);
    // The chosen columns, in the order they were added.
    QStringList chosen() const;

private:
    struct Column {
        int key;
        QString name;
        bool chosen;
    };
    std::vector<Column> columns_;
    int nextKey_ = 0;
};

// What the queue's upload and the conflict actions name on the server: its field names as the
// connection (or the snapshot of a resumed desk) gave them, the chosen summary columns and the
// loan limit. Items are searched by their quick-lookup column, as the lending tab does by default.
WriteQueue::Vocabulary writeVocabulary(const ServerVocabulary &words, const QStringList &chosenSummaries,
                                       int limitCount);

} // namespace desk
