// The demo data: what the desk needs to show every step, and the large set for benchmarks.
#include "DemoData.h"
#include "FingerModel.h"
#include "Passwords.h"
#include "support/ServerFixture.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QtTest>

#include <algorithm>

namespace {

// Reads a demo database directly.
class DemoFile {
public:
    // Opened read-only and without the create flag, so a query run here cannot alter the demo and
    // a wrong path does not leave a new empty database behind.
    explicit DemoFile(const std::string &path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
    // The handle belongs to this object. The tests hold a DemoFile as a local or a temporary and
    // do not copy it, so the handle is closed once.
    ~DemoFile() { sqlite3_close(db_); }

    // Every row, each value as text ("" for null).
    std::vector<std::vector<std::string>> rows(const std::string &sql) const {
        std::vector<std::vector<std::string>> result;
        sqlite3_stmt *statement = nullptr;
        // A statement that does not compile throws with SQLite's own message; otherwise a misspelt
        // column would look like an empty result.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto *text = sqlite3_column_text(statement, i);
                // SQLite hands out a null pointer for NULL, and a std::string must not be built
                // from one. The text also belongs to the statement and is gone after the next
                // step, so it is copied here. NULL and '' look alike to the callers; a test that
                // must tell them apart asks in SQL.
                row.emplace_back(text ? reinterpret_cast<const char *>(text) : "");
            }
            result.push_back(row);
        }
        sqlite3_finalize(statement);
        return result;
    }

    // The first column of the first row. With no row, at() throws std::out_of_range, so the query
    // has to yield one; a count(*) does so even for an empty table.
    std::string value(const std::string &sql) const { return rows(sql).at(0).at(0); }
    // Goes through the text form, so a value that does not begin with a number, NULL included,
    // makes std::stoi throw.
    int number(const std::string &sql) const { return std::stoi(value(sql)); }

    // The first column of every row, in the order of the query; further columns are dropped.
    std::vector<std::string> column(const std::string &sql) const {
        std::vector<std::string> values;
        for (const auto &row : rows(sql))
            values.push_back(row.at(0));
        return values;
    }

private:
    sqlite3 *db_ = nullptr;
};

// The date seven days ago, without a time, for comparing as text with full lending times. On the
// 17th it gives the 10th: a loan at "...-10 00:00:00" starts with the same ten characters but is
// longer, so it sorts after the cut-off and is not overdue, while "...-09 23:59:59" sorts before
// it and is.
std::string cutOff() {
    return QDate::currentDate().addDays(-7).toString("yyyy-MM-dd").toStdString();
}

} // namespace

// The slots share one standard demo, which initTestCase builds once in dir_ and the others read
// through DemoFile. Tests that need another password or size build their own demo in a separate
// temporary folder, because createDemo throws for a database that already exists.
class DemoDataTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others and skips them if it fails, so they can rely on
    // root_ and on the finished demo.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        root_ = dir_.path().toStdString();
        const deskserver::DemoSummary summary =
            deskserver::createDemo(root_ + "/demo.db", root_ + "/static", deskserver::DemoOptions{});
        QCOMPARE(summary.readers, 40);
        QCOMPARE(summary.templates, 12);
        // QCOMPARE wants both sides of the same type, hence the int around size().
        QCOMPARE(int(summary.operators.size()), 2);
    }

    // Checks that the users table holds the cases a desk meets: valid and invalid readers, two
    // students of one name, a missing photo. Lower bounds leave room for more data; exact counts
    // mark the cases other tests depend on.
    void readersCoverTheDesksCases() {
        const DemoFile demo(root_ + "/demo.db");
        // 权限 1 marks a reader; the two operators have 2 and 3 and are not counted.
        QCOMPARE(demo.number("select count(*) from users where 权限=1"), 40);
        QVERIFY(demo.number("select count(*) from users where 类别='学生' and 有效='1'") >= 20);
        QVERIFY(demo.number("select count(*) from users where 类别='教师' and 有效='1' and 权限=1") >= 5);
        // <> is not true for NULL, so this counts users with a stored value other than '1', not
        // users without one.
        QCOMPARE(demo.number("select count(*) from users where 有效<>'1'"), 3);
        QCOMPARE(demo.number("select count(*) from users where 姓名='王明' and 类别='学生' and 有效='1'"), 2);
        // count(distinct) ignores NULL, so a missing code fails this check as well as a repeated
        // one.
        QCOMPARE(demo.number("select count(distinct 编号) from users"), demo.number("select count(*) from users"));
        QCOMPARE(demo.number("select count(*) from users where 图片 is null or 图片=''"), 1);
        // The three type names run together without a separator: integer, text, integer. 有效 has to
        // be text because the tests and statements compare it with '1', and the protocol delivers
        // values in their stored type.
        QCOMPARE(demo.value("select typeof(权限) || typeof(有效) || typeof(查阅次数) from users limit 1"),
                 std::string("integertextinteger"));
        for (std::string path : demo.column("select 图片 from users where 图片 <> ''")) {
            // Some paths are stored with backslashes, as for T1003. They are turned round only in
            // this copy, to open the file; the stored value stays as it is.
            std::replace(path.begin(), path.end(), '\\', '/');
            QFile photo(QString::fromStdString(root_ + "/static/" + path));
            QVERIFY2(photo.open(QIODevice::ReadOnly), path.c_str());
            // The eight bytes every PNG file begins with, so a file that merely has the right name
            // does not pass.
            QVERIFY(photo.readAll().startsWith("\x89PNG\r\n\x1a\n"));
        }
    }

    void operatorsLogInWithTheGivenPassword() {
        const DemoFile demo(root_ + "/demo.db");
        // Sorted by 权限, so the expected list does not depend on the order of insertion.
        QCOMPARE(demo.column("select 用户名 || ':' || 权限 from users where 权限 in (2,3) order by 权限"),
                 (std::vector<std::string>{"admin:2", "desk:3"}));
        const std::string hash = demo.value("select password_hash from users where 用户名='admin'");
        // The stored hash is made from the password's digest, not from the password, so the digest
        // has to be computed first; verifyPassword takes it before the hash.
        QVERIFY(deskserver::verifyPassword(passwordDigest("demo"), hash));

        QTemporaryDir other;
        deskserver::DemoOptions options;
        // Non-ASCII characters and a space, to show that the option reaches the hash unchanged.
        options.password = "另一个 password";
        deskserver::createDemo(other.path().toStdString() + "/demo.db", other.path().toStdString() + "/static",
                               options);
        const std::string changed = DemoFile(other.path().toStdString() + "/demo.db")
                                        .value("select password_hash from users where 用户名='desk'");
        QVERIFY(deskserver::verifyPassword(passwordDigest("另一个 password"), changed));
        // The given password replaces the default one; without this check a demo that accepted
        // both would pass.
        QVERIFY(!deskserver::verifyPassword(passwordDigest("demo"), changed));
    }

    // Besides the item counts, this fixes the catalogue itemlbs, from which the desk's statements
    // read the fields to search, to record and to identify an item by.
    void itemsAndTheirFieldCatalogue() {
        const DemoFile demo(root_ + "/demo.db");
        QCOMPARE(demo.number("select count(*) from item"), 300);
        // length() counts characters for text, so each stored 条码 must have exactly ten.
        QCOMPARE(demo.number("select count(*) from item where length(条码)<>10"), 0);
        // The inner query yields one row per 条码 carried by exactly two valid items, and the outer
        // one counts those rows: one ambiguous code is wanted. A code on three items would not be
        // counted.
        QCOMPARE(demo.number("select count(*) from (select 条码 from item where 有效='1' group by 条码 "
                             "having count(*)=2)"),
                 1);
        QCOMPARE(demo.number("select count(*) from item where 有效<>'1'"), 1);
        // The result is ordered by 检索顺序, so the list checks the numbering as well as the choice of
        // fields.
        QCOMPARE(demo.column("SELECT 字段名 FROM itemlbs  where Web检索='检索' order by 检索顺序"),
                 (std::vector<std::string>{"条码", "名称", "资产编号", "存放位置"}));
        // Without an order by, the names come as SQLite scans the table, so this expectation also
        // fixes the order in which the catalogue rows are stored.
        QCOMPARE(demo.column("SELECT 字段名 FROM itemlbs where 是否记录='记录' "),
                 (std::vector<std::string>{"名称", "类别", "型号"}));
        QCOMPARE(demo.column("SELECT 字段名 FROM itemlbs where 特定类型='标识' "),
                 (std::vector<std::string>{"资产编号"}));
        // Every catalogued field is a column of the item table.
        QCOMPARE(demo.number("select count(*) from itemlbs where 字段名 not in "
                             "(select name from pragma_table_info('item'))"),
                 0);
    }

    // Checks that the records in jieyue lead to the different answers a desk can give a reader: at
    // the limit, overdue, or free to borrow. 状态 '1' is an open loan and '0' a returned one. The
    // open loans are dated relative to today, as cutOff() moves with the clock.
    void lendingRecordsGiveEveryVerdict() {
        const DemoFile demo(root_ + "/demo.db");
        const int records = demo.number("select count(*) from jieyue");
        QVERIFY(records >= 200 && records <= 500);
        // The column order matters, not just the names: "select *" delivers the columns in this
        // order, and the protocol tests pick values out of a record by position.
        QCOMPARE(
            demo.column("select name from pragma_table_info('jieyue') order by cid"),
            (std::vector<std::string>{"id", "项目标识", "项目速查字段", "项目摘要", "用户速查字段", "用户名", "姓名",
                                      "部门", "状态", "借出管理员", "借出时间", "归还管理员", "归还时间"}));
        QVERIFY(demo.number("select count(*) from jieyue where 状态='0' and 归还时间<>'' and 归还管理员<>''") > 200);
        // An open loan keeps '' in both return columns; one filled in would make the record look
        // half returned.
        QCOMPARE(demo.number("select count(*) from jieyue where 状态='1' and (归还时间<>'' or 归还管理员<>'')"), 0);
        // Ends inside the where clause on purpose: the checks for single readers append " and ..."
        // to it.
        const std::string overdue = "select count(*) from jieyue where 状态='1' and 借出时间 < '" + cutOff() + "'";
        QVERIFY(demo.number(overdue) >= 5);
        QVERIFY(demo.number("select count(*) from jieyue where 状态='1' and 借出时间 >= '" + cutOff() + "'") >= 10);
        QCOMPARE(demo.number("select count(*) from jieyue where 项目标识='非库项目'"), 3);
        // The overdue list's edges: a loan at the first second of the cut-off day (not overdue) and one
        // at the last second of the day before (overdue); overdue and current loans in several classes.
        const std::string before = QDate::currentDate().addDays(-8).toString("yyyy-MM-dd").toStdString();
        QCOMPARE(demo.number("select count(*) from jieyue where 状态='1' and 借出时间='" + cutOff() + " 00:00:00'"), 1);
        QCOMPARE(demo.number("select count(*) from jieyue where 状态='1' and 借出时间='" + before + " 23:59:59'"), 1);
        // The pattern keeps departments ending in 班, the school classes, and leaves out names such
        // as 化学组.
        QVERIFY(demo.number("select count(distinct 部门) from jieyue where 状态='1' and 借出时间 < '" + cutOff() +
                            "' and 部门 like '%班'") >= 3);
        QVERIFY(demo.number("select count(distinct 部门) from jieyue where 状态='1' and 借出时间 >= '" + cutOff() +
                            "' and 部门 like '%班'") >= 3);
        // Ids follow the lending time; no item is lent twice at once.
        QCOMPARE(
            demo.number("select count(*) from jieyue a join jieyue b on b.id=a.id+1 where b.借出时间 < a.借出时间"), 0);
        // 非库项目 stands on three records in place of an item's own mark, so it may repeat among open
        // loans and is left out here.
        QCOMPARE(
            demo.number("select count(*) from (select 项目标识 from jieyue where 状态='1' and 项目标识<>'非库项目' "
                        "group by 项目标识 having count(*)>1)"),
            0);
        // Nineteen characters are a date, a blank and a time: 10 + 1 + 8. Times are compared as
        // text, and that gives their true order only while every part has a fixed width.
        QCOMPARE(demo.number("select count(*) from jieyue where length(借出时间)<>19"), 0);

        // A student at the limit, overdue students, students who may borrow; each reader's records
        // carry the reader's code and login name. The two 王明 are in different classes: S2023002 has
        // an overdue loan, S2023029 none.
        QCOMPARE(demo.number("select count(*) from jieyue j join users u on u.编号=j.用户速查字段 and "
                             "u.用户名=j.用户名 and u.姓名=j.姓名"),
                 demo.number("select count(*) from jieyue"));
        // Three open loans are exactly the limit stored as cishu.
        QCOMPARE(demo.number("select count(*) from jieyue where 状态='1' and 用户速查字段='S2023001'"), 3);
        QVERIFY(demo.number(overdue + " and 用户速查字段='S2023002'") > 0);
        QCOMPARE(demo.number("select count(*) from jieyue where 状态='1' and 用户速查字段='S2023029'"), 0);
        QCOMPARE(demo.number("select count(distinct 部门) from users where 姓名='王明'"), 2);
        QVERIFY(demo.number(overdue + " and 用户速查字段='S2023003'") > 0);
        // No filter on 有效: among the invalid students, too, nobody else may have three open loans,
        // so S2023001 stays the one case at the limit.
        QCOMPARE(demo.number("select count(*) from users u where 类别='学生' and 编号 <> 'S2023001' and "
                             "(select count(*) from jieyue where 状态='1' and 用户速查字段=u.编号) >= 3"),
                 0);
        // Most students may borrow: below the limit and nothing overdue.
        QVERIFY(demo.number("select count(*) from users u where 类别='学生' and 有效='1' and "
                            "(select count(*) from jieyue where 状态='1' and 用户速查字段=u.编号) < 3 and not exists "
                            "(select 1 from jieyue where 状态='1' and 用户速查字段=u.编号 and 借出时间 < '" +
                            cutOff() + "')") >= 20);
    }

    void settingsAndTemplates() {
        const DemoFile demo(root_ + "/demo.db");
        QCOMPARE(demo.value("select value from settings where name='userSCZD'"), std::string("编号"));
        // typeof joined to the value shows both at once: an integer 3 gives "integer3", the text
        // '3' would give "text3".
        QCOMPARE(demo.value("select typeof(value) || value from settings where name='cishu'"), std::string("integer3"));
        QCOMPARE(demo.value("select typeof(value) || value from settings where name='tianshu'"),
                 std::string("integer7"));
        // Each stored template is joined to its user, because the expected bytes are computed from
        // the user's 编号. rowid keeps the order in which the rows were stored.
        const auto rows = demo.rows("select u.编号, u.权限, hex(f.template) from fingerprints f join users u "
                                    "on u.id=f.user_id order by f.rowid");
        QCOMPARE(int(rows.size()), 12);
        int operators = 0;
        for (const auto &row : rows) {
            const fingermodel::ReferenceTemplate expected = fingermodel::referenceTemplate(row[0]);
            // SQLite's hex() writes capital letters and QByteArray::toHex() small ones, so the
            // expected side is raised before comparing.
            QCOMPARE(row[2], QByteArray(reinterpret_cast<const char *>(expected.data()), int(expected.size()))
                                 .toHex()
                                 .toUpper()
                                 .toStdString());
            // A true comparison adds 1. Two of the twelve templates belong to operators, which
            // leaves ten for readers.
            operators += row[1] != "1";
        }
        QCOMPARE(operators, 2);
    }

    // Works on the shared demo from initTestCase, which must already be there. The call has to
    // throw and also leave the file as it was, so the file's hash is taken before and after.
    void anExistingDatabaseIsNeverReplaced() {
        const QString path = QString::fromStdString(root_ + "/demo.db");
        // Reads the file anew at each call, so the second hash shows its state after the refused
        // attempt.
        const auto digest = [&path] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        };
        const QByteArray before = digest();
        QVERIFY_EXCEPTION_THROWN(
            deskserver::createDemo(root_ + "/demo.db", root_ + "/static", deskserver::DemoOptions{}),
            std::runtime_error);
        QCOMPARE(digest(), before);
    }

    // The large set has fixed sizes, so that benchmark runs work on the same amounts. The record
    // count is checked twice, as reported by createDemo and as found in the table.
    void largeDemoForBenchmarks() {
        QTemporaryDir large;
        const std::string path = large.path().toStdString();
        deskserver::DemoOptions options;
        options.size = deskserver::DemoSize::Large;
        const deskserver::DemoSummary summary = deskserver::createDemo(path + "/demo.db", path + "/static", options);
        QCOMPARE(summary.records, 100000);
        const DemoFile demo(path + "/demo.db");
        QCOMPARE(demo.number("select count(*) from jieyue"), 100000);
        QCOMPARE(demo.number("select count(*) from item"), 10000);
        QCOMPARE(demo.number("select count(*) from users where 权限=1"), 2000);
        QCOMPARE(demo.number("select count(*) from fingerprints"), 5000);
        // Enough open loans must remain for the queries on them to have work to do; only a lower
        // bound is fixed.
        QVERIFY(demo.number("select count(*) from jieyue where 状态='1'") > 1000);
    }

private:
    // Removes the folder and the demo in it when the test object is destroyed.
    QTemporaryDir dir_;
    // The path of dir_ as a std::string, set in initTestCase and empty before that.
    std::string root_;
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DemoDataTest)
#include "DemoDataTest.moc"
