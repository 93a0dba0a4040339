// The pure pieces of the lending desk: statements, reply decoding, the verdict rules, summaries and
// the lending record.
#include "desk/Lending.h"
#include "desk/ReaderLookup.h"
#include "server/ServerConnection.h"

#include <QtTest>

using desk::Json;

// Qt 5 needs this declaration before a test data column can hold the enum: addColumn does not
// compile for a type without it. The macro has to stand outside the namespace of the type.
Q_DECLARE_METATYPE(desk::ReaderSearch)

namespace {

// The compact dump makes one comparison cover the values, their order and their types: ["30"] and
// [30] differ, and a request without parameters must read [] exactly, not null.
QString paramsText(const desk::QueryRequest &request) {
    return QString::fromStdString(request.selParams.dump());
}
// The statement is held as UTF-8 bytes and decoded here, so that Chinese column names compare as
// text.
QString sqlText(const desk::QueryRequest &request) {
    return QString::fromStdString(request.selStr);
}

// The column order matters beyond this text: counted from 0, 图片 stands at 9, the number the reader
// queries must carry in colNumFile. A column added before it moves that number. The conditions
// appended in the tests bring their own blanks, since the comparison is exact to the character.
const QString ReaderHead =
    QStringLiteral("SELECT id,姓名,编号,部门,用户名,性别,类别,查阅次数,有效,图片,序号 FROM users");

} // namespace

// Each test hands literal values or literal server replies to the desk functions and compares what
// comes back; no server, file or window takes part. A slot with a partner ending in _data runs
// once for each row of that partner, the others run once. Expected statements are written out in
// full where the exact text counts, and by their beginning or end where the conditions between are
// tested elsewhere by their effect.
class LendingCoreTest : public QObject {
    Q_OBJECT

private slots:
    void typedReaderQuery_data() {
        QTest::addColumn<desk::ReaderSearch>("search");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("emptyVerdict");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("params");
        const auto code = desk::ReaderSearch::QuickLookup;
        const auto name = desk::ReaderSearch::Name;
        // Blanks and the tab around the code are dropped before it is bound. The second parameter
        // belongs to 有效=?.
        QTest::newRow("code with blanks") << code << "  S2023004 \t"
                                          << "" << ReaderHead + " where 编号=? and 有效=? "
                                          << R"(["S2023004","1"])";
        // Nothing is left after trimming, so the verdict is filled and the request stays empty: no
        // statement and no parameters.
        QTest::newRow("code of blanks") << code << "   "
                                        << "字段为空"
                                        << ""
                                        << "[]";
        // The quotes show up in the parameter alone. The statement is the same as for a plain
        // code, so typed text can never change its conditions.
        QTest::newRow("code with quotes stays a value") << code << "x' or '1'='1"
                                                        << "" << ReaderHead + " where 编号=? and 有效=? "
                                                        << "[\"x' or '1'='1\",\"1\"]";
        // The name is cut into words and each gap becomes one %: 王 and 明 give %王%明%, although two
        // blanks stood between them. The pattern therefore also finds names with other characters
        // between the words.
        QTest::newRow("two words") << name << " 王  明 "
                                   << "" << ReaderHead + " where 姓名 like ? and 有效=? "
                                   << R"(["%王%明%","1"])";
        // A Chinese input method types U+3000; a pasted name may hold no-break spaces or a tab.
        QTest::newRow("words apart by any blank") << name << "\u3000王\u3000明\u00a0小\t红\u3000"
                                                  << "" << ReaderHead + " where 姓名 like ? and 有效=? "
                                                  << R"(["%王%明%小%红%","1"])";
        QTest::newRow("name of blanks") << name << " "
                                        << "姓名为空"
                                        << ""
                                        << "[]";
    }
    // The column name is passed with blanks around it while the expected statement has 编号=?
    // without them, so each code row also checks that the name is trimmed.
    void typedReaderQuery() {
        QFETCH(desk::ReaderSearch, search);
        QFETCH(QString, typed);
        QFETCH(QString, emptyVerdict);
        QFETCH(QString, sql);
        QFETCH(QString, params);
        const desk::ReaderQuery query = desk::typedReaderQuery(search, typed, QStringLiteral(" 编号 "));
        QCOMPARE(query.emptyVerdict, emptyVerdict);
        QCOMPARE(sqlText(query.request), sql);
        QCOMPARE(paramsText(query.request), params);
        // Only a real query has to name the photo column. The check reads the JSON that toJson()
        // gives, not just the field in memory.
        if (emptyVerdict.isEmpty())
            QCOMPARE(QString::fromStdString(query.request.toJson().dump()).contains("\"colNumFile\":[9]"), true);
    }

    // Unlike the typed searches, this one must find a reader whatever 有效 holds, so the id is the
    // only condition and the only parameter. The id is bound as text.
    void readerByIdHasNoValidityCondition() {
        const desk::QueryRequest request = desk::readerByIdQuery(QStringLiteral("30"));
        QCOMPARE(sqlText(request), ReaderHead + " where id=? ");
        QCOMPARE(paramsText(request), QStringLiteral(R"(["30"])"));
        // colNumFile is optional, so its presence is tested before its content is read.
        QVERIFY(request.colNumFile && *request.colNumFile == std::vector<int>{9});
    }

    // The first row of a reply holds the column names, so one row means no reader and two rows
    // mean one. A null reply counts as no reader too, not as an error.
    void replyRows() {
        QCOMPARE(desk::replyRows(Json()), desk::ReplyRows::None);
        QCOMPARE(desk::replyRows(Json::parse(R"([["id"]])")), desk::ReplyRows::None);
        QCOMPARE(desk::replyRows(Json::parse(R"([["id"],[1]])")), desk::ReplyRows::One);
        QCOMPARE(desk::replyRows(Json::parse(R"([["id"],[1],[2]])")), desk::ReplyRows::Several);
    }

    void readerFromReply() {
        const Json reply =
            Json::parse(R"([["id","姓名","编号","部门","用户名","性别","类别","查阅次数","有效","图片","序号"],
            [7,"王明",null,"高一(2)班","s2023002","男","学生",12,"1",null,7]])");
        // The quick-lookup column is found by its name in the header row, after the trailing blank
        // is trimmed: 用户名 stands at 4, which gives s2023002 even though 编号 is null in this row.
        const desk::ReaderRow reader = desk::readerFromReply(reply, QStringLiteral("用户名 "));
        QCOMPARE(reader.id, QStringLiteral("7"));
        QCOMPARE(reader.name, QStringLiteral("王明"));
        // Null columns come back as empty text instead of raising an error. QCOMPARE treats a null
        // and an empty QString as equal, so either would pass here.
        QCOMPARE(reader.code, QString());
        QCOMPARE(reader.photo, QString());
        QCOMPARE(reader.quickLookupValue, QStringLiteral("s2023002"));
        // A quick-lookup column the reader query does not select ends the lookup.
        QVERIFY_EXCEPTION_THROWN(desk::readerFromReply(reply, QStringLiteral("学号")), std::runtime_error);
    }

    void openLoans() {
        const desk::QueryRequest request = desk::openLoansQuery({"S2023001", "s2023001", "李娜"});
        QVERIFY(sqlText(request).startsWith(QStringLiteral("select id from jieyue where 状态=? and (")));
        // The order follows the question marks: the state, the code twice, the login, the name.
        // The code is bound twice because the condition uses it in two places, so a change to the
        // condition must keep this list in step.
        QCOMPARE(paramsText(request), QStringLiteral(R"(["1","S2023001","S2023001","s2023001","李娜"])"));
        QCOMPARE(desk::openLoanCount(Json()), 0);
        QCOMPARE(desk::openLoanCount(Json::parse(R"([["id"]])")), 0);
        // The header row is not a loan: four rows less one give 3.
        QCOMPARE(desk::openLoanCount(Json::parse(R"([["id"],[4],[9],[12]])")), 3);
    }

    // The rows cross the borders where plain arithmetic on the day number would fail. Seven days
    // before 2024-03-07 is 02-29 because 2024 is a leap year, and seven before 2024-01-03 falls in
    // the year before.
    void overdueCutoff_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("cutoff");
        QTest::newRow("same month") << QDate(2024, 3, 20) << 7 << "2024-03-13";
        QTest::newRow("over new year") << QDate(2024, 1, 3) << 7 << "2023-12-27";
        QTest::newRow("leap day") << QDate(2024, 3, 7) << 7 << "2024-02-29";
        QTest::newRow("no days") << QDate(2024, 5, 1) << 0 << "2024-05-01";
    }
    // The cutoff is a date without a time. Compared as text, a loan of 2024-03-13 08:00:00 sorts
    // after 2024-03-13, so with < a loan made on the cutoff day itself is not yet overdue.
    void overdueCutoff() {
        QFETCH(QDate, today);
        QFETCH(int, days);
        QFETCH(QString, cutoff);
        QCOMPARE(desk::overdueCutoff(today, days), cutoff);
    }

    // The flag for students chooses between two selected lists, * and 姓名. In both forms the cutoff
    // is the last condition, so it must also be the last parameter.
    void overdueStatementForms() {
        // Which records each matches is shown against the reference server (lending_namesakes).
        const desk::QueryRequest student = desk::overdueQuery(true, {"S2023003", "s2023003", "张伟"}, "2024-03-13");
        QVERIFY(sqlText(student).startsWith(QStringLiteral("select * from jieyue where 状态=? and (")));
        QVERIFY(sqlText(student).endsWith(QStringLiteral(" and 借出时间 < ?")));
        QCOMPARE(paramsText(student), QStringLiteral(R"(["1","S2023003","S2023003","s2023003","张伟","2024-03-13"])"));
        // The field is absent here, which is not the same as the present but empty list that the
        // item queries carry.
        QVERIFY(!student.colNumFile);
        const desk::QueryRequest other = desk::overdueQuery(false, {"T1001", "t1001", "张秀英"}, "2024-03-13");
        QVERIFY(sqlText(other).startsWith(QStringLiteral("select 姓名 from jieyue where 状态=? and (")));
        QVERIFY(!other.colNumFile);
    }

    // The answer must be an object with a number under i. Any other shape raises an error, because
    // reading it as 0 would turn a failed question into a reader without overdue loans.
    void countReply() {
        QVERIFY(desk::countAboveZero(Json::parse(R"({"i":2})")));
        QVERIFY(!desk::countAboveZero(Json::parse(R"({"i":0})")));
        QVERIFY_EXCEPTION_THROWN(desk::countAboveZero(Json()), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(desk::countAboveZero(Json::parse(R"({"s":"1"})")), std::runtime_error);
        // Only a number counts: a text or a truth value is no count, and a count too large for an
        // integer is still above 0 (reading it as one was undefined behaviour).
        QVERIFY_EXCEPTION_THROWN(desk::countAboveZero(Json::parse(R"({"i":"1"})")), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(desk::countAboveZero(Json::parse(R"({"i":true})")), std::runtime_error);
        // An array around the right object is refused as well; it is not unwrapped.
        QVERIFY_EXCEPTION_THROWN(desk::countAboveZero(Json::parse(R"([{"i":1}])")), std::runtime_error);
        QVERIFY(desk::countAboveZero(Json::parse(R"({"i":1e300})")));
        // This is 2^64 - 1. Forced into a signed 64-bit integer it would turn into -1 and look
        // like no loans.
        QVERIFY(desk::countAboveZero(Json::parse(R"({"i":18446744073709551615})")));
        // The smallest signed 64-bit value: a negative count is accepted as a number but is not
        // above 0.
        QVERIFY(!desk::countAboveZero(Json::parse(R"({"i":-9223372036854775808})")));
    }

    // An empty verdict goes with overdueTest true: the decision is left to the overdue question. A
    // filled verdict is final and no question follows.
    void judgeReader_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("open");
        QTest::addColumn<bool>("loanDays");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<bool>("overdueTest");
        QTest::addColumn<QString>("verdict");
        // The limit decides before anything else: 3 allowed less 3 open leaves 0, and no overdue
        // test is asked for although loan days are checked.
        QTest::newRow("student at the limit") << "学生" << 3 << true << "3"
                                              << "0" << false << "限借3次";
        // What remains is not cut off at zero: 3 - 5 is shown as -2.
        QTest::newRow("student over the limit") << "学生" << 5 << false << "3"
                                                << "-2" << false << "限借3次";
        // A student below the limit goes on to the overdue test even with no open loan and with
        // loan days unchecked.
        QTest::newRow("student without loans") << "学生" << 0 << false << "3"
                                               << "3" << true << "";
        // Others than students have no limit. For them the overdue test needs both an open loan
        // and checked loan days; the next two rows each take one of these away and get 可借 at once.
        QTest::newRow("teacher with loans") << "教师" << 2 << true << "不限"
                                            << "不限" << true << "";
        QTest::newRow("teacher, days unchecked") << "教师" << 2 << false << "不限"
                                                 << "不限" << false << "可借";
        QTest::newRow("teacher without loans") << "教师" << 0 << true << "不限"
                                               << "不限" << false << "可借";
        // A reader without a category is judged like a teacher, not like a student.
        QTest::newRow("empty category") << "" << 1 << true << "不限"
                                        << "不限" << true << "";
    }
    void judgeReader() {
        QFETCH(QString, category);
        QFETCH(int, open);
        QFETCH(bool, loanDays);
        QFETCH(QString, limit);
        QFETCH(QString, remaining);
        QFETCH(bool, overdueTest);
        QFETCH(QString, verdict);
        // The limit is fixed at 3 for all rows, which is where the 3 in 限借3次 comes from.
        const desk::Eligibility judged = desk::judgeReader(category, open, 3, loanDays);
        QCOMPARE(judged.student, category == QStringLiteral("学生"));
        QCOMPARE(judged.limitText, limit);
        QCOMPARE(judged.remainingText, remaining);
        QCOMPARE(judged.overdueTest, overdueTest);
        QCOMPARE(judged.verdict, verdict);
    }

    // The style text is compared whole, including the blank after the semicolon. Prompts such as
    // 查询读者 are red like the refusals, and a verdict with another number, 限借1次, is red too.
    void verdictColours() {
        QCOMPARE(desk::verdictStyle(QStringLiteral("可借")), QStringLiteral("color: green; "));
        for (const char *red : {"查询读者", "姓名为空", "字段为空", "无读者", "请选择读者", "限借1次", "超期未还"})
            QCOMPARE(desk::verdictStyle(QString::fromUtf8(red)), QStringLiteral("color: red; "));
    }

    // An empty value between two others keeps its place, so A, empty, B gives two separators in a
    // row. Empty values at the beginning or the end leave none behind.
    void composeSummary_data() {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("summary");
        QTest::newRow("A, empty, B") << QStringList{"A", "", "B"} << "A◇◇B";
        QTest::newRow("empty, A") << QStringList{"", "A"} << "A";
        QTest::newRow("A, empty") << QStringList{"A", ""} << "A";
        QTest::newRow("demo fields") << QStringList{"数码相机", "器材", "DC-200"} << "数码相机◇器材◇DC-200";
        QTest::newRow("no summary field") << QStringList{} << "";
        QTest::newRow("all empty") << QStringList{"", ""} << "";
    }
    void composeSummary() {
        QFETCH(QStringList, values);
        QFETCH(QString, summary);
        QCOMPARE(desk::composeSummary(values), summary);
    }

    void itemQueries() {
        const desk::ItemColumns columns{
            QStringLiteral("条码"), QStringLiteral("资产编号"), {QStringLiteral("名称"), QStringLiteral("型号")}};
        const desk::QueryRequest byCode = desk::itemsByCodeQuery(columns, QStringLiteral(" 条码 "), "2024000150");
        // The order id, code, identifier, summary fields is what itemFromRow relies on, since it
        // reads by position. The newest item comes first, and 有效 is written into the text, so the
        // code is the only parameter.
        QCOMPARE(
            sqlText(byCode),
            QStringLiteral("SELECT id,条码,资产编号,名称,型号 FROM item where 条码=? and 有效='1' order by id desc"));
        QCOMPARE(paramsText(byCode), QStringLiteral(R"(["2024000150"])"));
        // The list must be present and empty here; a missing one would fail.
        QVERIFY(byCode.colNumFile && byCode.colNumFile->empty());
        const desk::QueryRequest byId =
            desk::itemByIdQuery({QStringLiteral("条码"), QStringLiteral("资产编号"), {}}, "151");
        // Without summary fields the column list ends cleanly after the identifier, with no stray
        // comma. The id alone decides, without a condition on 有效.
        QCOMPARE(sqlText(byId), QStringLiteral("SELECT id,条码,资产编号 FROM item where id=? "));
        QCOMPARE(paramsText(byId), QStringLiteral(R"(["151"])"));
    }

    // An empty problem text means the code is accepted. The minimum of 9 holds only with the rule
    // switched on: 20240001 has 8 characters and passes without it.
    void itemCodeProblem_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("nine");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty") << "" << false << "项目不能为空。";
        QTest::newRow("8 characters, rule on") << "20240001" << true << "项目不能少于9个字符。";
        QTest::newRow("8 characters, rule off") << "20240001" << false << "";
        QTest::newRow("9 characters") << "202400001" << true << "";
    }
    void itemCodeProblem() {
        QFETCH(QString, code);
        QFETCH(bool, nine);
        QFETCH(QString, problem);
        QCOMPARE(desk::itemCodeProblem(code, nine), problem);
    }

    void itemRowNullsAreEmpty() {
        // Positions 0 to 2 are id, code and identifier, and everything after them goes into the
        // summary. The null between 数码相机 and DC-200 is treated as an empty value and so leaves two
        // separators.
        const desk::ItemRow item = desk::itemFromRow(Json::parse(R"([151,null,null,"数码相机",null,"DC-200"])"));
        QCOMPARE(item.id, QStringLiteral("151"));
        QCOMPARE(item.code, QString());
        QCOMPARE(item.identifier, QString());
        QCOMPARE(item.summary, QStringLiteral("数码相机◇◇DC-200"));
        // A code sent as a number becomes its plain digits, and a row that ends after the
        // identifier has an empty summary.
        const desk::ItemRow bare = desk::itemFromRow(Json::parse(R"([3,2024000003,"ZC-000003"])"));
        QCOMPARE(bare.code, QStringLiteral("2024000003"));
        QCOMPARE(bare.summary, QString());
        // The header row is skipped and the order of the reply is kept.
        QCOMPARE(desk::firstColumn(Json::parse(R"([["id","条码"],[151,"a"],[150,"a"]])")), (QStringList{"151", "150"}));
    }

    void lendingRecord() {
        const desk::ReaderFields reader{"S2023004", "s2023004", "陈晨", "高一(1)班"};
        const QDateTime time(QDate(2024, 3, 5), QTime(8, 4, 9));
        // The item is given as id, code, identifier, summary, but the record starts with the
        // identifier, then the code, and leaves the id out. The last two values belong to the
        // return and stay empty when lending.
        const QStringList item =
            desk::itemLend({"12", "2024000012", "ZC-000012", "高等数学◇图书"}, reader, "admin", time);
        QCOMPARE(item, (QStringList{"ZC-000012", "2024000012", "高等数学◇图书", "S2023004", "s2023004", "陈晨",
                                    "高一(1)班", "1", "admin", "2024-03-05 08:04:09", "", ""}));
        const QStringList other = desk::nonLibraryLend("FK2024009", "自带书", reader, "desk", time);
        // A thing from outside the library has no identifier, so the fixed text 非库项目 takes that
        // place; code and summary follow as usual.
        QCOMPARE(other.mid(0, 3), (QStringList{"非库项目", "FK2024009", "自带书"}));

        const desk::QueryRequest insert = desk::insertLendingQuery(item);
        QCOMPARE(sqlText(insert),
                 QStringLiteral("insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,"
                                "姓名,部门,状态,借出管理员,借出时间,归还管理员,归还时间) "
                                "values(?,?,?,?,?,?,?,?,?,?,?,?)"));
        QCOMPARE(insert.selParams.size(), std::size_t(12));
        // Position 9 is 借出时间 in the column list above, so this ties the order of the values to the
        // order of the columns.
        QCOMPARE(insert.selParams[9], Json("2024-03-05 08:04:09"));
        QVERIFY(!insert.colNumFile);
        // Eleven values for twelve columns are refused before a request is made.
        QVERIFY_EXCEPTION_THROWN(desk::insertLendingQuery(item.mid(0, 11)), std::invalid_argument);

        // The line takes the time first, then code, summary and name, from positions 9, 1, 2 and 5
        // of the record.
        QCOMPARE(desk::lendLogLine(item),
                 QStringLiteral("借出记录：[2024-03-05 08:04:09]2024000012,高等数学◇图书,陈晨"));
        QCOMPARE(sqlText(desk::newestRecordQuery()), QStringLiteral("SELECT * FROM jieyue order by id desc limit 1"));
    }

    // Each faulty row has just one fault, so the expected field is unambiguous. The prompt and the
    // message box are separate texts: equal for the summary, different for the code.
    void nonLibraryChecks_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("box");
        QTest::newRow("empty summary") << ""
                                       << "FK2024009" << int(desk::NonLibraryProblem::Summary)
                                       << "非库项目摘要不能为空。"
                                       << "非库项目摘要不能为空。";
        QTest::newRow("8 characters") << "自带书"
                                      << "FK202400" << int(desk::NonLibraryProblem::Code)
                                      << "非库项目速查字段不能少于9个字符。"
                                      << "非库项目按速查字段，且不能少于9个字符。";
        QTest::newRow("lendable") << "自带书"
                                  << "FK2024009" << int(desk::NonLibraryProblem::None) << ""
                                  << "";
    }
    void nonLibraryChecks() {
        QFETCH(QString, summary);
        QFETCH(QString, code);
        QFETCH(int, field);
        QFETCH(QString, prompt);
        QFETCH(QString, box);
        const desk::NonLibraryProblem problem = desk::nonLibraryProblem(summary, code);
        // The field is compared as an int because the data column holds an int, which needs no
        // metatype for the enum.
        QCOMPARE(int(problem.field), field);
        QCOMPARE(problem.prompt, prompt);
        QCOMPARE(problem.boxText, box);
    }
};

// No application object is created, so nothing tested here may depend on an event loop or on
// widgets.
QTEST_APPLESS_MAIN(LendingCoreTest)
#include "tst_lendingcore.moc"
