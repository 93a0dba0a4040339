/*
 * Checks the filter of a records search and turns it into a parameterised select on jieyue.
 * recordQueryProblem gives the message for a bad date range or a missing value, while recordQuery
 * builds the request without repeating those checks and throws only for an unknown kind itself.
 * Callers therefore need to ask for the problem first.
 */
#include "records/RecordQuery.h"

#include "server/QueryText.h"
#include "server/ServerConnection.h"

#include <QDate>
#include <QStringList>
#include <QTime>

#include <stdexcept>

namespace desk {

namespace {

// Reads exactly `width` ASCII digits at `pos`.
bool readNumber(const QString &text, int &pos, int width, int &number) {
    // On failure pos stays where it was, but number may already hold part of the digits.
    if (pos + width > text.size())
        return false;
    number = 0;
    for (int i = 0; i < width; ++i) {
        const QChar c = text[pos + i];
        // Comparing with '0' and '9' rejects full-width and other Unicode digits, which
        // QChar::isDigit would accept.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        number = number * 10 + (c.unicode() - '0');
    }
    pos += width;
    return true;
}

} // namespace

bool is_valid_datetime(const QString &text, const QString &format) {
    // Fields the format leaves out keep these valid defaults, so a time-only format still passes
    // the date check at the end.
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int pos = 0;
    for (int f = 0; f < format.size(); ++f) {
        // A lone % at the end of the format is matched as a literal character.
        if (format[f] != QLatin1Char('%') || f + 1 == format.size()) {
            if (pos >= text.size() || text[pos] != format[f])
                return false;
            ++pos;
            continue;
        }
        bool ok = true;
        switch (format[++f].unicode()) {
        case 'Y':
            ok = readNumber(text, pos, 4, year);
            break;
        case 'm':
            ok = readNumber(text, pos, 2, month);
            break;
        case 'd':
            ok = readNumber(text, pos, 2, day);
            break;
        case 'H':
            ok = readNumber(text, pos, 2, hour);
            break;
        case 'M':
            ok = readNumber(text, pos, 2, minute);
            break;
        case 'S':
            ok = readNumber(text, pos, 2, second);
            break;
        case '%':
            ok = pos < text.size() && text[pos++] == QLatin1Char('%');
            break;
        default:
            return false; // a directive this check does not know
        }
        if (!ok)
            return false;
    }
    // Leftover text fails, and so does an impossible day: 2023-02-29 reads well digit by digit but
    // is refused here.
    return pos == text.size() && QDate::isValid(year, month, day) && QTime::isValid(hour, minute, second);
}

// The match is exact, and recordQuery relies on it because the kind goes into the SQL text as a
// column name.
bool isRecordKind(const QString &kind) {
    using namespace recordkind;
    // Qualified: desk:: has a ReaderCode of its own.
    for (const QString &known : {recordkind::ReaderCode, Name, Department, ItemCode, Identifier, Summary, NoField})
        if (kind == known)
            return true;
    return false;
}

QString recordValue(const QString &kind, const QString &input) {
    return kind == recordkind::Department ? input : input.trimmed();
}

std::optional<QString> recordQueryProblem(const RecordFilter &filter) {
    if (filter.limitDates &&
        !(is_valid_datetime(filter.start, RecordTimeFormat) && is_valid_datetime(filter.end, RecordTimeFormat)))
        return QStringLiteral("起始日期或截止日期无效。");
    // NoField needs no value. The test does not trim, so a value of spaces alone counts as filled.
    if (filter.kind != recordkind::NoField && filter.value.isEmpty()) {
        if (filter.kind == recordkind::ReaderCode)
            return QStringLiteral("读者速查字段 不能为空。");
        return QStringLiteral("[%1]不能为空。").arg(filter.kind);
    }
    return std::nullopt;
}

// Each ? must be added in step with its parameter, since they pair up by position. A fuzzy name,
// open loans and a date range give "where 姓名 like ? and 状态='1' and 借出时间>? and 借出时间<?" with the
// pattern, start and end as parameters.
QueryRequest recordQuery(const RecordFilter &filter) {
    if (!isRecordKind(filter.kind))
        throw std::invalid_argument("unknown record query kind: " + filter.kind.toStdString());

    QStringList conditions;
    Json params = Json::array();
    // The kind is one of the fixed column names checked above; the value only ever travels as a parameter.
    if (filter.kind == recordkind::Summary || (filter.kind == recordkind::Name && filter.fuzzyName)) {
        conditions << filter.kind + QStringLiteral(" like ?");
        params.push_back(likePattern(filter.value).toStdString());
    } else if (filter.kind != recordkind::NoField) {
        conditions << filter.kind + QStringLiteral("=?");
        params.push_back(filter.value.toStdString());
    }
    // ReturnState::All matches neither branch and adds no condition.
    if (filter.state == ReturnState::Open)
        conditions << QStringLiteral("状态='1'");
    else if (filter.state == ReturnState::Returned)
        conditions << QStringLiteral("状态='0'");
    if (filter.limitDates) {
        // Both bounds are exclusive: a loan made exactly at start or end is left out.
        conditions << QStringLiteral("借出时间>?") << QStringLiteral("借出时间<?");
        params.push_back(filter.start.toStdString());
        params.push_back(filter.end.toStdString());
    }

    QString sql = QStringLiteral("select * from jieyue");
    // NoField with all states and no dates leaves the list empty, so the where is dropped and the
    // whole table is selected.
    if (!conditions.isEmpty())
        sql += QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
    if (filter.newestFirst)
        sql += QStringLiteral(" order by id desc");
    return query(sql.toStdString(), std::move(params), {});
}

} // namespace desk
