#pragma once

#include "server/ServerConnection.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace desk {

// The searches of the returns desk. A kind is the name of the lending-record column it matches,
// which is also the word its messages show: "项目速查字段", "项目标识" and "项目摘要" find open
// records by item, "用户速查字段" and "姓名" narrow a pending item search by reader.
struct ReturnSearch {
    QString column;
    bool pattern = false; // LIKE pattern of the words rather than equality
    bool byReader = false;
};

// The search of a kind; throws std::invalid_argument for any other name, so no other text can
// become a column of a statement.
ReturnSearch returnSearch(const QString &kind);

// The value a search sends for the (already trimmed) input: the input itself, or its LIKE pattern.
QString returnSearchValue(const QString &kind, const QString &value);

// Open records (状态 "1") whose item matches the value, all columns, for /select2.
QueryRequest openRecordsQuery(const QString &kind, const QString &value);

// The pending item search narrowed by a reader: one more condition, the value appended last.
// The pending statement and parameters themselves are left as they are.
QueryRequest narrowedQuery(const QString &pendingText, const Json &pendingParams, const QString &kind,
                           const QString &value);

// One lending record by its id, all columns, for /select2.
QueryRequest recordByIdQuery(const Json &id);

// The four values of a return: "0", the operator, the return time, the record's id.
Json returnValues(const QString &operatorName, const QString &time, const Json &id);

// Closes the record only while it is still open, so a second press on a record that another desk
// or an earlier click has already closed changes nothing (the server answers "i" 0).
QueryRequest returnUpdate(const Json &values);
// Whether a return took effect: the record by its id, closed by this return's operator at this
// return's time (the four values of returnValues).
QueryRequest returnCheckQuery(const Json &values);

// An offline return's checks at upload: the item's record closed by `operatorName` at `time`, and
// the item's open records, oldest first; of the reader with `name` and `login`, or of any reader
// when both are empty (a return taken by the item's code alone).
QueryRequest closedByReturnQuery(const QString &itemCode, const QString &name, const QString &login,
                                 const QString &operatorName, const QString &time);
QueryRequest openRecordsOfItemQuery(const QString &itemCode, const QString &name, const QString &login);

// The parts of a record the desk reads back: id (as the server sent it) and the texts at
// positions 2 (项目速查字段), 3 (项目摘要) and 6 (姓名); null shows as empty text.
struct ReturnRecord {
    Json id;
    QString itemCode;
    QString summary;
    QString readerName;
};
ReturnRecord returnRecord(const Json &row);

// The record ids of the rows of a ResultTable, as texts, in row order.
QVariantList recordIds(const ResultTable &table);

// The log data of a return (time, 项目速查字段, 项目摘要, 姓名) and its line in the return log.
QStringList returnLogData(const QString &time, const ReturnRecord &record);
QString returnLogLine(const QStringList &logData);

// The texts of the returns desk.
QString emptyInputMessage(const QString &kind);
QString noOpenRecordMessage(const QString &kind, const QString &value);
QString openRecordsMessage(int count);
QString noReaderRecordMessage(const QString &kind, const QString &value);
QString readerRecordsMessage(int count);
QString noPendingSearchMessage();
QString returnedOneMessage();
QString returnedByReaderMessage();
QString returnedChosenMessage();

} // namespace desk
