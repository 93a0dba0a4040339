// Writes without a clear reply: which replies answer a write, which answers a check gives, the
// outcome of each pairing, and the lookups that tell whether a lend or a return took effect.
#include "desk/Lending.h"
#include "desk/ReconciledWrite.h"
#include "desk/Returns.h"

#include <QtTest>

#include <optional>
#include <stdexcept>

using desk::Json;
using desk::WriteOutcome;

// Makes WriteOutcome usable as a test column with addColumn and QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(WriteOutcome)

namespace {

// -1 nothing, 0 false, 1 true
int tri(const std::optional<bool> &value) {
    // Folds the three states into one int, so that a single column can expect "no answer" as well
    // as true and false.
    return value ? int(*value) : -1;
}

// The fields go by position, in the column order of jieyue without the id: item at 1, reader at 3,
// lending operator at 8, lending time at 9. lendCheckQuery and sameLend depend on these places.
QStringList record(const QString &item, const QString &reader, const QString &op, const QString &time) {
    return {QStringLiteral("ZC-1"),
            item,
            QStringLiteral("摘要"),
            reader,
            QStringLiteral("u1"),
            QStringLiteral("张伟"),
            QStringLiteral("高一"),
            QStringLiteral("1"),
            op,
            time,
            QString(),
            QString()};
}

} // namespace

// These tests need neither a window nor a server: replies are JSON texts, and a lost connection is
// an exception thrown by a callback. The reply readers are tested first, then the decision built
// on such replies, then the queries and comparisons used to find out what happened.
class ReconcileTest : public QObject {
    Q_OBJECT

private slots:
    void clearCountAndCheckAnswer_data() {
        // Each reply is read in both ways, as the answer to a write (count) and as the answer to a
        // check (check), with the expected values in the form that tri gives.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("check");
        QTest::newRow("count 1") << QByteArray(R"({"i":1})") << 1 << -1;
        QTest::newRow("count 0") << QByteArray(R"({"i":0})") << 0 << -1;
        // Any JSON number will do, and it need not be 1: 2.0 still means written.
        QTest::newRow("count as a float") << QByteArray(R"({"i":2.0})") << 1 << -1;
        // A number sent as text is not a clear count. It gives no answer, not false, so the write
        // is still open and must be checked.
        QTest::newRow("count as text") << QByteArray(R"({"i":"1"})") << -1 << -1;
        QTest::newRow("no count") << QByteArray(R"({"ok":true})") << -1 << -1;
        QTest::newRow("null") << QByteArray("null") << -1 << 0;
        QTest::newRow("a row") << QByteArray(R"([["id"],[5]])") << -1 << 1;
        // The first row of a table holds the column names, so a table of one row has no data: the
        // answer is a clear no.
        QTest::newRow("column names alone") << QByteArray(R"([["id"]])") << -1 << 0;
        QTest::newRow("empty array") << QByteArray("[]") << -1 << 0;
        // A table whose first row is not a list is malformed. It gives no answer, because taking
        // it as "no rows" would report a write as missing on the strength of a garbled reply.
        QTest::newRow("header not an array") << QByteArray(R"([5,[5]])") << -1 << -1;
        QTest::newRow("table as object") << QByteArray(R"({"id":5})") << -1 << -1;
    }
    void clearCountAndCheckAnswer() {
        QFETCH(QByteArray, reply);
        QFETCH(int, count);
        QFETCH(int, check);
        const Json value = Json::parse(reply.toStdString());
        QCOMPARE(tri(desk::clearCount(value)), count);
        QCOMPARE(tri(desk::checkAnswer(value)), check);
    }

    void reconciledWrite_data() {
        QTest::addColumn<QByteArray>("write"); // a reply, or "throw"
        QTest::addColumn<QByteArray>("check"); // a reply, or "throw"
        QTest::addColumn<WriteOutcome>("outcome");
        QTest::addColumn<bool>("asked");
        const QByteArray row = R"([["id"],[5]])", none = R"([["id"]])";
        // The check would throw here. The outcome Written with asked false proves that a clear
        // count ends the matter without a check.
        QTest::newRow("written") << QByteArray(R"({"i":1})") << QByteArray("throw") << WriteOutcome::Written << false;
        // The check would find a row, but a count of 0 is a clear refusal, and the check must not
        // overrule it.
        QTest::newRow("refused") << QByteArray(R"({"i":0})") << row << WriteOutcome::NotWritten << false;
        QTest::newRow("reply lost, written") << QByteArray("throw") << row << WriteOutcome::Written << true;
        QTest::newRow("reply lost, not written") << QByteArray("throw") << none << WriteOutcome::NotWritten << true;
        QTest::newRow("reply lost, check fails")
            << QByteArray("throw") << QByteArray("throw") << WriteOutcome::Unknown << true;
        // This reply would be a clear yes to a write, but it is no table and so answers no check;
        // the outcome stays Unknown.
        QTest::newRow("reply lost, check garbled")
            << QByteArray("throw") << QByteArray(R"({"i":1})") << WriteOutcome::Unknown << true;
        QTest::newRow("wrong shape, written") << QByteArray(R"({"ok":1})") << row << WriteOutcome::Written << true;
        // An empty array means "no rows" to a check but carries no count, so as the reply to a
        // write it leads to the check.
        QTest::newRow("wrong shape, not written") << QByteArray("[]") << none << WriteOutcome::NotWritten << true;
    }
    void reconciledWrite() {
        QFETCH(QByteArray, write);
        QFETCH(QByteArray, check);
        QFETCH(WriteOutcome, outcome);
        QFETCH(bool, asked);
        int checks = 0;
        auto reply = [](const QByteArray &text) {
            if (text == "throw")
                throw std::runtime_error("Request failed: connection closed");
            return Json::parse(text.toStdString());
        };
        std::string why;
        QCOMPARE(desk::reconciledWrite([&] { return reply(write); },
                                       [&] {
                                           ++checks;
                                           return reply(check);
                                       },
                                       &why),
                 outcome);
        // The check runs at most once, even when it throws: a failed check is not repeated.
        QCOMPARE(checks, asked ? 1 : 0);
        // The reason is filled in whenever the write had no clear reply, even if the check then
        // settles the outcome as Written.
        QCOMPARE(why.empty(), !asked);
    }

    // The lend is found by what it wrote; every value travels as a parameter.
    void lendCheckQuery() {
        const desk::QueryRequest request =
            desk::lendCheckQuery(record("2024000001", "S1", "admin", "2024-09-02 10:00:00"));
        QCOMPARE(QString::fromStdString(request.selStr),
                 QStringLiteral("select id from jieyue where 项目速查字段=? and 项目标识=? and 用户速查字段=? and "
                                "借出管理员=? and 借出时间=? order by id desc"));
        // The parameters follow the question marks, not the record: the item code from place 1
        // comes before the identifier from place 0.
        QCOMPARE(request.selParams, Json::parse(R"(["2024000001","ZC-1","S1","admin","2024-09-02 10:00:00"])"));
        QVERIFY(request.colNumFile.has_value());
        // A record that is too short is refused with an exception, before its missing fields could
        // be read.
        QVERIFY_EXCEPTION_THROWN(desk::lendCheckQuery(QStringList{QStringLiteral("x")}), std::invalid_argument);
    }

    void returnCheckQuery() {
        const desk::QueryRequest request = desk::returnCheckQuery(
            desk::returnValues(QStringLiteral("desk"), QStringLiteral("2024-09-02 10:00:00"), 7));
        QCOMPARE(QString::fromStdString(request.selStr),
                 QStringLiteral("select id from jieyue where id=? and 状态=? and 归还管理员=? and 归还时间=?"));
        // The id comes first and stays a JSON number, while the state "0" is text.
        QCOMPARE(request.selParams, Json::parse(R"([7,"0","desk","2024-09-02 10:00:00"])"));
        QVERIFY_EXCEPTION_THROWN(desk::returnCheckQuery(Json::array({"0"})), std::invalid_argument);
    }

    // The journal knows a server by the address its connection reached, however it was spelled.
    void peerText_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("peer");
        QTest::newRow("IPv4 loopback") << "http" << "127.0.0.1" << "http://loopback:30303";
        QTest::newRow("another loopback address") << "HTTP" << "127.0.1.1" << "http://loopback:30303";
        QTest::newRow("IPv6 loopback") << "http" << "::1" << "http://loopback:30303";
        QTest::newRow("LAN address") << "https" << "192.168.1.10" << "https://192.168.1.10:30303";
        // An IPv4 address mapped into IPv6 is written as plain IPv4, so both kinds of socket give
        // the same server the same text.
        QTest::newRow("IPv4 mapped into IPv6") << "http" << "::ffff:192.168.1.10" << "http://192.168.1.10:30303";
        // The brackets keep the colons of the address apart from the one before the port.
        QTest::newRow("IPv6") << "http" << "FE80::1" << "http://[fe80::1]:30303";
    }
    void peerText() {
        QFETCH(QString, scheme);
        QFETCH(QString, ip);
        QFETCH(QString, peer);
        QCOMPARE(desk::peerText(scheme, ip, 30303), peer);
    }

    // A second try of a lend is the same item to the same reader, whoever lends it and whenever.
    void sameLend() {
        const QStringList first = record("2024000001", "S1", "admin", "2024-09-02 10:00:00");
        // Operator and time both differ here, and it is still the same lend. The two lines below
        // change one field each, item and then reader, and either is enough to make it another
        // lend.
        QVERIFY(desk::sameLend(first, record("2024000001", "S1", "desk", "2024-09-02 10:00:30")));
        QVERIFY(!desk::sameLend(first, record("2024000002", "S1", "admin", "2024-09-02 10:00:00")));
        QVERIFY(!desk::sameLend(first, record("2024000001", "S2", "admin", "2024-09-02 10:00:00")));
    }
};

// No widgets are used, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(ReconcileTest)
#include "tst_reconcile.moc"
