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

// The top of a ranking over the lends of the days from `first` to `last` (both included).
// Items are told apart by their quick-lookup value and captioned with it and their title; readers
// by the person (their quick-lookup value, else their user name, else their name) and captioned
// with their name and that code. The most lent first; equal counts in the order they first came.
struct TopEntry {
    QString caption;
    int count = 0;
};
QueryRequest topItemsQuery(const QDate &first, const QDate &last);
QueryRequest topReadersQuery(const QDate &first, const QDate &last);
std::vector<TopEntry> topItems(const Json &table, int limit = 10);
std::vector<TopEntry> topReaders(const Json &table, int limit = 10);

// An item's title: the first of its summary fields (the summary joins them with "◇").
QString itemTitle(const QString &summary);

// A count axis in whole numbers: its top (at least `largest`, at least 1) and the step between
// its ticks, 1, 2 or 5 times a power of ten, so that it has at most `maxTicks` steps.
struct CountScale {
    int top = 1;
    int step = 1;
};
CountScale countScale(int largest, int maxTicks = 8);

} // namespace desk
