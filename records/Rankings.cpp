/*
 * Turns query replies into rankings: rows are grouped by a text key, counted, sorted by count and
 * formatted as grid cells. Items and readers share the scheme of a map from key to position in a
 * result vector, but differ in what makes two rows the same. Element 0 of a reply is its header
 * row, so counting starts at 1.
 */
#include "records/Rankings.h"

#include "app/CellText.h"
#include "desk/ReaderLookup.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace desk {

namespace {

// A key that tells every distinct reply value apart: null, the text "", the text "5" and the number 5
// are four values.
std::string valueKey(const Json &value) {
    // The leading letter keeps text and other values apart: the text "5" gives s5, the number 5
    // gives j5, null gives jnull and the text "null" gives snull.
    if (value.is_string())
        return 's' + value.get_ref<const std::string &>();
    return 'j' + value.dump();
}

} // namespace

Ranking rankValues(const Json &table) {
    Ranking ranking;
    if (!table.is_array() || table.empty())
        return ranking;
    if (table[0].is_array() && !table[0].empty())
        ranking.column = cellText(table[0][0]);

    std::unordered_map<std::string, std::size_t> places;
    for (std::size_t r = 1; r < table.size(); ++r) {
        const Json &row = table[r];
        // A row without a value counts as null.
        const Json value = row.is_array() && !row.empty() ? row[0] : Json();
        // The size before the push is the index a new value is about to take; for a known key the
        // map is left alone and place gives the earlier index.
        const auto [place, isNew] = places.try_emplace(valueKey(value), ranking.values.size());
        if (isNew)
            ranking.values.push_back({value, 0});
        ++ranking.values[place->second].count;
    }
    // Sorting moves the values, so the indexes in places no longer apply from here on. Values read
    // as A, B, B, C come out as B 2, A 1, C 1.
    std::stable_sort(ranking.values.begin(), ranking.values.end(),
                     [](const RankedValue &a, const RankedValue &b) { return a.count > b.count; });
    return ranking;
}

int rankingRowLimit(bool all, int firstN, int distinct) {
    if (all)
        return distinct;
    // With 4 distinct values, a firstN of 10 gives 4 and a negative one gives 0. The clamp needs
    // distinct to be at least 0.
    return std::clamp(firstN, 0, distinct);
}

RankingTable rankingTable(const Ranking &ranking, const QString &countHeader, int limit) {
    RankingTable result;
    result.header << QStringLiteral("次序") << ranking.column << countHeader;
    const int rows = std::clamp(limit, 0, static_cast<int>(ranking.values.size()));
    result.rows.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        const RankedValue &entry = ranking.values[static_cast<std::size_t>(i)];
        result.rows.push_back({QString::number(i + 1), cellText(entry.value), QString::number(entry.count)});
    }
    return result;
}

const char *const ReaderRankingStatement = "select 姓名,用户速查字段,用户名 FROM jieyue ";

std::vector<ReaderRank> rankReaders(const Json &table) {
    std::vector<ReaderRank> ranks;
    if (!table.is_array())
        return ranks;
    std::unordered_map<std::string, std::size_t> places;
    for (std::size_t r = 1; r < table.size(); ++r) {
        const Json &row = table[r];
        const auto at = [&row](std::size_t c) {
            return row.is_array() && c < row.size() ? cellText(row[c]) : QString();
        };
        // The reply's order is name, code, user name, while the key takes code, user name, name. A
        // missing cell counts as empty text.
        const ReaderKey key{at(1), at(2), at(0)};
        const auto [place, isNew] = places.try_emplace(readerIdentity(key).toStdString(), ranks.size());
        if (isNew)
            ranks.push_back({key.name, key.code, 0});
        ++ranks[place->second].count;
    }
    std::stable_sort(ranks.begin(), ranks.end(),
                     [](const ReaderRank &a, const ReaderRank &b) { return a.count > b.count; });
    return ranks;
}

QStringList readerRankingHeader(const QString &countHeader) {
    return {QStringLiteral("次序"), QStringLiteral("姓名"), QStringLiteral("用户速查字段"), countHeader};
}

QStringList readerRankingRow(int place, const ReaderRank &reader) {
    return {QString::number(place), reader.name, reader.code, QString::number(reader.count)};
}

} // namespace desk
