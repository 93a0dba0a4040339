/*
 * Makes the queries for the lends of a date range and turns their replies into chart data. Each
 * query has its counting function: lendTimesQuery goes with lendBuckets, topItemsQuery with
 * topItems, topReadersQuery with topReaders. The replies are tables whose row 0 is the header, so
 * counting starts at row 1. Both rankings run through countTop and supply it with a key and a
 * caption for each row.
 */
#include "records/LendChart.h"

#include "app/CellText.h"
#include "server/ServerConnection.h"

#include <QHash>

#include <algorithm>

namespace desk {

namespace {

// `columns` of the reply's header by name; none missing.
std::vector<std::size_t> columnsOf(const Json &table, std::initializer_list<const char *> names) {
    std::vector<std::size_t> found;
    const Json &header = table.at(0);
    for (const char *name : names) {
        std::size_t i = 0;
        while (i < header.size() && !(header[i].is_string() && header[i].get<std::string>() == name))
            ++i;
        // A missing column throws, so the indexes handed back are valid for the header and stand
        // in the order of `names`.
        if (i == header.size())
            throw std::runtime_error(std::string("the reply has no column ") + name);
        found.push_back(i);
    }
    return found;
}

// Counts rows by key, keeping each key's first caption, then the largest counts first (a stable
// sort: equal counts keep the order of first appearance), cut at `limit`.
template <typename KeyAndCaption>
std::vector<TopEntry> countTop(const Json &table, int limit, KeyAndCaption keyAndCaption) {
    std::vector<TopEntry> entries;
    if (!hasRows(table))
        return entries;
    // Maps a key to its index in `entries`. An index stays right while the vector grows, which a
    // pointer to an entry would not.
    QHash<QString, std::size_t> places;
    for (std::size_t r = 1; r < table.size(); ++r) {
        const auto [key, caption] = keyAndCaption(table[r]);
        const auto found = places.constFind(key);
        if (found != places.constEnd()) {
            ++entries[*found].count;
        } else {
            places.insert(key, entries.size());
            entries.push_back({caption, 1});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TopEntry &a, const TopEntry &b) { return a.count > b.count; });
    // A negative limit gives an empty list: the size is compared as a signed number and the new
    // size is held at 0 or more.
    if (int(entries.size()) > limit)
        entries.resize(std::size_t(std::max(0, limit)));
    return entries;
}

QString joined(const QString &a, const QString &b) {
    // The space is added only between two texts, so an item without a title is captioned with its
    // code alone.
    return a.isEmpty() ? b : b.isEmpty() ? a : a + QLatin1Char(' ') + b;
}

Json rangeParams(const QDate &first, const QDate &last) {
    const QString format = QStringLiteral("yyyy-MM-dd");
    // The end is the day after `last` and is itself excluded, so lends late on the last day count:
    // a range ending on the 14th binds the 15th.
    return Json::array({first.toString(format).toStdString(), last.addDays(1).toString(format).toStdString()});
}

} // namespace

QueryRequest topItemsQuery(const QDate &first, const QDate &last) {
    return query("select 项目速查字段,项目摘要 from jieyue where 借出时间 >= ? and 借出时间 < ? ",
                 rangeParams(first, last));
}

QueryRequest topReadersQuery(const QDate &first, const QDate &last) {
    return query("select 用户速查字段,用户名,姓名 from jieyue where 借出时间 >= ? and 借出时间 < ? ",
                 rangeParams(first, last));
}

QString itemTitle(const QString &summary) {
    // A summary without the separator is returned whole, as a title of its own.
    return summary.section(QChar(0x25c7), 0, 0).trimmed();
}

std::vector<TopEntry> topItems(const Json &table, int limit) {
    // Tested before columnsOf, which reads the header and throws for a missing column; a reply
    // without rows is an empty ranking, not an error.
    if (!hasRows(table))
        return {};
    const std::vector<std::size_t> at = columnsOf(table, {"项目速查字段", "项目摘要"});
    return countTop(table, limit, [&](const Json &row) {
        const QString code = cellText(row.at(at[0]));
        return std::pair(code, joined(code, itemTitle(cellText(row.at(at[1])))));
    });
}

std::vector<TopEntry> topReaders(const Json &table, int limit) {
    if (!hasRows(table))
        return {};
    const std::vector<std::size_t> at = columnsOf(table, {"用户速查字段", "用户名", "姓名"});
    return countTop(table, limit, [&](const Json &row) {
        // Trimmed before the key is chosen, so a code of blanks counts as absent instead of
        // gathering unrelated readers under one key.
        const QString code = cellText(row.at(at[0])).trimmed(), user = cellText(row.at(at[1])).trimmed(),
                      name = cellText(row.at(at[2])).trimmed();
        // The kind of value leads the key: a code and a name that read alike are two people.
        const QString key = !code.isEmpty()   ? QStringLiteral("c:") + code
                            : !user.isEmpty() ? QStringLiteral("u:") + user
                                              : QStringLiteral("n:") + name;
        // The caption shows the same code or user name that chose the key, but without its prefix:
        // code 17 and user name 17 have the keys c:17 and u:17.
        return std::pair(key, joined(name, !code.isEmpty() ? code : user));
    });
}

CountScale countScale(int largest, int maxTicks) {
    largest = std::max(1, largest);
    // At least one step must be allowed: top / step is never below 1, so with 0 the loop below
    // would find no answer.
    maxTicks = std::max(1, maxTicks);
    // Tries the steps 1, 2, 5, 10, 20, 50 and so on, and takes the first that is coarse enough.
    // For 37 and 8 ticks, step 1 needs 37 and step 2 needs 19, while step 5 rounds the top up to
    // 40 in 8 steps, giving {40, 5}.
    for (int power = 1;; power *= 10)
        for (const int factor : {1, 2, 5}) {
            const int step = factor * power;
            const int top = (largest + step - 1) / step * step;
            if (top / step <= maxTicks)
                return {top, step};
        }
}

QueryRequest lendTimesQuery(const QDate &first, const QDate &last) {
    const QString format = QStringLiteral("yyyy-MM-dd");
    return query("select 借出时间 from jieyue where 借出时间 >= ? and 借出时间 < ? ",
                 Json::array({first.toString(format).toStdString(), last.addDays(1).toString(format).toStdString()}));
}

LendBuckets lendBuckets(const Json &table, const QDate &first, const QDate &last) {
    LendBuckets buckets;
    if (!first.isValid() || !last.isValid() || last < first)
        return buckets;
    // Both end days count, so the same day twice is 1. A range of 60 days is still daily, one of
    // 61 is weekly.
    const qint64 days = first.daysTo(last) + 1;
    buckets.weekly = days > DailyChartMaxDays;
    // Index of the bucket a day falls in.
    const QDate firstMonday = first.addDays(1 - first.dayOfWeek());
    const auto bucketOf = [&](const QDate &day) -> std::size_t {
        return buckets.weekly ? std::size_t(firstMonday.daysTo(day) / 7) : std::size_t(first.daysTo(day));
    };
    // From one day to the next the bucket index rises by at most 1, so an index equal to the
    // number of starts marks the first day of a new bucket and none is passed over.
    for (QDate day = first; day <= last; day = day.addDays(1))
        if (bucketOf(day) == buckets.starts.size())
            buckets.starts.push_back(day);
    buckets.counts.assign(buckets.starts.size(), 0);
    if (!hasRows(table))
        return buckets;
    for (std::size_t r = 1; r < table.size(); ++r) {
        const Json &row = table[r];
        if (!row.is_array() || row.empty() || !row[0].is_string())
            continue;
        const std::string &text = row[0].get_ref<const std::string &>();
        const QDate day = QDate::fromString(QString::fromUtf8(text.data(), int(std::min<std::size_t>(text.size(), 10))),
                                            QStringLiteral("yyyy-MM-dd"));
        // The range test also protects the index: a day outside the range would have no bucket in
        // `counts`.
        if (day.isValid() && day >= first && day <= last)
            ++buckets.counts[bucketOf(day)];
    }
    return buckets;
}

QString bucketCaption(const LendBuckets &buckets, std::size_t index) {
    const QDate &day = buckets.starts.at(index);
    // Decided from the first and last bucket's starts and not from the single day, so the captions
    // of one chart all have the same form.
    const bool years = buckets.starts.front().year() != buckets.starts.back().year();
    QString caption = day.toString(years ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("MM-dd"));
    if (buckets.weekly)
        caption += QStringLiteral("起");
    return caption;
}

} // namespace desk
