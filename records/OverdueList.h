#pragma once

#include "server/QueryRequest.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace desk {

// One open lending record lent before the overdue cut-off, as the overdue list shows it.
struct OverdueRecord {
    QString department;   // 部门: the reader's class
    QString name;         // 姓名
    QString readerCode;   // 用户速查字段
    QString login;        // 用户名: tells readers apart where a record has no code
    QString identifier;   // 项目标识
    QString summary;      // 项目摘要
    QString lentAt;       // 借出时间
    int daysOverdue = -1; // days past the loan period; -1 when the lend time is not a date
    qint64 id = 0;        // the record's key: the last tie-breaker of the order
};

// The list's columns: the server's column names of jieyue, then the days overdue.
QStringList overdueHeader();
// One row's cells in overdueHeader()'s order; overdueCell gives one of them.
QStringList overdueCells(const OverdueRecord &record);
QString overdueCell(const OverdueRecord &record, int column);

// The /select2 request for the open records lent before `cutOff` ("yyyy-MM-dd", the date the
// lending tab's overdue test sends): a read of jieyue only, the values behind placeholders.
QueryRequest overdueListQuery(const QString &cutOff);

// The reply's rows, found by the column names of the reply's header, sorted by class, then name,
// then lend time (then id). Days overdue count from the cut-off day: a loan of the day before it
// is one day overdue. Throws std::runtime_error when a needed column is missing.
std::vector<OverdueRecord> overdueRecords(const Json &table, const QDate &cutOff);

// The classes of a sorted list, each once, in the list's order.
QStringList overdueClasses(const std::vector<OverdueRecord> &records);
// The records of one class; no `department` means every class.
std::vector<OverdueRecord> overdueOfClass(const std::vector<OverdueRecord> &records,
                                          const std::optional<QString> &department);

// Per class: how many readers (told apart as the lending desk does, readerIdentity) and items are
// overdue.
struct ClassCount {
    QString department;
    int readers = 0;
    int items = 0;
};
std::vector<ClassCount> overdueCounts(const std::vector<OverdueRecord> &records);

// The printed list as a rich text document: per class a heading with the organisation's name,
// the class and the date, the class's records and its counts; each class after the first starts a
// new page. Every text is escaped.
QString overdueHtml(const std::vector<OverdueRecord> &records, const QString &organisation, const QDate &date);

// How a class is named where a name may not be empty (sheet names, page headings).
QString classCaption(const QString &department);

} // namespace desk
