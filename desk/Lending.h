#pragma once

#include "server/QueryRequest.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace desk {

// The item columns the desk names: all of them come from the server's configuration.
struct ItemColumns {
    QString code;          // quick-lookup column (tbItemSCZD)
    QString identifier;    // identifier column (lbITEMBIAOSHI_3)
    QStringList summaries; // the checked summary boxes, in creation order
};

// Valid items whose search column equals the code, newest first. Reply rows: id, code,
// identifier, then the summary columns.
QueryRequest itemsByCodeQuery(const ItemColumns &columns, const QString &searchColumn, const QString &code);
// One item by id (a row button), valid or not.
QueryRequest itemByIdQuery(const ItemColumns &columns, const QString &id);

// Why a typed item code is refused ("项目不能为空。", "项目不能少于9个字符。"), or empty.
QString itemCodeProblem(const QString &code, bool atLeastNine);

// The summary: the values from the fourth on, each followed by "◇", joined, and every "◇" at
// either end stripped. Inner empty values leave a doubled "◇".
QString composeSummary(const QStringList &summaryValues);

// An item row of the item query, null cells counting as empty text.
struct ItemRow {
    QString id;
    QString code;
    QString identifier;
    QString summary;
};
ItemRow itemFromRow(const Json &row);

// The reader as the panel shows it after a lookup.
struct ReaderFields {
    QString quickLookupValue; // tbUserSCZDval
    QString login;            // tbReaderUser
    QString name;             // tbReaderName
    QString department;       // tbReaderDepart
};

// A LendingRecord: the twelve values of a jieyue row after its id, in column order.
enum LendingValue {
    LendIdentifier = 0,
    LendItemCode = 1,
    LendSummary = 2,
    LendReaderCode = 3,
    LendReaderLogin = 4,
    LendReaderName = 5,
    LendReaderDepartment = 6,
    LendState = 7,
    LendOperator = 8,
    LendTime = 9,
    ReturnOperator = 10,
    ReturnTime = 11,
    LendingValueCount = 12,
};

inline const QString NonLibraryItem = QStringLiteral("非库项目");

QStringList itemLend(const ItemRow &item, const ReaderFields &reader, const QString &operatorName,
                     const QDateTime &time);
QStringList nonLibraryLend(const QString &code, const QString &summary, const ReaderFields &reader,
                           const QString &operatorName, const QDateTime &time);

// Throws std::invalid_argument unless the record holds twelve values.
QueryRequest insertLendingQuery(const QStringList &record);
// "借出记录：[{借出时间}]{项目速查字段},{项目摘要},{姓名}"
QString lendLogLine(const QStringList &record);
// Whether a lend took effect: its open record by the values that tell one lend from another even
// with several desks on one server and one operator at two desks (the item's and the reader's
// quick-lookup values, the operator and the lend time to the second). Throws like insertLendingQuery.
QueryRequest lendCheckQuery(const QStringList &record);
QueryRequest newestRecordQuery();

// The checks of a non-library lend: the prompt for lbJiechuTishi and the box text, or nothing.
struct NonLibraryProblem {
    enum Field { None, Summary, Code } field = None;
    QString prompt;
    QString boxText;
};
NonLibraryProblem nonLibraryProblem(const QString &summary, const QString &code);

} // namespace desk
