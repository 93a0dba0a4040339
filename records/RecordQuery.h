#pragma once

#include "server/QueryRequest.h"

#include <QString>

#include <optional>

namespace desk {

// True when `text` reads completely as a date and time in `format` and names a real calendar day.
// The format knows %Y (four digits), %m, %d, %H, %M, %S (two digits each), %% and literal
// characters. Fields must be zero-filled to full width: the server compares times as text, so
// "2024-3-5 8:00:00" would sort wrongly against the stored "2024-03-05 08:00:00".
bool is_valid_datetime(const QString &text, const QString &format);

// The format of the records' lending times and of the two range fields.
inline const QString RecordTimeFormat = QStringLiteral("%Y-%m-%d %H:%M:%S");

// The selection kinds; each is also the name of the jieyue column it filters.
namespace recordkind {
inline const QString ReaderCode = QStringLiteral("用户速查字段");
inline const QString Name = QStringLiteral("姓名");
inline const QString Department = QStringLiteral("部门");
inline const QString ItemCode = QStringLiteral("项目速查字段");
inline const QString Identifier = QStringLiteral("项目标识");
inline const QString Summary = QStringLiteral("项目摘要");
inline const QString NoField = QStringLiteral("无字段");
} // namespace recordkind

bool isRecordKind(const QString &kind);

// The value a kind reads from its input: trimmed, except the department, which is taken as chosen.
QString recordValue(const QString &kind, const QString &input);

enum class ReturnState { All, Open, Returned };

// Everything a record query reads from the records tab.
struct RecordFilter {
    QString kind;
    QString value;         // as recordValue() gives it
    bool fuzzyName = true; // 模糊 (LIKE) or 精确 (equal) for the kind "姓名"
    ReturnState state = ReturnState::All;
    bool limitDates = false; // false while "全部(不限日期)" is ticked
    QString start;           // trimmed range texts
    QString end;
    bool newestFirst = false; // 降序
};

// The message that stops a query before anything is sent: the date range first, then the value.
std::optional<QString> recordQueryProblem(const RecordFilter &filter);

// The /select2 request: all columns of jieyue; the field condition, the return state and the
// range joined by AND; the value (or pattern), then start and end as parameters in that order.
// Throws std::invalid_argument for a kind that is not one of the seven.
QueryRequest recordQuery(const RecordFilter &filter);

} // namespace desk
