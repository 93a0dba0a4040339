/*
 * Covers the statements, values and messages behind returning an item. openRecordsQuery finds the
 * open records of an item, narrowedQuery restricts that pending query to one reader, and
 * returnUpdate closes a chosen record with the values from returnValues. The replies are JSON
 * tables with a header row, from which recordIds and returnRecord take what the log line needs.
 * Statements are compared character by character, blanks included, and no database is involved.
 */
#include "desk/Returns.h"

#include <QtTest>

#include <stdexcept>

using desk::Json;

class ReturnsCoreTest : public QObject {
    Q_OBJECT

private slots:
    void item_search_statements_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("param");
        // The state is fixed in the text, so only the searched value is a parameter. The trailing
        // blank is part of the expected text.
        QTest::newRow("code") << "项目速查字段"
                              << "2024000001"
                              << "select * FROM jieyue where 状态='1' and 项目速查字段=? "
                              << "2024000001";
        QTest::newRow("identifier") << "项目标识"
                                    << "ZC-000001"
                                    << "select * FROM jieyue where 状态='1' and 项目标识=? "
                                    << "ZC-000001";
        // Two blanks between the first words still give one %, so the pattern keeps the order of
        // the words and allows anything between them.
        QTest::newRow("summary words in order") << "项目摘要"
                                                << "高等  数学 第7版"
                                                << "select * FROM jieyue where 状态='1' and 项目摘要 like ? "
                                                << "%高等%数学%第7版%";
        QTest::newRow("summary words apart by any blank") << "项目摘要"
                                                         << "高等\u3000数学\u00a0\t第7版"
                                                         << "select * FROM jieyue where 状态='1' and 项目摘要 like ? "
                                                         << "%高等%数学%第7版%";
        // The quotes reach the parameter unchanged and leave the statement text as it is for any
        // other code.
        QTest::newRow("quotes stay a value") << "项目速查字段"
                                             << "x' or '1'='1"
                                             << "select * FROM jieyue where 状态='1' and 项目速查字段=? "
                                             << "x' or '1'='1";
    }
    void item_search_statements() {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, text);
        QFETCH(QString, param);
        const desk::QueryRequest request = desk::openRecordsQuery(kind, value);
        QCOMPARE(QString::fromStdString(request.selStr), text);
        QCOMPARE(request.selParams, Json::array({param.toStdString()}));
        // The list is present but empty, which differs from leaving it unset as returnUpdate does.
        QVERIFY(request.colNumFile.has_value());
        QVERIFY(request.colNumFile->empty());
    }

    void narrowing_adds_one_condition_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("param");
        QTest::newRow("reader code") << "用户速查字段"
                                     << "S2023001"
                                     << " and 用户速查字段=? "
                                     << "S2023001";
        // An empty reader code does not drop the condition: it is compared as an empty text and so
        // narrows the result.
        QTest::newRow("empty reader code is sent") << "用户速查字段"
                                                   << ""
                                                   << " and 用户速查字段=? "
                                                   << "";
        QTest::newRow("name pattern") << "姓名"
                                      << "王 明"
                                      << " and 姓名 like ? "
                                      << "%王%明%";
        QTest::newRow("name words apart by a full-width space") << "姓名"
                                                                << "王\u3000明"
                                                                << " and 姓名 like ? "
                                                                << "%王%明%";
        // With no words between them the two outer % signs meet, and "%%" matches any name text. A
        // name that is null in SQL still does not match like.
        QTest::newRow("empty name matches every name") << "姓名"
                                                       << ""
                                                       << " and 姓名 like ? "
                                                       << "%%";
    }
    void narrowing_adds_one_condition() {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, condition);
        QFETCH(QString, param);
        // The pending query comes from the real builder, so the test also shows that its output
        // fits as input for narrowing.
        const desk::QueryRequest pending = desk::openRecordsQuery(QStringLiteral("项目摘要"), QStringLiteral("数学"));
        const QString pendingText = QString::fromStdString(pending.selStr);
        const Json pendingParams = pending.selParams;

        const desk::QueryRequest narrowed = desk::narrowedQuery(pendingText, pendingParams, kind, value);
        // The condition is appended to the unchanged text. The pending text ends in a blank and
        // the condition starts with one, so two blanks meet there.
        QCOMPARE(QString::fromStdString(narrowed.selStr), pendingText + condition);
        // The new parameter goes last, matching its placeholder at the end of the text.
        QCOMPARE(narrowed.selParams, Json::array({"%数学%", param.toStdString()}));
        QCOMPARE(pendingParams, Json::array({"%数学%"})); // the pending query is left for the next reader
    }

    void only_known_kinds_reach_a_statement() {
        // The kind is used as a column name in the statement, where no placeholder can stand, so
        // an unknown one must throw.
        QVERIFY_EXCEPTION_THROWN(desk::openRecordsQuery(QStringLiteral("id=1 or 1"), QStringLiteral("x")),
                                 std::invalid_argument);
        // The reader's name is a valid kind for narrowing but not for the item search: the two
        // functions accept different kinds.
        QVERIFY_EXCEPTION_THROWN(desk::openRecordsQuery(QStringLiteral("姓名"), QStringLiteral("x")),
                                 std::invalid_argument);
        // The other way round, the item identifier works for the search but is refused when
        // narrowing.
        QVERIFY_EXCEPTION_THROWN(
            desk::narrowedQuery(QStringLiteral("select 1"), Json::array(), QStringLiteral("项目标识"), QString()),
            std::invalid_argument);
    }

    void return_update_closes_only_an_open_record() {
        const Json values = desk::returnValues(QStringLiteral("admin"), QStringLiteral("2024-09-01 08:00:00"), 42);
        // The order follows the placeholders of the update: new state, administrator, time, record
        // id. The id stays a JSON number.
        QCOMPARE(values, Json::array({"0", "admin", "2024-09-01 08:00:00", 42}));
        const desk::QueryRequest update = desk::returnUpdate(values);
        QCOMPARE(QString::fromStdString(update.selStr),
                 QStringLiteral("update jieyue set 状态=?,归还管理员=?,归还时间=? where id=? and 状态=?"));
        // returnUpdate adds the fifth value itself. It demands that the record is still open, so a
        // record already closed matches no row and keeps its first administrator and time.
        QCOMPARE(update.selParams, Json::array({"0", "admin", "2024-09-01 08:00:00", 42, "1"}));
        // An update asks for no column list, so the field is unset rather than empty.
        QVERIFY(!update.colNumFile.has_value());
    }

    void record_by_id() {
        const desk::QueryRequest request = desk::recordByIdQuery("17");
        QCOMPARE(QString::fromStdString(request.selStr), QStringLiteral("select * FROM jieyue where id= ? "));
        // An id given as text is passed on as text, without conversion to a number.
        QCOMPARE(request.selParams, Json::array({"17"}));
        QVERIFY(request.colNumFile.has_value() && request.colNumFile->empty());
    }

    void reads_records_and_writes_the_log_line() {
        const Json table = Json::parse(R"([["id","项目标识","项目速查字段","项目摘要","用户速查字段","用户名","姓名"],
            [7,"ZC-1","2024000001","高等数学◇图书◇第7版","S1","u1","张伟"],
            [9,"非库项目",null,null,"T1","u2",null]])");
        // The header row is skipped, and numeric ids come back as strings.
        QCOMPARE(desk::recordIds(table), QVariantList({QStringLiteral("7"), QStringLiteral("9")}));
        // A table with just its header and a null reply both give an empty list instead of an
        // error.
        QVERIFY(desk::recordIds(Json::array({Json::array({"id"})})).isEmpty());
        QVERIFY(desk::recordIds(Json()).isEmpty());

        // Row 0 is the header, so the first record is row 1. The function gets this row without
        // the header, so the cells are taken by position and the column order matters.
        const desk::ReturnRecord first = desk::returnRecord(table[1]);
        // Here the id keeps its JSON type, a number, unlike the strings from recordIds.
        QCOMPARE(first.id, Json(7));
        // The line holds the time in brackets, then item code, summary and reader name separated
        // by commas. The other columns do not appear.
        QCOMPARE(desk::returnLogLine(desk::returnLogData(QStringLiteral("2024-09-01 08:00:00"), first)),
                 QStringLiteral("归还：[2024-09-01 08:00:00]2024000001,高等数学◇图书◇第7版,张伟"));
        // Nulls in a record another program wrote show as empty text; the return still gets its line.
        QCOMPARE(desk::returnLogLine(desk::returnLogData(QStringLiteral("t"), desk::returnRecord(table[2]))),
                 QStringLiteral("归还：[t],,"));
    }

    void messages() {
        // The kind is put into the message as it stands, in brackets.
        QCOMPARE(desk::emptyInputMessage(QStringLiteral("项目标识")), QStringLiteral("[项目标识]不能为空。"));
        // A value that looks like a placeholder stays as typed.
        QCOMPARE(desk::noOpenRecordMessage(QStringLiteral("项目速查字段"), QStringLiteral("%1x")),
                 QStringLiteral("没查到[项目速查字段][%1x]未还记录。"));
        // This number counts records, while readerRecordsMessage below states a number of readers.
        QCOMPARE(desk::openRecordsMessage(2), QStringLiteral("此项目查到2条未还记录。"));
        QCOMPARE(desk::noReaderRecordMessage(QStringLiteral("用户速查字段"), QStringLiteral("S9")),
                 QStringLiteral("此项目没查到读者[用户速查字段][S9]的未还记录。"));
        QCOMPARE(desk::readerRecordsMessage(3), QStringLiteral("此项目查到3名读者的未还记录。"));
    }
};

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(ReturnsCoreTest)
#include "tst_returnscore.moc"
