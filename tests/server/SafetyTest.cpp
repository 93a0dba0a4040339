// What the reference server refuses: statements beyond the desk's reads and writes, paths out of
// the static folder, writes without a login; and how sessions and passwords are kept.
#include "Passwords.h"
#include "Sessions.h"
#include "support/ServerFixture.h"

#include <QtTest>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char *LendStatement = "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,"
                            "借出管理员,借出时间,归还管理员,归还时间) values(?,?,?,?,?,?,?,?,?,?,?,?)";

// One complete lending record with the operator's name in the ninth place, 借出管理员. The lending time
// is fixed and serves as a mark: the tests find and count their own records by it.
Json lendValues(const std::string &operatorName) {
    return {"ZC-000020", "2024000020", "数据结构◇图书◇第3版", "T1005", "t1005", "陈红", "化学组",
            "1",         operatorName, "2024-09-01 10:00:00", "",      ""};
}

// Tries one lending and gives the HTTP status, or -1 if no answer came. It is the probe for a
// working session: 200 means the write was accepted, 403 that it was refused. An accepted call
// leaves a record behind, which the counts in the tests include.
int lendStatus(DeskClient &desk, const std::string &operatorName = "admin") {
    const httplib::Result reply = desk.post("/insert2", queryRequest(LendStatement, lendValues(operatorName), nullptr));
    return reply ? reply->status : -1;
}

} // namespace

// Each slot has its own server fixture, so a test may plant links, change users or age sessions
// without disturbing the next. Refusals are checked from two sides: by the status sent to the
// desk, and by the database or its digest, which shows that nothing was written. The probe for a
// session is lendStatus.
class SafetyTest : public QObject {
    Q_OBJECT

private slots:
    // Pairs of an endpoint and a statement it must refuse. Many are ordinary SQL that is wrong
    // only for that endpoint, table or column.
    void refusedStatements_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("sql");
        QTest::newRow("second statement after ;") << "/select2"
                                                  << "select id from users; drop table users";
        // An insert into jieyue is what this endpoint is for; it is the second statement that has
        // to get the whole request refused, the first insert included.
        QTest::newRow("second write after ;")
            << "/insert2"
            << "insert into jieyue (姓名) values ('a'); insert into jieyue (姓名) values ('b')";
        QTest::newRow("second read after ;") << "/select2"
                                             << "select 1; select 2";
        QTest::newRow("DROP") << "/select2"
                              << "DROP TABLE users";
        QTest::newRow("DROP by a write endpoint") << "/update2"
                                                  << "drop table jieyue";
        QTest::newRow("CREATE") << "/insert2"
                                << "create table notes (a)";
        QTest::newRow("ATTACH") << "/select2"
                                << "attach database 'other.db' as other";
        QTest::newRow("PRAGMA") << "/select2"
                                << "pragma table_info(users)";
        QTest::newRow("PRAGMA write") << "/update2"
                                      << "pragma writable_schema=1";
        QTest::newRow("PRAGMA function") << "/select2"
                                         << "select * from pragma_table_info('users')";
        QTest::newRow("DELETE") << "/update2"
                                << "delete from jieyue";
        QTest::newRow("DELETE by insert2") << "/insert2"
                                           << "delete from jieyue where id=1";
        // User 3 is a reader; this would turn him into an operator.
        QTest::newRow("UPDATE users") << "/update2"
                                      << "update users set 权限=2 where id=3";
        QTest::newRow("UPDATE item") << "/update2"
                                     << "update item set 有效='1'";
        // Records may be updated here, but not their id, by which returns find them.
        QTest::newRow("UPDATE record id") << "/update2"
                                          << "update jieyue set id=999999 where id=1";
        QTest::newRow("INSERT item") << "/insert2"
                                     << "insert into item (条码,有效) values ('X000000001','1')";
        QTest::newRow("INSERT users") << "/insert2"
                                      << "insert into users (用户名,权限) values ('x',2)";
        // The right table and a permitted kind of write, but at the endpoint for updates.
        QTest::newRow("INSERT by update2") << "/update2"
                                           << "insert into jieyue (姓名) values ('a')";
        QTest::newRow("write by select2") << "/select2"
                                          << "insert into jieyue (姓名) values ('a')";
        QTest::newRow("session table") << "/select2"
                                       << "select token_hash from sessions";
        QTest::newRow("write by selectisexit2") << "/selectisexit2"
                                                << "update jieyue set 状态='0'";
        // Changes nothing by itself, but an open transaction would keep later writes from being
        // committed.
        QTest::newRow("transaction") << "/update2"
                                     << "begin";
        QTest::newRow("password column") << "/select2"
                                         << "select password_hash from users";
        // The statement does not name the column; the star brings it in. A search of the text for
        // password_hash would miss it.
        QTest::newRow("password column by select *") << "/select2"
                                                     << "select * from users";
        // The hash is not in the result, only in the condition, yet the count alone would tell
        // something about it.
        QTest::newRow("password column in a condition") << "/selectisexit2"
                                                        << "select id from users where password_hash like 'pbkdf2%'";
        // SQLite ignores case in names, so capitals must make no difference.
        QTest::newRow("password column by selecttop2") << "/selecttop2"
                                                       << "select PASSWORD_HASH from USERS";
        // Would copy the hashes into jieyue, a table that every desk may read.
        QTest::newRow("password column into a record")
            << "/insert2"
            << "insert into jieyue (项目摘要) select password_hash from users";
        QTest::newRow("schema table") << "/select2"
                                      << "select sql from sqlite_master";
        QTest::newRow("settings table") << "/select2"
                                        << "select * from settings";
        QTest::newRow("templates table") << "/select2"
                                         << "select * from fingerprints";
        QTest::newRow("extension loading") << "/select2"
                                           << "select load_extension('libother')";
        // Would build a value of 100 million bytes; a function that is not on the server's list is
        // refused whatever it does.
        QTest::newRow("unlisted function") << "/select2"
                                           << "select randomblob(100000000)";
        // The recursion has no end, so this must be refused before it runs; otherwise the request
        // would never be answered.
        QTest::newRow("recursive query")
            << "/select2"
            << "with recursive c(x) as (select 1 union all select x+1 from c) select count(*) from c";
    }

    void refusedStatements() {
        QFETCH(QString, endpoint);
        QFETCH(QString, sql);
        ServerFixture server;
        DeskClient desk(server.port());
        QCOMPARE(desk.login("admin", "demo").size(), std::size_t(2)); // refused by the statement rules alone
        // Taken after the login, because a login writes its session into the same database.
        const QByteArray before = server.databaseDigest();

        // The desk sends colNumFile to the two table reads only.
        const bool withFiles = endpoint == "/select2" || endpoint == "/selecttop2";
        const Json body = queryRequest(sql.toStdString(), Json::array(), withFiles ? Json::array() : Json());
        const httplib::Result reply = desk.post(endpoint.toStdString(), body);
        QVERIFY(reply);
        // Either status counts as a refusal; the test does not fix which rule speaks first.
        QVERIFY2(reply->status == 400 || reply->status == 403, std::to_string(reply->status).c_str());
        // The body must not be JSON, so that a refusal cannot be read as a table or a count.
        QVERIFY2(!isJson(reply->body), reply->body.c_str());
        QCOMPARE(server.databaseDigest(), before);

        // The server goes on answering.
        QCOMPARE(desk.postJson("/selecttop2", queryRequest("select count(*) from users")), Json({{"s", "42"}}));
    }

    // The bodies are written out as text, since several of them are not JSON or not the object a
    // request has to be. Each row names the exact status it must get.
    void malformedOrFailingRequests_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("not JSON") << "/select2"
                                  << "select * from users" << 400;
        QTest::newRow("not an object") << "/select2"
                                       << R"(["select 1"])" << 400;
        QTest::newRow("no statement") << "/select2"
                                      << "{}" << 400;
        QTest::newRow("statement not a text") << "/select2"
                                              << R"({"selStr": 5})" << 400;
        QTest::newRow("empty statement") << "/select2"
                                         << R"({"selStr": "", "selParams": []})" << 400;
        // Not empty, but it compiles to no statement at all.
        QTest::newRow("comment only") << "/select2"
                                      << R"({"selStr": " -- nothing ;", "selParams": []})" << 400;
        QTest::newRow("syntax error") << "/select2"
                                      << R"({"selStr": "selec 1", "selParams": []})" << 400;
        QTest::newRow("no such column") << "/select2"
                                        << R"({"selStr": "select 借书证 from users"})" << 400;
        QTest::newRow("parameters not an array") << "/select2"
                                                 << R"({"selStr": "select ?", "selParams": "x"})" << 400;
        QTest::newRow("parameter not a value") << "/select2"
                                               << R"({"selStr": "select ?", "selParams": [{"a": 1}]})" << 400;
        // SQLite would treat the unbound placeholder as NULL and run the statement, so the number
        // of parameters has to be compared beforehand.
        QTest::newRow("too few parameters") << "/select2"
                                            << R"({"selStr": "select ? , ?", "selParams": ["a"]})" << 400;
        QTest::newRow("too many parameters") << "/selectisexit2"
                                             << R"({"selStr": "select ?", "selParams": [1, 2]})" << 400;
        // The file columns are given as positions, such as 9 in the protocol tests, and not by
        // name.
        QTest::newRow("file columns not positions")
            << "/select2"
            << R"({"selStr": "select 1", "selParams": [], "colNumFile": ["图片"]})" << 400;
        // A well-formed insert that fails only on the existing id 1, hence a conflict and not a
        // bad request. The body contains )" itself, which would end a plain raw string; the json
        // delimiter prevents that.
        QTest::newRow("record id taken")
            << "/insert2"
            << R"json({"selStr": "insert into jieyue (id, 姓名) values (1, 'x')", "selParams": []})json" << 409;
    }

    void malformedOrFailingRequests() {
        QFETCH(QString, endpoint);
        QFETCH(QString, body);
        QFETCH(int, status);
        ServerFixture server;
        DeskClient desk(server.port());
        // Without a session the insert would be turned away before its statement was looked at,
        // and the expected 409 could not appear.
        desk.login("admin", "demo");
        // A plain client sends the body byte for byte. It does not share the DeskClient's cookie,
        // so that is added by hand.
        httplib::Client raw("127.0.0.1", server.port());
        const httplib::Result reply = raw.Post(endpoint.toStdString().c_str(), {{"Cookie", desk.cookie()}},
                                               body.toStdString(), "application/json");
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        QVERIFY2(!isJson(reply->body), reply->body.c_str());
    }

    // Different spellings of paths that leave the static folder, followed by paths inside it that
    // name no file to serve.
    void pathsOutsideTheStaticFolderAreNotFound_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("..") << "/static/../demo.db";
        QTest::newRow(".. below a folder") << "/static/photos/../../demo.db";
        // Leads back to an existing photo and is still not found: a ".." is refused wherever it
        // would end up.
        QTest::newRow(".. inside") << "/static/photos/../photos/S2023001.png";
        QTest::newRow("encoded ..") << "/static/%2e%2e/demo.db";
        QTest::newRow("encoded .. and slash") << "/static/%2E%2E%2Fdemo.db";
        QTest::newRow("encoded slash") << "/static/..%2fdemo.db";
        // Decoded once, this is a folder literally named "%2e%2e". It would become ".." only if
        // the path were decoded a second time.
        QTest::newRow("double encoded") << "/static/%252e%252e/demo.db";
        QTest::newRow("backslash") << "/static/..%5cdemo.db";
        // What follows the prefix is an absolute path; joined to a folder with std::filesystem, an
        // absolute path replaces the folder.
        QTest::newRow("absolute") << "/static//etc/passwd";
        QTest::newRow("encoded absolute") << "/static/%2fetc%2fpasswd";
        // Functions on C strings stop at the NUL and would open the photo, although the requested
        // name goes on.
        QTest::newRow("NUL") << "/static/photos/S2023001.png%00.txt";
        // This link and the one in the next row are made by the test itself; their names look
        // harmless, and only their targets lie outside.
        QTest::newRow("link to a file outside") << "/static/photos/outside.png";
        QTest::newRow("link to a folder outside") << "/static/outside/demo.db";
        QTest::newRow("a folder") << "/static/photos";
        QTest::newRow("missing file") << "/static/photos/S9999999.png";
        QTest::newRow("nothing") << "/static/";
    }

    void pathsOutsideTheStaticFolderAreNotFound() {
        QFETCH(QString, path);
        ServerFixture server;
        // Both links are created in this fixture's own static folder, one to the database file and
        // one to the folder that holds it.
        fs::create_symlink(server.databasePath(), server.staticDir() + "/photos/outside.png");
        fs::create_directory_symlink(server.folder(), server.staticDir() + "/outside");
        DeskClient desk(server.port());
        const httplib::Result reply = desk.get(path.toStdString());
        QVERIFY(reply);
        // The same answer for every row, so the reply does not tell a refused path from a missing
        // one.
        QCOMPARE(reply->status, 404);
        // An SQLite database file begins with these words and a passwd file usually has a line for
        // root, so neither may show up in the body.
        QVERIFY(reply->body.find("SQLite format") == std::string::npos);
        QVERIFY(reply->body.find("root:") == std::string::npos);
    }

    // The counterpart of the links above: a link is judged by where it leads, not refused for
    // being one.
    void linksInsideTheStaticFolderAreServed() {
        ServerFixture server;
        fs::create_symlink(server.staticDir() + "/photos/S2023001.png", server.staticDir() + "/photos/same.png");
        DeskClient desk(server.port());
        const httplib::Result reply = desk.get("/static/photos/same.png");
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
    }

    // Tries both write endpoints without a session, then with an invented one, and at last with a
    // real login. The digest in between shows that the refused attempts stored nothing.
    void writesNeedALogin() {
        ServerFixture server;
        DeskClient desk(server.port());
        const QByteArray before = server.databaseDigest();
        QCOMPARE(lendStatus(desk), 403);
        const httplib::Result update =
            desk.post("/update2", queryRequest("update jieyue set 状态=? where id=?", {"0", 1}, nullptr));
        QCOMPARE(update->status, 403);
        QVERIFY(!isJson(update->body));
        // 64 characters, the length of a real token, so it is refused for being unknown and not
        // for its form.
        desk.setCookie("deskSession=" + std::string(64, 'a')); // a made-up session
        QCOMPARE(lendStatus(desk), 403);
        QCOMPARE(server.databaseDigest(), before);

        // Reads stay open: the desk reads before anyone logs in.
        QCOMPARE(desk.postJson("/selecttop2", queryRequest("select 姓名 from users where 编号=?", {"S2023001"})),
                 Json({{"s", "李娜"}}));

        // Drops the invented cookie, so that the login starts like that of a new desk.
        desk.setCookie("");
        QCOMPARE(desk.login("desk", "demo").size(), std::size_t(2));
        QCOMPARE(lendStatus(desk, "desk"), 200);
        // Exactly one: the lending after the login, and none of the refused ones.
        QCOMPARE(
            server.queryText("select count(*) from jieyue where 借出管理员='desk' and 借出时间='2024-09-01 10:00:00'"),
            std::string("1"));
    }

    // Each row changes one thing about a login. 有效 and 权限 are named by the client in youxiao and
    // quanxian, so some rows ask for more than the server may grant.
    void refusedLogins_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("secret"); // sent as pwdmd5
        QTest::addColumn<QString>("valid");
        QTest::addColumn<QString>("permissions");
        // The client sends the digest of the password in pwdmd5, not the password itself.
        const QString demo = QString::fromStdString(passwordDigest("demo"));
        // One trailing blank gives another digest, so the server cannot have trimmed or shortened
        // anything.
        QTest::newRow("wrong password") << "admin" << QString::fromStdString(passwordDigest("demo ")) << "1"
                                        << "2,3";
        QTest::newRow("unknown user") << "nobody" << demo << "1"
                                      << "2,3";
        QTest::newRow("invalid user") << "t1010" << demo << "1"
                                      << "2,3";
        QTest::newRow("permission 1") << "t1001" << demo << "1"
                                      << "2,3";
        // The password is right and the request asks for 权限 1 as well; a reader must still not get
        // in.
        QTest::newRow("permission 1 asked for") << "t1001" << demo << "1"
                                                << "1,2,3";
        // Asks for invalid users outright; the account's own state decides, not the request.
        QTest::newRow("invalid users asked for") << "t1010" << demo << "0"
                                                 << "2,3";
        QTest::newRow("password instead of its digest") << "admin"
                                                        << "demo"
                                                        << "1"
                                                        << "2,3";
        QTest::newRow("empty digest") << "admin"
                                      << ""
                                      << "1"
                                      << "2,3";
    }

    void refusedLogins() {
        QFETCH(QString, user);
        QFETCH(QString, secret);
        QFETCH(QString, valid);
        QFETCH(QString, permissions);
        ServerFixture server;
        // A former operator who left, and a reader, both with the demo password.
        const std::string hash = deskserver::hashPassword(passwordDigest("demo"));
        // t1010 now has an operator's 权限 and a known password, so only his 有效 can be the reason
        // for the refusal. For t1001 below it is his 权限.
        server.execute("update users set 权限=2, password_hash=? where 用户名='t1010'", {hash});
        server.execute("update users set password_hash=? where 用户名='t1001'", {hash});

        DeskClient desk(server.port());
        // A successful login first, so that the end of this session can be seen after the failed
        // attempt.
        QCOMPARE(desk.login("admin", "demo").size(), std::size_t(2));
        const httplib::Result reply = desk.postForm("/selectusers", {{"username", user.toStdString()},
                                                                     {"pwdmd5", secret.toStdString()},
                                                                     {"youxiao", valid.toStdString()},
                                                                     {"quanxian", permissions.toStdString()}});
        QVERIFY(reply);
        const Json table = Json::parse(reply->body);
        QCOMPARE(table.size(), std::size_t(1)); // the header alone: the desk shows its login failure
        QCOMPARE(table[0].size(), std::size_t(12));
        // A failed attempt also ends the desk's earlier session.
        QVERIFY(desk.cookie().empty());
        // The cookie is gone on the client's side, and the write is refused as well.
        QCOMPARE(lendStatus(desk), 403);
    }

    // Login by user id, as the desk sends it after recognising a finger. Ids 1 and 2 are the
    // operators and open a session; id 3 is a reader and gets the header row alone.
    void fingerprintLoginOpensASessionForOperatorsOnly() {
        ServerFixture server;
        // This client has not logged in before, so the session comes from the fingerprint form
        // itself.
        DeskClient fresh(server.port());
        const Json byFinger = fresh.loginById("1");
        QCOMPARE(byFinger.size(), std::size_t(2));
        // Column 4 of the login row is 用户名, so the lending is recorded under the operator who was
        // recognised.
        QCOMPARE(lendStatus(fresh, byFinger[1][4].get<std::string>()), 200);

        DeskClient desk(server.port());
        desk.login("admin", "demo");
        const std::string first = desk.cookie();
        const Json switched = desk.loginById("2");
        QCOMPARE(switched[1][4], Json("desk"));
        // Changing the operator must give a new session, not carry the old token over to another
        // user.
        QVERIFY(!desk.cookie().empty() && desk.cookie() != first);
        QCOMPARE(lendStatus(desk, "desk"), 200);

        // A reader's finger does not log in, and the desk's session ends.
        QCOMPARE(desk.loginById("3").size(), std::size_t(1));
        QCOMPARE(lendStatus(desk), 403);
    }

    void passwordsAreStoredAsSaltedSlowHashes() {
        ServerFixture server;
        const std::string admin = server.queryText("select password_hash from users where 用户名='admin'");
        const std::string desk = server.queryText("select password_hash from users where 用户名='desk'");
        // The stored text names its method and its 600000 rounds ahead of the rest, so changing
        // either makes this check fail.
        QVERIFY(QString::fromStdString(admin).startsWith("pbkdf2-sha256$600000$"));
        QVERIFY(admin != desk); // same password, different salt
        QVERIFY(admin.find(passwordDigest("demo")) == std::string::npos);
        QVERIFY(deskserver::verifyPassword(passwordDigest("demo"), admin));
        // Differs in one capital letter only.
        QVERIFY(!deskserver::verifyPassword(passwordDigest("Demo"), admin));
        // Only the two operators have a hash; the readers' column stays NULL.
        QCOMPARE(server.queryText("select count(*) from users where password_hash is not null"), std::string("2"));
    }

    // Lets two desks write at the same time, each under its own operator, and checks that no
    // request is refused, lost or counted twice.
    void twoClientsKeepTheirOwnSessions() {
        ServerFixture server;
        DeskClient first(server.port());
        DeskClient second(server.port());
        QCOMPARE(first.login("admin", "demo").size(), std::size_t(2));
        QCOMPARE(second.login("desk", "demo").size(), std::size_t(2));
        QVERIFY(first.cookie() != second.cookie());

        int firstAccepted = 0;
        int secondAccepted = 0;
        // The second client and its counter are used by this thread alone until join(), and the
        // first pair by the main thread, so neither needs a lock.
        std::thread other([&] {
            for (int i = 0; i < 20; ++i)
                secondAccepted += lendStatus(second, "desk") == 200;
        });
        for (int i = 0; i < 20; ++i)
            firstAccepted += lendStatus(first, "admin") == 200;
        // secondAccepted may be read only after this.
        other.join();
        QCOMPARE(firstAccepted, 20);
        QCOMPARE(secondAccepted, 20);
        // 20 + 20 lendings, recognised by the fixed time from lendValues.
        QCOMPARE(server.queryText("select count(*) from jieyue where 借出时间='2024-09-01 10:00:00'"),
                 std::string("40"));

        // One desk's failed login ends its own session only.
        QCOMPARE(second.login("desk", "wrong").size(), std::size_t(1));
        QCOMPARE(lendStatus(second, "desk"), 403);
        QCOMPARE(lendStatus(first, "admin"), 200);
    }

    // A desk stays logged in across a restart of the server; the database keeps only the token's hash.
    void sessionsOutliveARestart() {
        ServerFixture server;
        DeskClient desk(server.port());
        QCOMPARE(desk.login("desk", "demo").size(), std::size_t(2));
        QCOMPARE(lendStatus(desk, "desk"), 200);

        // The client goes on with the port and cookie it has, so the fixture has to come back on
        // the same port with the same database.
        server.restart();
        QCOMPARE(lendStatus(desk, "desk"), 200);
        // One lending from before the restart and one from after it.
        QCOMPARE(
            server.queryText("select count(*) from jieyue where 借出管理员='desk' and 借出时间='2024-09-01 10:00:00'"),
            std::string("2"));

        // The cookie is a name and a value joined by "="; the token is what follows.
        const std::string token = desk.cookie().substr(desk.cookie().find('=') + 1);
        QCOMPARE(token.size(), std::size_t(64));
        QCOMPARE(server.queryText("select count(*) from sessions where token_hash=?",
                                  {deskserver::Sessions::tokenHash(token)}),
                 std::string("1"));
        // instr also finds the token inside a longer value, so it must not be stored even as part
        // of one.
        QCOMPARE(server.queryText("select count(*) from sessions where instr(token_hash, ?) > 0", {token}),
                 std::string("0"));
    }

    // Idle time since the last use decides: a used session lives on, one idle past the limit is refused
    // (and gone), also after a restart.
    void idleSessionsExpire_data() {
        // The limit is read from Sessions, so the rows follow when it changes. Both sides of it
        // are tested; the row with a restart shows that the age comes from the database and does
        // not begin again with the server.
        QTest::addColumn<qint64>("idle"); // seconds since the last use
        QTest::addColumn<bool>("restart");
        QTest::addColumn<int>("status");
        const qint64 limit = deskserver::Sessions::IdleLimitSeconds;
        QTest::newRow("an hour before the limit") << limit - 3600 << false << 200;
        QTest::newRow("a second past the limit") << limit + 1 << false << 403;
        QTest::newRow("past the limit, then a restart") << limit + 1 << true << 403;
    }
    void idleSessionsExpire() {
        QFETCH(qint64, idle);
        QFETCH(bool, restart);
        QFETCH(int, status);
        ServerFixture server;
        DeskClient desk(server.port());
        QCOMPARE(desk.login("desk", "demo").size(), std::size_t(2));
        // Moves the last use back instead of waiting. With limit + 1 the session is one second too
        // old at the next request.
        server.execute("update sessions set last_used = last_used - ?", {idle});
        if (restart)
            server.restart();
        // This request is the use that is judged: it either renews the session or finds it
        // expired.
        QCOMPARE(lendStatus(desk, "desk"), status);
        // Counted after the request, because an expired row goes away at the latest when it is
        // used.
        const std::string sessions = server.queryText("select count(*) from sessions");
        if (status == 200) {
            QCOMPARE(sessions, std::string("1"));
            // The use renewed it.
            const qint64 now = deskserver::Sessions::systemClock();
            // The row had been set back by nearly the whole limit, so a value within the last 60
            // seconds can only come from the lending above. The margin allows for a slow run.
            QVERIFY(std::stoll(server.queryText("select last_used from sessions")) >= now - 60);
            QCOMPARE(lendStatus(desk, "desk"), 200);
        } else {
            // Refusing is not enough; the expired row must be gone from the table too.
            QCOMPARE(sessions, std::string("0"));
            QCOMPARE(desk.login("desk", "demo").size(), std::size_t(2)); // a new login opens a new session
            QCOMPARE(lendStatus(desk, "desk"), 200);
        }
    }
};

QTEST_GUILESS_MAIN(SafetyTest)
#include "SafetyTest.moc"
