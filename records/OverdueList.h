#pragma once

#include "server/QueryRequest.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace desk {

// One open lending record lent before the overdue cut-off, as the overdue list shows it.
struct OverdueRecord {
    QString department;   // 部门: the reader's class
    QString name;         // 姓名
    QString readerCode;   // 用户速查字段
    QString itemCode;     // 项目速查字段
    QString login;        // 用户名: tells readers apart where a record has no code
    QString identifier;   // 项目标识
    QString summary;      // 项目摘要
    QString lentAt;       // 借出时间
    int daysOverdue = -1; // days past the loan period; -1 when the lend time is not a date
    qint64 id = 0;        // the record's key: the last tie-breaker of the order
};

// What the server calls the fields the list shows by their table column names: its reader and item
// quick-lookup fields (userSCZD, itemSCZD of its configuration) and the item's identifier field.
// Empty ones are named in plain words.
struct OverdueLabels {
    QString readerCode;
    QString itemCode;
    QString identifier;
};

// The list's column captions, in the words a class teacher uses: the class, the name, the reader's
// code, the item's code beside its title, the identifier, the lend time and the days overdue.
QStringList overdueHeader(const OverdueLabels &labels = {});
// One row's cells in overdueHeader()'s order; overdueCell gives one of them.
QStringList overdueCells(const OverdueRecord &record);
QString overdueCell(const OverdueRecord &record, int column);

// The /select2 request for the open records lent before `cutOff` ("yyyy-MM-dd", the date the
// lending tab's overdue test sends): a read of jieyue only, the values behind placeholders.
QueryRequest overdueListQuery(const QString &cutOff);

// The reply's rows, found by the column names of the reply's header, sorted by class in school
// order (classOrderBefore), then name in pinyin order, then lend time (then id). Days overdue count from the cut-off
// day: a loan of the day before it is one day overdue. Throws std::runtime_error when a needed column is missing.
std::vector<OverdueRecord> overdueRecords(const Json &table, const QDate &cutOff);

// School order of classes: by grade (小学 一年级 to 六年级, then 初一 to 初三 or 七 to 九年级, then 高一
// to 高三), then by class number ("(2)班" before "(10)班"); names that are no such class (teachers'
// groups, offices) after every class, in pinyin order, and an empty name last.
bool classOrderBefore(const QString &a, const QString &b);
// The grade (1 to 12) and class number of a class name such as "高一(2)班", if it is one.
std::optional<std::pair<int, int>> schoolClass(const QString &department);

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
// Sizes are in points, so that the printer's resolution decides the size on paper: the body at
// PrintBodyPoints, headings larger. The table's header row is repeated on every page.
QString overdueHtml(const std::vector<OverdueRecord> &records, const QString &organisation, const QDate &date,
                    const OverdueLabels &labels = {});
constexpr double PrintBodyPoints = 10.5;

// How a class is named where a name may not be empty (sheet names, page headings).
QString classCaption(const QString &department);

} // namespace desk
