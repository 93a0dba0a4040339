/*
 * Builds the requests that find readers and their loans, and turns the replies into values and
 * verdicts; the caller sends the requests. A lookup starts with typedReaderQuery or
 * readerByIdQuery, replyRows sorts the reply, and readerFromReply unpacks a single match. That
 * reader's key goes into openLoansQuery, and the resulting count into judgeReader, which either
 * settles the verdict or calls for overdueQuery, read through countAboveZero. Table replies carry
 * the column names in row 0, so data starts at row 1.
 */
#include "desk/ReaderLookup.h"

#include "app/CellText.h"
#include "server/QueryText.h"
#include "server/ServerConnection.h"

#include <stdexcept>

namespace desk {

// The configured quick-lookup column has to be one of these names, since readerFromReply searches
// the reply's header for it and throws otherwise.
const char *const ReaderQueryHead = "SELECT id,姓名,编号,部门,用户名,性别,类别,查阅次数,有效,图片,序号 FROM users";

namespace {

std::string text(const QString &value) {
    return value.toStdString();
}

const QString Student = QStringLiteral("学生");

} // namespace

QString verdict::limitReached(int limit) {
    return QStringLiteral("限借") + QString::number(limit) + QStringLiteral("次");
}

QString verdictStyle(const QString &verdict) {
    // The parameter does not hide the namespace of the same name here, because lookup before ::
    // ignores variables.
    return verdict == verdict::MayBorrow ? QStringLiteral("color: green; ") : QStringLiteral("color: red; ");
}

ReaderQuery typedReaderQuery(ReaderSearch search, const QString &typed, const QString &codeColumn) {
    const QString value = typed.trimmed();
    ReaderQuery result;
    if (search == ReaderSearch::Name) {
        // Tested after trimming, so input of spaces alone also ends here with a verdict and no
        // usable request.
        if (value.isEmpty()) {
            result.emptyVerdict = verdict::NameEmpty;
            return result;
        }
        result.request = query(std::string(ReaderQueryHead) + " where 姓名 like ? and 有效=? ",
                               Json::array({text(likePattern(value)), "1"}), {ReaderPhoto});
        return result;
    }
    if (value.isEmpty()) {
        result.emptyVerdict = verdict::CodeEmpty;
        return result;
    }
    // The column name comes from the server's own configuration; the typed value is a parameter.
    result.request = query(std::string(ReaderQueryHead) + " where " + text(codeColumn.trimmed()) + "=? and 有效=? ",
                           Json::array({text(value), "1"}), {ReaderPhoto});
    return result;
}

QueryRequest readerByIdQuery(const QString &id) {
    return query(std::string(ReaderQueryHead) + " where id=? ", Json::array({text(id)}), {ReaderPhoto});
}

ReplyRows replyRows(const Json &table) {
    // A size of 1 is the header alone; null and other non-arrays also count as no rows.
    if (!table.is_array() || table.size() < 2)
        return ReplyRows::None;
    return table.size() == 2 ? ReplyRows::One : ReplyRows::Several;
}

QString valueText(const Json &value) {
    if (value.is_null())
        return QString();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return cellText(value);
}

QString readersToChoose(const Json &table, int shown) {
    QStringList readers;
    // An empty array gives -1, which skips both the loop and the tail below.
    const int rows = table.is_array() ? int(table.size()) - 1 : 0;
    for (int r = 1; r <= rows && r <= shown; ++r) {
        const Json &row = table[std::size_t(r)];
        const auto at = [&row](std::size_t c) {
            // A short or malformed row yields empty text instead of an exception, so the prompt
            // still lists the others.
            return row.is_array() && c < row.size() ? valueText(row[c]) : QString();
        };
        readers << QStringList{at(ReaderName), at(ReaderCode), at(ReaderDepartment)}.join(QLatin1Char(' ')).trimmed();
    }
    QString text = readers.join(QStringLiteral("；"));
    // The number is the total found, not the remainder: 8 rows with 6 shown end in "；等8名".
    if (rows > shown)
        text += QStringLiteral("；等%1名").arg(rows);
    return text;
}

ReaderRow readerFromReply(const Json &table, const QString &codeColumn) {
    const Json &header = table.at(0);
    const Json &row = table.at(1);
    const std::string column = text(codeColumn.trimmed());
    std::size_t position = 0;
    // The match is exact, and the index found here later picks quickLookupValue from the data row.
    while (position < header.size() && !(header[position].is_string() && header[position] == column))
        ++position;
    if (position == header.size())
        throw std::runtime_error("the reader quick-lookup column " + column + " is not in the reader query");

    ReaderRow reader;
    reader.id = valueText(row.at(ReaderId));
    reader.name = valueText(row.at(ReaderName));
    reader.code = valueText(row.at(ReaderCode));
    reader.department = valueText(row.at(ReaderDepartment));
    reader.login = valueText(row.at(ReaderLogin));
    reader.sex = valueText(row.at(ReaderSex));
    reader.category = valueText(row.at(ReaderCategory));
    reader.valid = valueText(row.at(ReaderValid));
    reader.photo = valueText(row.at(ReaderPhoto));
    reader.quickLookupValue = valueText(row.at(position));
    return reader;
}

// A record written by the desk carries the reader's quick-lookup value and login name; an empty or
// null value is no value, so a reader without a code is not matched to every record without one.
// The first part only narrows the rows to those the rule can match, in a form a server can answer
// from an index on 用户速查字段 instead of reading every record.
const char *const RecordsOfReader =
    "((用户速查字段 in (?,'') or 用户速查字段 is null) and (用户速查字段<>'' and 用户速查字段=? or "
    "coalesce(用户速查字段,'')='' and (用户名<>'' and 用户名=? or coalesce(用户名,'')='' and 姓名=?)))";

Json readerKeyParams(const ReaderKey &reader) {
    // One value per placeholder of RecordsOfReader, in its order; the code appears twice because
    // the narrowing part and the rule each take it.
    return Json::array({text(reader.code), text(reader.code), text(reader.login), text(reader.name)});
}

// The record's first non-empty field decides alone. A record with code "A1" never matches a reader
// without a code, even if login and name agree. Keep this in step with RecordsOfReader.
bool recordOfReader(const ReaderKey &record, const ReaderKey &reader) {
    if (!record.code.isEmpty())
        return record.code == reader.code;
    if (!record.login.isEmpty())
        return record.login == reader.login;
    return record.name == reader.name;
}

QString readerIdentity(const ReaderKey &record) {
    if (!record.code.isEmpty())
        return QStringLiteral("c:") + record.code;
    if (!record.login.isEmpty())
        return QStringLiteral("l:") + record.login;
    return QStringLiteral("n:") + record.name;
}

QueryRequest openLoansQuery(const ReaderKey &reader) {
    Json params = Json::array({"1"});
    for (const Json &value : readerKeyParams(reader))
        params.push_back(value);
    return query(std::string("select id from jieyue where 状态=? and ") + RecordsOfReader, params);
}

int openLoanCount(const Json &table) {
    // A reply that is no table also gives 0, so callers must reject such replies first, as
    // lookUpReader does with requireTable.
    return table.is_array() && table.size() > 1 ? static_cast<int>(table.size()) - 1 : 0;
}

QString overdueCutoff(const QDate &today, int loanDays) {
    // With 30 days and today 03-31 the cutoff is 03-01. Zero-padded fields make text order equal
    // date order.
    return today.addDays(-loanDays).toString(QStringLiteral("yyyy-MM-dd"));
}

QueryRequest overdueQuery(bool student, const ReaderKey &reader, const QString &cutoff) {
    const std::string sql =
        std::string(student ? "select * from jieyue where 状态=? and " : "select 姓名 from jieyue where 状态=? and ") +
        RecordsOfReader + " and 借出时间 < ?";
    Json params = Json::array({"1"});
    for (const Json &value : readerKeyParams(reader))
        params.push_back(value);
    // The cutoff is bound last because its placeholder follows the reader condition.
    params.push_back(text(cutoff));
    return statement(sql, params);
}

bool countAboveZero(const Json &countReply) {
    // The key is checked before it is read, as indexing a const object by a missing key is
    // undefined. clearCount relies on the runtime_error type to tell an unclear reply from a zero.
    if (!countReply.is_object() || !countReply.contains("i") || !countReply["i"].is_number())
        throw std::runtime_error("not a count reply: " + countReply.dump());
    return countReply["i"].get<double>() > 0;
}

Eligibility judgeReader(const QString &category, int openLoans, int studentLimit, bool loanDaysChecked) {
    Eligibility result;
    if (category == Student) {
        result.student = true;
        // With a limit of 5, 4 open loans leave 1 and lead to the overdue test; 5 leave 0 and give
        // "限借5次". Loans above the limit show a negative remainder.
        const int remaining = studentLimit - openLoans;
        result.limitText = QString::number(studentLimit);
        result.remainingText = QString::number(remaining);
        if (remaining < 1)
            result.verdict = verdict::limitReached(studentLimit);
        else
            result.overdueTest = true;
        return result;
    }
    result.limitText = result.remainingText = QStringLiteral("不限");
    // Without open loans nothing can be overdue, so the test is skipped. Either overdueTest or
    // verdict is set, never both.
    if (openLoans > 0 && loanDaysChecked)
        result.overdueTest = true;
    else
        result.verdict = verdict::MayBorrow;
    return result;
}

QString verdictAfterOverdueTest(bool overdue) {
    return overdue ? verdict::Overdue : verdict::MayBorrow;
}

} // namespace desk
