// Reading a reply body as JSON: what is refused before any decoder sees it.
#include "server/QueryRequest.h"

#include <QtTest>

#include <string>

using desk::Json;

namespace {

std::string nested(int depth, const std::string &inner = "1") {
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

Json parse(const std::string &body) {
    return desk::parseReplyBody(body.data(), body.size());
}

} // namespace

class ReplyBodyTest : public QObject {
    Q_OBJECT

private slots:
    void accepted_data() {
        QTest::addColumn<QString>("body");
        QTest::newRow("table") << QStringLiteral(R"([["id","姓名"],[3,"李娜"]])");
        QTest::newRow("count") << QStringLiteral(R"({"i":1})");
        QTest::newRow("deepest allowed") << QString::fromStdString(nested(desk::MaxReplyDepth));
        // Brackets inside texts are no nesting, also after an escaped quote or backslash.
        QTest::newRow("brackets in texts")
            << QString::fromStdString("[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\\\\\"]");
        QTest::newRow("objects and arrays") << QString::fromStdString(nested(desk::MaxReplyDepth - 1, R"({"a":1})"));
    }
    void accepted() {
        QFETCH(QString, body);
        const std::string utf8 = body.toStdString();
        QCOMPARE(parse(utf8), Json::parse(utf8));
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("tooDeep");
        QTest::newRow("one level too deep") << QByteArray::fromStdString(nested(desk::MaxReplyDepth + 1)) << true;
        // 2 MB of brackets: copying or printing such a value overflowed the stack of a release build.
        QTest::newRow("a million levels") << QByteArray::fromStdString(nested(1000000)) << true;
        QTest::newRow("deep inside a row")
            << QByteArray::fromStdString(R"([["id"],[)" + nested(100, "{\"a\":[]}") + "]]") << true;
        QTest::newRow("not JSON") << QByteArray("Statement failed: no such column") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("unclosed") << QByteArray(R"([["id"],[1)") << false;
    }
    void refused() {
        QFETCH(QByteArray, body);
        QFETCH(bool, tooDeep);
        try {
            desk::parseReplyBody(body.constData(), std::size_t(body.size()));
            QFAIL("accepted");
        } catch (const Json::parse_error &) {
            QVERIFY(!tooDeep);
        } catch (const std::runtime_error &error) {
            QVERIFY(tooDeep);
            QVERIFY(QByteArray(error.what()).contains("deeper"));
        }
    }
};

QTEST_MAIN(ReplyBodyTest)
#include "tst_replybody.moc"
