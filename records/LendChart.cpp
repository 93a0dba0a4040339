#include "records/LendChart.h"

#include "server/ServerConnection.h"

namespace desk {

QueryRequest lendTimesQuery(const QDate &first, const QDate &last) {
    const QString format = QStringLiteral("yyyy-MM-dd");
    return query("select 借出时间 from jieyue where 借出时间 >= ? and 借出时间 < ? ",
                 Json::array({first.toString(format).toStdString(), last.addDays(1).toString(format).toStdString()}));
}

LendBuckets lendBuckets(const Json &table, const QDate &first, const QDate &last) {
    LendBuckets buckets;
    if (!first.isValid() || !last.isValid() || last < first)
        return buckets;
    const qint64 days = first.daysTo(last) + 1;
    buckets.weekly = days > DailyChartMaxDays;
    // Index of the bucket a day falls in.
    const QDate firstMonday = first.addDays(1 - first.dayOfWeek());
    const auto bucketOf = [&](const QDate &day) -> std::size_t {
        return buckets.weekly ? std::size_t(firstMonday.daysTo(day) / 7) : std::size_t(first.daysTo(day));
    };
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
        if (day.isValid() && day >= first && day <= last)
            ++buckets.counts[bucketOf(day)];
    }
    return buckets;
}

QString bucketCaption(const LendBuckets &buckets, std::size_t index) {
    const QDate &day = buckets.starts.at(index);
    const bool years = buckets.starts.front().year() != buckets.starts.back().year();
    QString caption = day.toString(years ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("MM-dd"));
    if (buckets.weekly)
        caption += QStringLiteral("起");
    return caption;
}

} // namespace desk
