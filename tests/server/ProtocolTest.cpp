// Every endpoint of the desk's protocol against the reference server over loopback HTTP.
#include "FingerModel.h"
#include "support/ServerFixture.h"

#include <QDate>
#include <QDateTime>
#include <QtTest>

namespace {

// The tests append their where clause, blank first. 图片 is at position 9 counted from zero, which
// is why these requests pass {9} as the file columns.
const char *ReaderQuery = "SELECT id,姓名,编号,部门,用户名,性别,类别,查阅次数,有效,图片,序号 FROM users";
// The header row the server puts before the rows of ReaderQuery; the names must stay in the same
// order as in that statement.
const Json ReaderColumns = {"id", "姓名", "编号", "部门", "用户名", "性别", "类别", "查阅次数", "有效", "图片", "序号"};
// The header of "select *" on jieyue. After id come the columns of LendStatement in the same
// order, so the value bound at position i is found at i + 1 in a record.
const Json RecordColumns = {"id",   "项目标识", "项目速查字段", "项目摘要", "用户速查字段", "用户名",  "姓名",
                            "部门", "状态",     "借出管理员",   "借出时间", "归还管理员",   "归还时间"};
// Twelve columns and twelve placeholders. id is left out, so the database assigns it.
const char *LendStatement = "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,"
                            "借出管理员,借出时间,归还管理员,归还时间) values(?,?,?,?,?,?,?,?,?,?,?,?)";

// A date without a time, bound as the last parameter to "借出时间 < ?". Compared as text, a loan made
// on that very day sorts after it and does not count as overdue.
std::string overdueCutOff() {
    return QDate::currentDate().addDays(-7).toString("yyyy-MM-dd").toStdString();
}

// Local time in the nineteen-character form of the stored times, so that new records sort
// correctly among the old ones.
std::string now() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

} // namespace

// Each slot starts a ServerFixture of its own and talks to its port through a DeskClient, which
// keeps the session cookie between requests. Replies are checked in the exact form the desk reads:
// tables with a header row, {"s": ...} for a single value and {"i": ...} for a count. Where a
// reply alone is not enough, the fixture looks into the database directly.
class ProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void configurationHasTheSevenMembers() {
        ServerFixture server;
        DeskClient desk(server.port());
        const httplib::Result reply = desk.get("/xinxi");
        // An httplib::Result is empty when no answer came, and reading through it is then invalid;
        // so this check has to come before the first use of reply.
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        const Json config = Json::parse(reply->body);
        // The names are compared in the order sent, which relies on Json keeping that order; a
        // sorted object would list blob first.
        std::vector<std::string> names;
        for (const auto &member : config.items())
            names.push_back(member.key());
        QCOMPARE(names,
                 (std::vector<std::string>{"datype", "danwei", "blob", "userSCZD", "itemSCZD", "cishu", "tianshu"}));
        QVERIFY(config["datype"].is_string() && config["danwei"].is_string());
        QCOMPARE(config["userSCZD"], Json("编号"));
        QCOMPARE(config["itemSCZD"], Json("条码"));
        QCOMPARE(config["cishu"], Json(3));
        QCOMPARE(config["tianshu"], Json(7));
        // The comparison with 3 would also hold for 3.0, so the integer type is checked
        // separately.
        QVERIFY(config["cishu"].is_number_integer());
        // blob carries the logo as base64 text; decoded, it has to begin with the PNG signature.
        const QByteArray logo = QByteArray::fromBase64(QByteArray::fromStdString(config["blob"].get<std::string>()));
        QVERIFY(logo.startsWith("\x89PNG\r\n\x1a\n"));
    }

    void readerLookupKeepsTypesAndDeliversPhotoPaths() {
        ServerFixture server;
        DeskClient desk(server.port());
        // The third argument lists the positions of columns that hold files. The reply still
        // carries the stored path there, not the content of the photo.
        const Json one = desk.postJson(
            "/select2", queryRequest(std::string(ReaderQuery) + " where 编号=? and 有效=?", {"S2023002", "1"}, {9}));
        // A table is the header row plus one row per match, so one match gives size 2.
        QCOMPARE(one.size(), std::size_t(2));
        QCOMPARE(one[0], ReaderColumns);
        const Json &row = one[1];
        // The integers id, 查阅次数 and 序号 must arrive as JSON numbers, while 有效 stays a text. A
        // server that turned everything into text would still match the names above.
        QVERIFY(row[0].is_number_integer());
        QCOMPARE(row[1], Json("王明"));
        QCOMPARE(row[6], Json("学生"));
        QVERIFY(row[7].is_number_integer());
        QCOMPARE(row[8], Json("1")); // a text, as stored
        QCOMPARE(row[9], Json("photos/S2023002.png"));
        QVERIFY(row[10].is_number_integer());

        // Two students share the name; the LIKE pattern travels as a parameter.
        const Json byName =
            desk.postJson("/select2", queryRequest(std::string(ReaderQuery) + " where 姓名 like ? and 有效=?",
                                                   {"%王%明%", "1"}, {9}));
        QCOMPARE(byName.size(), std::size_t(3));

        // The stored path as it is, backslashes included, and null without a photo.
        const Json windowsPath =
            desk.postJson("/select2", queryRequest(std::string(ReaderQuery) + " where 编号=?", {"T1003"}, {9}));
        QCOMPARE(windowsPath[1][9], Json("photos\\T1003.png"));
        const Json noPhoto =
            desk.postJson("/select2", queryRequest(std::string(ReaderQuery) + " where 编号=?", {"T1008"}, {9}));
        QVERIFY(noPhoto[1][9].is_null());
    }

    void noMatchIsTheHeaderAlone() {
        ServerFixture server;
        DeskClient desk(server.port());
        const Json none = desk.postJson(
            "/select2", queryRequest(std::string(ReaderQuery) + " where 编号=? and 有效=?", {"NOSUCHCODE", "1"}, {9}));
        // Json::array keeps the outer list, so that the expected value is a table with one row and
        // not the row itself.
        QCOMPARE(none, Json::array({ReaderColumns}));
        const Json records = desk.postJson("/select2", queryRequest("select * FROM jieyue where id= ? ", {"-1"}));
        QCOMPARE(records, Json::array({RecordColumns}));
    }

    // Each row gives a statement, its parameters as JSON and the rows expected without the header.
    // The statements without a table show the bound type itself, as no column can convert the
    // value.
    void parametersAreBoundByType_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << "select 编号 from users where 编号=?"
                              << R"(["S2023001"])"
                              << R"([["S2023001"]])";
        // S2023001 has id 3, because ids 1 and 2 belong to the two operators.
        QTest::newRow("integer") << "select 编号 from users where id=?"
                                 << "[3]"
                                 << R"([["S2023001"]])";
        // The id column is an integer column, so SQLite converts the text "3" before comparing and
        // finds the same row.
        QTest::newRow("id as text") << "select 编号 from users where id=?"
                                    << R"(["3"])"
                                    << R"([["S2023001"]])";
        QTest::newRow("integer stays integer") << "select ?"
                                               << "[5]"
                                               << "[[5]]";
        QTest::newRow("text stays text") << "select ?"
                                         << R"(["5"])"
                                         << R"([["5"]])";
        QTest::newRow("float") << "select ? + 1"
                               << "[1.5]"
                               << "[[2.5]]";
        // A null must be bound as NULL; bound as an empty text it would give 0.
        QTest::newRow("null") << "select ? is null"
                              << "[null]"
                              << "[[1]]";
        // The whole text is looked up as a name and matches nobody. Pasted into the statement
        // instead of bound, its quotes would close the literal and the condition would hold for
        // every user.
        QTest::newRow("quotes stay a value") << "select 编号 from users where 姓名=?"
                                             << R"(["x' or '1'='1"])"
                                             << "[]";
        QTest::newRow("LIKE pattern") << "select 编号 from users where 姓名 like ? order by id"
                                      << R"(["%李%娜%"])"
                                      << R"([["S2023001"]])";
    }

    // Runs once for each row of parametersAreBoundByType_data, with a fresh server each time.
    void parametersAreBoundByType() {
        QFETCH(QString, sql);
        QFETCH(QString, params);
        QFETCH(QString, expected);
        ServerFixture server;
        DeskClient desk(server.port());
        const Json table =
            desk.postJson("/select2", queryRequest(sql.toStdString(), Json::parse(params.toStdString())));
        // Even without matches there must be a header, or the erase below would have nothing to
        // remove.
        QVERIFY(table.is_array() && !table.empty());
        Json rows = table;
        // The header is dropped because for statements like "select ?" its name is just the text
        // of the expression.
        rows.erase(rows.begin());
        // Compared as text, because Json regards 5 and 5.0 as equal while their written forms
        // differ.
        QCOMPARE(rows.dump(), Json::parse(expected.toStdString()).dump());
    }

    void firstValueOrEmptyObject() {
        ServerFixture server;
        DeskClient desk(server.port());
        QCOMPARE(desk.postJson("/selecttop2", queryRequest("SELECT 字段名 FROM itemlbs where 特定类型='标识' ")),
                 Json({{"s", "资产编号"}}));
        // No match gives {} and not an "s" with an empty text, so "nothing found" stays different
        // from "found, but blank".
        QCOMPARE(desk.postJson("/selecttop2", queryRequest("SELECT 字段名 FROM itemlbs where 特定类型='无' ")),
                 Json::object());
        // The first column's text, also for a number.
        QCOMPARE(desk.postJson("/selecttop2", queryRequest("select id from users where 编号=?", {"S2023001"})),
                 Json({{"s", "3"}}));
    }

    void countRepliesForOpenAndOverdueLoans() {
        ServerFixture server;
        DeskClient desk(server.port());
        // The desk's statements find a reader's records by code, then login, then name.
        const std::string reader =
            "((用户速查字段 in (?,'') or 用户速查字段 is null) and (用户速查字段<>'' and 用户速查字段=? or "
            "coalesce(用户速查字段,'')='' and (用户名<>'' and 用户名=? or coalesce(用户名,'')='' and 姓名=?)))";
        // The placeholders follow the text from left to right: the status, the reader's four
        // values, and the cut-off last.
        const std::string overdue = "select 姓名 from jieyue where 状态=? and " + reader + " and 借出时间 < ?";
        const Json late = desk.postJson(
            "/selectisexit2",
            queryRequest(overdue.c_str(), {"1", "S2023003", "S2023003", "s2023003", "张伟", overdueCutOff()}, nullptr));
        QVERIFY(late["i"].is_number_integer());
        // Only "more than none" is fixed here, as the demo does not promise an exact number of
        // overdue loans for this reader.
        QVERIFY(late["i"].get<int>() > 0);
        QCOMPARE(
            desk.postJson("/selectisexit2",
                          queryRequest(overdue.c_str(),
                                       {"1", "S2023001", "S2023001", "s2023001", "李娜", overdueCutOff()}, nullptr)),
            Json({{"i", 0}}));
        // The same condition without the cut-off, so the value lists below are one shorter.
        // S2023001 has three open loans but none overdue, which is why the two counts differ.
        const std::string open = "select id from jieyue where 状态=? and " + reader;
        QCOMPARE(desk.postJson("/selectisexit2",
                               queryRequest(open.c_str(), {"1", "S2023001", "S2023001", "s2023001", "李娜"}, nullptr)),
                 Json({{"i", 3}}));
        // The two 王明: one with an overdue loan, his namesake with none.
        QVERIFY(desk.postJson("/selectisexit2",
                              queryRequest(overdue.c_str(),
                                           {"1", "S2023002", "S2023002", "s2023002", "王明", overdueCutOff()},
                                           nullptr))["i"] > 0);
        QCOMPARE(desk.postJson("/selectisexit2",
                               queryRequest(open.c_str(), {"1", "S2023029", "S2023029", "s2023029", "王明"}, nullptr)),
                 Json({{"i", 0}}));
    }

    // Follows one loan through its life: inserted as open, read back, closed by id, read again.
    // The reply to a write is the number of rows it touched.
    void lendAndReturnCountTheirRows() {
        ServerFixture server;
        DeskClient desk(server.port());
        // Writes need a session. The client keeps the cookie from this login and sends it with the
        // requests below.
        QCOMPARE(desk.login("admin", "demo").size(), std::size_t(2));
        const std::string before = server.queryText("select max(id) from jieyue");

        // Taken once and kept, so that the comparison with the stored record cannot fail over a
        // second that has passed.
        const std::string lentAt = now();
        // In the order of LendStatement. 状态 "1" opens the loan, and the two empty texts at the end
        // are the return columns.
        const Json values = {"ZC-000010", "2024000010", "高等数学◇图书◇第7版",
                             "S2023004",  "s2023004",   "陈晨",
                             "高二(2)班", "1",          "admin",
                             lentAt,      "",           ""};
        QCOMPARE(desk.postJson("/insert2", queryRequest(LendStatement, values, nullptr)), Json({{"i", 1}}));

        // The highest id is the new record; the comparison with the earlier maximum below confirms
        // that it was not there before.
        const Json newest = desk.postJson("/select2", queryRequest("SELECT * FROM jieyue order by id desc limit 1"));
        QCOMPARE(newest.size(), std::size_t(2));
        QCOMPARE(newest[0], RecordColumns);
        const std::int64_t id = newest[1][0].get<std::int64_t>();
        QVERIFY(id > std::stoll(before));
        // Column 0 is the id, so value i is compared with column i + 1.
        for (std::size_t i = 0; i < values.size(); ++i)
            QCOMPARE(newest[1][i + 1], values[i]);

        const char *giveBack = "update jieyue set 状态=?,归还管理员=?,归还时间=? where id=? ";
        QCOMPARE(desk.postJson("/update2", queryRequest(giveBack, {"0", "admin", now(), id}, nullptr)),
                 Json({{"i", 1}}));
        const Json closed =
            desk.postJson("/select2", queryRequest("select * FROM jieyue where id= ? ", {std::to_string(id)}));
        // Positions 8 and 11 are 状态 and 归还管理员 in RecordColumns.
        QCOMPARE(closed[1][8], Json("0"));
        QCOMPARE(closed[1][11], Json("admin"));
        // An id no record has: the request succeeds and counts 0 rows, which is how a desk can
        // tell that nothing was returned.
        QCOMPARE(desk.postJson("/update2", queryRequest(giveBack, {"0", "admin", now(), 999999}, nullptr)),
                 Json({{"i", 0}}));
    }

    void loginAnswersTheUserRow() {
        ServerFixture server;
        DeskClient desk(server.port());
        const Json reply = desk.login("admin", "demo");
        QCOMPARE(reply.size(), std::size_t(2));
        // The login row is the reader row with 权限 added at the end, twelve columns in all; no
        // password column is among them.
        Json columns = ReaderColumns;
        columns.push_back("权限");
        QCOMPARE(reply[0], columns);
        QCOMPARE(reply[1].size(), std::size_t(12));
        QCOMPARE(reply[1][4], Json("admin"));
        // 权限 2 is admin's; desk, who has user id 2, has 权限 3.
        QCOMPARE(reply[1][11], Json(2));
        QVERIFY(reply[1][11].is_number_integer());
        QVERIFY(!desk.cookie().empty());

        // The fingerprint form, on a desk that is logged in.
        const Json byFinger = desk.loginById("2");
        QCOMPARE(byFinger.size(), std::size_t(2));
        QCOMPARE(byFinger[1][4], Json("desk"));
        QCOMPARE(byFinger[1][11], Json(3));
    }

    // The reply is a MessagePack map from user id, as text, to the bytes of that user's reference
    // template.
    void templatesComeAsOneMapInStoredOrder() {
        ServerFixture server;
        DeskClient desk(server.port());
        const httplib::Result reply = desk.get("/loadzhiweis");
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        // MessagePack writes a map of up to 15 entries with a single head byte, 0x80 plus the
        // count: 0x80 + 12 = 0x8c. With 16 or more templates the reply would start differently.
        QCOMPARE(std::uint8_t(reply->body[0]), std::uint8_t(0x8c)); // a map of 12 entries
        const Json map = Json::from_msgpack(reply->body);
        QVERIFY(map.is_object());
        QCOMPARE(map.size(), std::size_t(12));

        std::vector<std::string> keys;
        for (const auto &entry : map.items()) {
            keys.push_back(entry.key());
            QVERIFY(entry.value().is_binary());
            // The key is a user id, but a template is made from the user's 编号, so the code is
            // looked up in the database first.
            const std::string code = server.queryText("select 编号 from users where id=?", {entry.key()});
            const fingermodel::ReferenceTemplate expected = fingermodel::referenceTemplate(code);
            const auto &bytes = entry.value().get_binary();
            // Both sides are copied into plain byte vectors, because the binary value and the
            // template are different types.
            QCOMPARE(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                     std::vector<std::uint8_t>(expected.begin(), expected.end()));
        }
        // Stored order (readers first, operators 1 and 2 last), not sorted.
        QCOMPARE(keys.front(), std::string("3"));
        QCOMPARE(keys[keys.size() - 2], std::string("1"));
        QCOMPARE(keys.back(), std::string("2"));
    }

    void noTemplatesGiveAnEmptyBody() {
        ServerFixture server;
        // Removed directly in the database, as no request of the desk's protocol does this.
        server.execute("delete from fingerprints");
        DeskClient desk(server.port());
        const httplib::Result reply = desk.get("/loadzhiweis");
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        // An empty body, not an empty map, which would still be one byte long.
        QVERIFY(reply->body.empty());
    }

    void storedPhotoIsServed() {
        ServerFixture server;
        DeskClient desk(server.port());
        const httplib::Result reply = desk.get("/static/photos/S2023001.png");
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->get_header_value("Content-Type"), std::string("image/png"));
        // The body is compared with the file itself, so a cut or re-encoded photo fails even with
        // the right type.
        QFile file(QString::fromStdString(server.staticDir() + "/photos/S2023001.png"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QByteArray::fromStdString(reply->body), file.readAll());
    }

    // A client that joins a base address ending in "/" with a path starting with "/" sends two
    // slashes; both the statement endpoints and the static files must accept that.
    void doubledSlashStillReachesTheEndpoint() {
        ServerFixture server;
        DeskClient desk(server.port());
        const Json table = desk.postJson("//select2", queryRequest("SELECT 字段名 FROM itemlbs  where Web检索='检索' "
                                                                   "order by 检索顺序"));
        QCOMPARE(table, Json::parse(R"([["字段名"],["条码"],["名称"],["资产编号"],["存放位置"]])"));
        const httplib::Result photo = desk.get("//static/photos/S2023001.png");
        QVERIFY(photo);
        QCOMPARE(photo->status, 200);
    }
};

QTEST_GUILESS_MAIN(ProtocolTest)
#include "ProtocolTest.moc"
