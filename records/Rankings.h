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

} // namespace desk
