#include "records/Rankings.h"

#include "app/CellText.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace desk {

namespace {

// A key that tells every distinct reply value apart: null, the text "", the text "5" and the number 5
// are four values.
std::string valueKey(const Json &value) {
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
        const auto [place, isNew] = places.try_emplace(valueKey(value), ranking.values.size());
        if (isNew)
            ranking.values.push_back({value, 0});
        ++ranking.values[place->second].count;
    }
    std::stable_sort(ranking.values.begin(), ranking.values.end(),
                     [](const RankedValue &a, const RankedValue &b) { return a.count > b.count; });
    return ranking;
}

int rankingRowLimit(bool all, int firstN, int distinct) {
    if (all)
        return distinct;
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

} // namespace desk
