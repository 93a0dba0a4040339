/*
 * Checks how a RecordFilter turns into a parameterised select on the table jieyue. recordQuery
 * builds the text and the parameter list side by side, so the tests compare both, along with the
 * serialised request. recordQueryProblem looks at the same filter and yields a message for the
 * user when a date or the value is unusable. The date format check and the trimming of typed
 * values are tested on their own.
 */
#include "records/RecordQuery.h"

#include <QtTest>

using desk::Json;
using desk::RecordFilter;
using desk::ReturnState;
namespace kind = desk::recordkind;

class RecordQueryTest : public QObject {
    Q_OBJECT

private slots:
    // The check is both a calendar and a shape check: the date must exist, each field must have
    // its full width, and nothing may follow the seconds.
    void validDatetime_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ordinary") << "2024-03-05 08:09:10" << true;
        QTest::newRow("leap day") << "2024-02-29 23:59:59" << true;
        // 2023 is not a leap year, so the day that passes for 2024 fails here.
        QTest::newRow("no leap day") << "2023-02-29 12:00:00" << false;
        QTest::newRow("30 February") << "2024-02-30 00:00:00" << false;
        QTest::newRow("month 13") << "2024-13-01 00:00:00" << false;
        QTest::newRow("hour 24") << "2024-03-05 24:00:00" << false;
        // Seconds end at 59, so a leap second is refused as well.
        QTest::newRow("second 60") << "2024-03-05 23:59:60" << false;
        QTest::newRow("one-digit fields") << "2024-3-5 8:09:10" << false;
        QTest::newRow("date only") << "2024-03-05" << false;
        QTest::newRow("T separator") << "2024-03-05T08:09:10" << false;
        QTest::newRow("trailing text") << "2024-03-05 08:09:10x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void validDatetime() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(desk::is_valid_datetime(text, desk::RecordTimeFormat), valid);
    }

    // The statement: conditions and placeholders in the order field, state, range; order last.
    void statement_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("fuzzyName");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("limitDates");
        QTest::addColumn<bool>("newestFirst");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("params");

        // The enum is carried as int, a type QTest can store and print without registration, and
        // statement() casts it back.
        const int all = int(ReturnState::All), open = int(ReturnState::Open), returned = int(ReturnState::Returned);
        // Without a condition the word "where" must be missing too.
        QTest::newRow("no field, no order")
            << kind::NoField << "" << true << all << false << false << "select * from jieyue" << QStringList();
        // The state is the first condition here, so it follows "where" rather than "and". Its
        // value stands in the text itself and adds no parameter.
        QTest::newRow("no field, newest first, open")
            << kind::NoField << "" << true << open << false << true
            << "select * from jieyue where 状态='1' order by id desc" << QStringList();
        // Placeholders are filled by position, so the parameters must come in the order of the
        // conditions: name pattern, start, end. Both bounds are strict, so a record lent exactly
        // at the start time is left out.
        QTest::newRow("fuzzy name, everything")
            << kind::Name << "张 伟" << true << returned << true << true
            << "select * from jieyue where 姓名 like ? and 状态='0' and 借出时间>? and 借出时间<? order by id desc"
            << QStringList{"%张%伟%", "2024-01-01 00:00:00", "2024-02-01 00:00:00"};
        QTest::newRow("fuzzy name apart by a full-width space")
            << kind::Name << "张\u3000伟" << true << all << false << false << "select * from jieyue where 姓名 like ?"
            << QStringList{"%张%伟%"};
        // Two different blanks in a row still make a single % between the words.
        QTest::newRow("summary apart by no-break space and tab")
            << kind::Summary << "数码\u00a0\tDC" << false << all << false << false
            << "select * from jieyue where 项目摘要 like ?" << QStringList{"%数码%DC%"};
        // With fuzzyName off the name is compared with = and the value goes out without added %
        // signs.
        QTest::newRow("exact name") << kind::Name << "张伟" << false << all << false << false
                                    << "select * from jieyue where 姓名=?" << QStringList{"张伟"};
        // fuzzyName steers the name only: it is false here, yet the summary is still matched with
        // like.
        QTest::newRow("summary is always a pattern")
            << kind::Summary << "数码 DC" << false << all << false << false
            << "select * from jieyue where 项目摘要 like ?" << QStringList{"%数码%DC%"};
        // The reverse case: fuzzyName is true, but the department is still compared with =.
        QTest::newRow("department with range")
            << kind::Department << "高一(1)班" << true << all << true << false
            << "select * from jieyue where 部门=? and 借出时间>? and 借出时间<?"
            << QStringList{"高一(1)班", "2024-01-01 00:00:00", "2024-02-01 00:00:00"};
        // The quotes appear in the parameter alone. The statement text is the same as for an
        // ordinary code.
        QTest::newRow("quote travels as a parameter")
            << kind::ReaderCode << "x' or '1'='1" << true << all << false << false
            << "select * from jieyue where 用户速查字段=?" << QStringList{"x' or '1'='1"};
        QTest::newRow("item code") << kind::ItemCode << "2024000001" << true << all << false << false
                                   << "select * from jieyue where 项目速查字段=?" << QStringList{"2024000001"};
        QTest::newRow("identifier") << kind::Identifier << "ZC-000001" << true << all << false << false
                                    << "select * from jieyue where 项目标识=?" << QStringList{"ZC-000001"};
    }
    void statement() {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(bool, fuzzyName);
        QFETCH(int, state);
        QFETCH(bool, limitDates);
        QFETCH(bool, newestFirst);
        QFETCH(QString, sql);
        QFETCH(QStringList, params);

        RecordFilter filter;
        filter.kind = kind;
        filter.value = value;
        filter.fuzzyName = fuzzyName;
        filter.state = ReturnState(state);
        filter.limitDates = limitDates;
        // The dates are filled in for each data row, so the rows with limitDates off also show
        // that unused dates stay out of the statement.
        filter.start = "2024-01-01 00:00:00";
        filter.end = "2024-02-01 00:00:00";
        filter.newestFirst = newestFirst;
        const desk::QueryRequest request = desk::recordQuery(filter);
        QCOMPARE(QString::fromStdString(request.selStr), sql);
        // It must start as an array: a default Json is null and would dump as "null" instead of
        // "[]" when there are no parameters.
        Json expected = Json::array();
        for (const QString &param : params)
            expected.push_back(param.toStdString());
        QCOMPARE(request.selParams.dump(), expected.dump());
        // An empty colNumFile array is part of the serialised request, even though no test row
        // sets it.
        QCOMPARE(request.toJson().dump(),
                 Json({{"selStr", request.selStr}, {"selParams", expected}, {"colNumFile", Json::array()}}).dump());
    }

    void unknownKindIsRefused() {
        RecordFilter filter;
        // A column name cannot travel as a placeholder, so it becomes part of the statement text.
        // A kind outside the known ones must therefore throw before any text is built from it.
        filter.kind = "姓名 or 1=1 --";
        filter.value = "x";
        QVERIFY_EXCEPTION_THROWN(desk::recordQuery(filter), std::invalid_argument);
    }

    // The date check comes first; the value check names the kind.
    void problems_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("limitDates");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("message");
        // NoField needs no value, but the date range is still checked because limitDates is on.
        QTest::newRow("30 February stops even no field") << kind::NoField << "" << true << "2024-02-30 00:00:00"
                                                         << "起始日期或截止日期无效。";
        // Both the value and the start date are wrong here, and only the date message is reported.
        QTest::newRow("date message before empty value") << kind::ReaderCode << "" << true << "2024-02-30 00:00:00"
                                                         << "起始日期或截止日期无效。";
        // With limitDates off the start text is not judged at all.
        QTest::newRow("malformed dates ignored without range") << kind::NoField << "" << false << "garbage"
                                                               << "";
        // This message names the kind without brackets, unlike those for department and summary
        // below.
        QTest::newRow("reader code empty") << kind::ReaderCode << "" << false << ""
                                           << "读者速查字段 不能为空。";
        QTest::newRow("department empty") << kind::Department << "" << false << ""
                                          << "[部门]不能为空。";
        QTest::newRow("summary empty") << kind::Summary << "" << false << ""
                                       << "[项目摘要]不能为空。";
        QTest::newRow("fine") << kind::Name << "王明" << true << "2024-01-01 00:00:00"
                              << "";
    }
    void problems() {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(bool, limitDates);
        QFETCH(QString, start);
        QFETCH(QString, message);
        RecordFilter filter;
        filter.kind = kind;
        filter.value = value;
        filter.limitDates = limitDates;
        filter.start = start;
        // The end date is valid throughout, so a date message can come only from the start date.
        filter.end = "2024-12-31 00:00:00";
        // No problem is an empty optional, which becomes the empty message that the data rows
        // expect.
        QCOMPARE(desk::recordQueryProblem(filter).value_or(QString()), message);
    }

    void valuesAreTrimmedButTheDepartment() {
        QCOMPARE(desk::recordValue(kind::Name, "  王明 "), QString("王明"));
        // The department is matched with =, so its outer blanks are significant and must survive.
        QCOMPARE(desk::recordValue(kind::Department, " 高一 "), QString(" 高一 "));
    }
};

QTEST_MAIN(RecordQueryTest)
#include "tst_recordquery.moc"
