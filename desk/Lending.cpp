/*
 * Builds the queries, record values and operator texts for looking up and lending items, without
 * sending or showing anything itself. A lookup reply row becomes an ItemRow, which is combined
 * with the reader's fields into a twelve-value record; that record then feeds the insert, the
 * check whether the lend was written, and the log line. Items outside the library skip the lookup
 * and join at the record stage. The parts agree by position alone, so the select list, the record
 * and the insert columns have to keep their order together.
 */
#include "desk/Lending.h"

#include "desk/ReaderLookup.h"
#include "server/QueryText.h"
#include "server/ServerConnection.h"

#include <stdexcept>
#include <string>

namespace desk {

namespace {

const QString Separator = QStringLiteral("◇");

std::string text(const QString &value) {
    return value.toStdString();
}

// id, the code, the identifier and the summary columns; names from the server's configuration.
std::string itemSelect(const ItemColumns &columns) {
    // itemFromRow() reads cells by position: 0 to 2 are these three fixed columns, and everything
    // from 3 on is a summary.
    QString list = QStringLiteral("id,") + columns.code.trimmed() + QLatin1Char(',') + columns.identifier.trimmed();
    for (const QString &summary : columns.summaries)
        list += QLatin1Char(',') + summary.trimmed();
    return "SELECT " + text(list) + " FROM item ";
}

} // namespace

// Column names can't be bound as parameters, so they are joined into the text, while the code
// travels as a bound value. With the newest id first, a caller that takes the first data row gets
// the latest matching item.
QueryRequest itemsByCodeQuery(const ItemColumns &columns, const QString &searchColumn, const QString &code) {
    return query(itemSelect(columns) + "where " + text(searchColumn.trimmed()) + "=? and 有效='1' order by id desc",
                 Json::array({text(code)}));
}

QueryRequest itemByIdQuery(const ItemColumns &columns, const QString &id) {
    return query(itemSelect(columns) + "where id=? ", Json::array({text(id)}));
}

QString itemCodeProblem(const QString &code, bool atLeastNine) {
    if (code.isEmpty())
        return QStringLiteral("项目不能为空。");
    // With the option on, \"12345678\" (8) is refused and \"123456789\" (9) passes; with it off, a
    // single character is enough.
    if (atLeastNine && code.size() < 9)
        return QStringLiteral("项目不能少于9个字符。");
    return QString();
}

// For the values \"\", \"A\", \"\", \"B\", \"\" the joined text is \"◇A◇◇B◇◇\", and stripping both
// ends leaves \"A◇◇B\". If all values are empty, the result is empty.
QString composeSummary(const QStringList &summaryValues) {
    QString joined;
    for (const QString &value : summaryValues)
        joined += value + Separator;
    while (joined.startsWith(Separator))
        joined.remove(0, Separator.size());
    while (joined.endsWith(Separator))
        joined.chop(Separator.size());
    return joined;
}

ItemRow itemFromRow(const Json &row) {
    ItemRow item;
    item.id = valueText(row.at(0));
    item.code = valueText(row.at(1));
    item.identifier = valueText(row.at(2));
    QStringList summaries;
    for (std::size_t i = 3; i < row.size(); ++i)
        summaries << valueText(row[i]);
    item.summary = composeSummary(summaries);
    return item;
}

namespace {

QStringList lend(const QString &identifier, const QString &code, const QString &summary, const ReaderFields &reader,
                 const QString &operatorName, const QDateTime &time) {
    // A new lend has state \"1\" and two empty return fields. The order is that of LendingValue,
    // by which the other functions index the record.
    return {identifier,   code,           summary,           reader.quickLookupValue,
            reader.login, reader.name,    reader.department, QStringLiteral("1"),
            operatorName, timeText(time), QString(),         QString()};
}

} // namespace

QStringList itemLend(const ItemRow &item, const ReaderFields &reader, const QString &operatorName,
                     const QDateTime &time) {
    return lend(item.identifier, item.code, item.summary, reader, operatorName, time);
}

QStringList nonLibraryLend(const QString &code, const QString &summary, const ReaderFields &reader,
                           const QString &operatorName, const QDateTime &time) {
    return lend(NonLibraryItem, code, summary, reader, operatorName, time);
}

QueryRequest insertLendingQuery(const QStringList &record) {
    // One value too few or too many would no longer match the twelve placeholders, so the record
    // is refused before any statement is built.
    if (record.size() != LendingValueCount)
        throw std::invalid_argument("a lending record holds twelve values, not " + std::to_string(record.size()));
    Json params = Json::array();
    for (const QString &value : record)
        params.push_back(text(value));
    return statement("insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,"
                     "借出时间,归还管理员,归还时间) values(?,?,?,?,?,?,?,?,?,?,?,?)",
                     params);
}

QueryRequest lendCheckQuery(const QStringList &record) {
    // Checked before the record is indexed below, where operator[] requires that the position
    // exists.
    if (record.size() != LendingValueCount)
        throw std::invalid_argument("a lending record holds twelve values, not " + std::to_string(record.size()));
    // Not by its state: a lend written and taken back before it was settled is still written.
    return query("select id from jieyue where 项目速查字段=? and 项目标识=? and 用户速查字段=? and 借出管理员=? and "
                 "借出时间=? order by id desc",
                 Json::array({text(record[LendItemCode]), text(record[LendIdentifier]), text(record[LendReaderCode]),
                              text(record[LendOperator]), text(record[LendTime])}));
}

QString lendLogLine(const QStringList &record) {
    // value() gives an empty text for a missing position, so unlike the queries this accepts a
    // short record.
    return QStringLiteral("借出记录：[") + record.value(LendTime) + QLatin1Char(']') + record.value(LendItemCode) +
           QLatin1Char(',') + record.value(LendSummary) + QLatin1Char(',') + record.value(LendReaderName);
}

QueryRequest newestRecordQuery() {
    return query("SELECT * FROM jieyue order by id desc limit 1", Json::array());
}

// The summary is checked first, so with both fields wrong only the summary is reported. The
// nine-character minimum always applies here, whereas itemCodeProblem() makes it optional; an
// empty code falls under the same message.
NonLibraryProblem nonLibraryProblem(const QString &summary, const QString &code) {
    if (summary.isEmpty())
        return {NonLibraryProblem::Summary, QStringLiteral("非库项目摘要不能为空。"),
                QStringLiteral("非库项目摘要不能为空。")};
    if (code.size() < 9)
        return {NonLibraryProblem::Code, QStringLiteral("非库项目速查字段不能少于9个字符。"),
                QStringLiteral("非库项目按速查字段，且不能少于9个字符。")};
    // The default field is None, which callers test for to go ahead with the lend.
    return {};
}

} // namespace desk
