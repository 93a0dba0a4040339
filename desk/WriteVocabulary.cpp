/*
 * Keeps the chosen summary columns under keys and joins them with the server's field names into
 * the vocabulary an upload works with.
 */
#include "desk/WriteVocabulary.h"

namespace desk {

int SummaryChoice::add(const QString &column, bool chosen) {
    // clear() leaves nextKey_ alone: after keys 0 to 2 and a clear, the next box gets 3, so a late
    // toggle under an old key matches nothing.
    columns_.push_back({nextKey_, column, chosen});
    return nextKey_++;
}

void SummaryChoice::choose(int key, bool chosen) {
    for (Column &column : columns_)
        if (column.key == key)
            column.chosen = chosen;
}

QStringList SummaryChoice::chosen() const {
    QStringList names;
    for (const Column &column : columns_)
        if (column.chosen)
            names << column.name;
    return names;
}

WriteQueue::Vocabulary writeVocabulary(const ServerVocabulary &words, const QStringList &chosenSummaries,
                                       int limitCount) {
    WriteQueue::Vocabulary vocabulary;
    vocabulary.itemColumns = {words.itemCodeField, words.identifierField, chosenSummaries};
    vocabulary.itemSearchColumn = words.itemCodeField;
    vocabulary.readerCodeColumn = words.readerCodeField;
    vocabulary.limitCount = limitCount;
    return vocabulary;
}

} // namespace desk
