#pragma once

#include "server/QueryRequest.h"

#include <QDate>
#include <QString>

#include <vector>

namespace desk {

// Ranges longer than this many days are counted per week, not per day.
constexpr int DailyChartMaxDays = 60;

// The /select2 request for the lend times of the days from `first` to `last`, both included:
// 借出时间 from the first day's start up to (not including) the day after `last`.
QueryRequest lendTimesQuery(const QDate &first, const QDate &last);

// Lends per day, or per week (weeks from Monday, the first one starting at `first`) when the
// range spans more than DailyChartMaxDays days. Every day or week of the range has its bucket,
// empty ones included. Lend times that are not dates of the range are not counted.
struct LendBuckets {
    bool weekly = false;
    std::vector<QDate> starts; // each bucket's first day
    std::vector<int> counts;
};
LendBuckets lendBuckets(const Json &table, const QDate &first, const QDate &last);

// A bucket's axis caption: "MM-dd" for a day, "MM-dd起" for a week (with the year when the range
// spans more than one).
QString bucketCaption(const LendBuckets &buckets, std::size_t index);

} // namespace desk
