#pragma once

#include "server/QueryRequest.h"

#include <QDate>
#include <QString>

#include <optional>

namespace desk {

// The reader query's select list; reply rows hold these columns at these positions.
extern const char *const ReaderQueryHead;
enum ReaderColumn {
    ReaderId = 0,
    ReaderName = 1,
    ReaderCode = 2,
    ReaderDepartment = 3,
    ReaderLogin = 4,
    ReaderSex = 5,
    ReaderCategory = 6,
    ReaderViews = 7,
    ReaderValid = 8,
    ReaderPhoto = 9,
    ReaderSequence = 10,
};

// The verdicts in tbReaderKejie.
namespace verdict {
inline const QString Ask = QStringLiteral("查询读者");
inline const QString NameEmpty = QStringLiteral("姓名为空");
inline const QString CodeEmpty = QStringLiteral("字段为空");
inline const QString NoReader = QStringLiteral("无读者");
inline const QString ChooseReader = QStringLiteral("请选择读者");
inline const QString Overdue = QStringLiteral("超期未还");
inline const QString MayBorrow = QStringLiteral("可借");
QString limitReached(int limit); // "限借{n}次"
} // namespace verdict

// Only "可借" is green.
QString verdictStyle(const QString &verdict);

enum class ReaderSearch { QuickLookup, Name };

// A typed lookup: either a verdict for an empty input (no request then) or the query.
struct ReaderQuery {
    QString emptyVerdict;
    QueryRequest request;
};

// `typed` is trimmed here; `codeColumn` is the server-given quick-lookup column (tbUserSCZD).
// Only valid readers are found by typing.
ReaderQuery typedReaderQuery(ReaderSearch search, const QString &typed, const QString &codeColumn);
// Grid choice and fingerprint: by id, valid or not.
QueryRequest readerByIdQuery(const QString &id);

enum class ReplyRows { None, One, Several };
ReplyRows replyRows(const Json &table);

// The text of a reply value: null counts as empty, texts as they are, numbers in decimal.
QString valueText(const Json &value);

struct ReaderRow {
    QString id, name, code, department, login, sex, category, valid, photo;
    QString quickLookupValue; // the value in the configured quick-lookup column
};

// The readers a name search found, each with code and class, for the prompt beside the list:
// "王明 S2023002 高一(2)班；王明 S2023029 高二(2)班" (the verdict says "请选择读者"). The list is narrow; two readers
// of one name must be told apart without scrolling it. Rows hold the reader query's columns (or at least id, 姓名,
// 编号, 部门 at their positions); the first `shown` readers are named, the rest counted.
QString readersToChoose(const Json &table, int shown = 6);

// The one reader of a reply. Throws std::runtime_error when the configured quick-lookup column is
// not among the reply's columns (the lookup then ends with the panel reset).
ReaderRow readerFromReply(const Json &table, const QString &codeColumn);

// What names a reader in a lending record: the quick-lookup value the desk writes, the login name
// and the name. Records are matched to a reader by the quick-lookup value; a record without one by
// its login name; only a record with neither (written by another program) by the name. So two
// readers of one name keep their loans, limits and overdue states apart.
struct ReaderKey {
    QString code, login, name;
    bool operator==(const ReaderKey &other) const {
        return code == other.code && login == other.login && name == other.name;
    }
};
// The condition on jieyue that finds one reader's records, and its parameters in order.
extern const char *const RecordsOfReader;
Json readerKeyParams(const ReaderKey &reader);
// Whether a record naming (code, login, name) is one of the reader's, as RecordsOfReader decides.
bool recordOfReader(const ReaderKey &record, const ReaderKey &reader);
// The key that tells readers apart in counts and lists: the code, else the login name, else the
// name, each tagged so that a login equal to somebody's code stays another key.
QString readerIdentity(const ReaderKey &record);

// The reader's open loans.
QueryRequest openLoansQuery(const ReaderKey &reader);
int openLoanCount(const Json &table);

// The last day on which a lend is not yet overdue, "yyyy-MM-dd". The server compares it as text
// with "yyyy-MM-dd HH:mm:ss", so lends made on that day itself do not count as overdue.
QString overdueCutoff(const QDate &today, int loanDays);
// Students and other readers are tested with their own statement forms; both go to /selectisexit2.
QueryRequest overdueQuery(bool student, const ReaderKey &reader, const QString &cutoff);
bool countAboveZero(const Json &countReply);

// What the panel shows about the limits, and the verdict when it does not hang on the overdue test.
struct Eligibility {
    bool student = false;
    QString limitText;     // tbReaderXJShu
    QString remainingText; // tbReaderKJShu
    bool overdueTest = false;
    QString verdict; // set when no overdue test is needed
};

// `loanDaysChecked` is cbXTianshu; a student lookup checks it (the caller does).
Eligibility judgeReader(const QString &category, int openLoans, int studentLimit, bool loanDaysChecked);
QString verdictAfterOverdueTest(bool overdue);

} // namespace desk
