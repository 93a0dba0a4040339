#pragma once

#include "server/QueryRequest.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace desk {

// One ranking row's source: a distinct reply value and how often it occurred.
struct RankedValue {
    Json value;
    int count = 0;
};

// Distinct values of a one-column ResultTable, most frequent first; equal counts keep the order in
// which each value first appeared. A null value is a value of its own (not the same as ""), and a
// number is not the same as its text.
struct Ranking {
    QString column; // element 0 of the reply: the counted column's name
    std::vector<RankedValue> values;
};

Ranking rankValues(const Json &table);

// How many rows a ranking shows: every distinct value when "全部" is chosen, otherwise the spin
// box's value, never more than there are distinct values.
int rankingRowLimit(bool all, int firstN, int distinct);

// The three columns shown: "次序", the counted column, the count header; then for each of the first
// `limit` values its place from 1, its text (null shows empty) and its count.
struct RankingTable {
    QStringList header;
    std::vector<std::array<QString, 3>> rows;
};

RankingTable rankingTable(const Ranking &ranking, const QString &countHeader, int limit);

// The readers' ranking counts people, not names: each record's reader is told apart as the desk's
// counts do (readerIdentity of its 用户速查字段, 用户名 and 姓名), so two readers of one name are two
// rows. The reply holds those three columns in that order. Each reader shows the name and code of
// their first record; most records first, equal counts in the order of first appearance.
struct ReaderRank {
    QString name, code;
    int count = 0;
};
std::vector<ReaderRank> rankReaders(const Json &table);
// The statement, and the grid's columns: "次序", "姓名", the reader's code ("用户速查字段"), the count.
extern const char *const ReaderRankingStatement;
QStringList readerRankingHeader(const QString &countHeader);
QStringList readerRankingRow(int place, const ReaderRank &reader);

} // namespace desk
