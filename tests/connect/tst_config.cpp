#include "server/ConnectionConfig.h"

#include <QtTest>

using desk::Json;

class ConfigTest : public QObject {
    Q_OBJECT

private slots:
    void address_check_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no scheme") << "192.168.1.10:30303" << false;
        QTest::newRow("http ipv4 port") << "http://192.168.1.10:30303" << true;
        QTest::newRow("ipv4 without port") << "http://10.0.0.1" << true;
        QTest::newRow("https") << "https://desk.school.edu" << true;
        QTest::newRow("ftp") << "ftp://files.example.org:21" << true;
        QTest::newRow("capitals") << "HTTP://DESK.SCHOOL.EDU:30303" << true;
        QTest::newRow("localhost") << "http://localhost:30303" << true;
        QTest::newRow("ipv6 in brackets") << "http://[fe80::1]:30303" << true;
        QTest::newRow("trailing slash") << "http://127.0.0.1:30303/" << true;
        QTest::newRow("path") << "http://127.0.0.1:30303/desk/api" << true;
        QTest::newRow("query") << "http://127.0.0.1:30303?x=1" << true;
        QTest::newRow("blank inside") << "http://127.0.0.1:30303/a b" << false;
        QTest::newRow("blank in host") << "http://127.0.0 .1:30303" << false;
        QTest::newRow("other scheme") << "file:///etc/passwd" << false;
        QTest::newRow("bare word host") << "http://deskserver:30303" << false;
        QTest::newRow("empty") << "" << false;
    }
    void address_check() {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(desk::is_valid_url(address), valid);
    }

    void limits_are_integers_or_digit_texts_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("expected"); // -1: refused
        QTest::newRow("integer") << "3" << 3;
        QTest::newRow("digits") << "\"3\"" << 3;
        QTest::newRow("digits with blanks") << "\" 7 \"" << 7;
        QTest::newRow("real") << "3.5" << -1;
        QTest::newRow("words") << "\"three\"" << -1;
        QTest::newRow("negative text") << "\"-3\"" << -1;
        QTest::newRow("null") << "null" << -1;
        QTest::newRow("too large") << "99999999999" << -1;
    }
    void limits_are_integers_or_digit_texts() {
        QFETCH(QString, json);
        QFETCH(int, expected);
        const Json reply = {{"cishu", Json::parse(json.toStdString())}};
        if (expected < 0)
            QVERIFY_EXCEPTION_THROWN(desk::configLimit(reply, "cishu"), std::exception);
        else
            QCOMPARE(desk::configLimit(reply, "cishu"), expected);
        QVERIFY_EXCEPTION_THROWN(desk::configLimit(Json::object(), "cishu"), std::exception);
    }

    void the_logo_must_be_valid_base64() {
        QCOMPARE(desk::configLogo(Json{{"blob", "aGVsbG8="}}), QByteArray("hello"));
        QVERIFY(desk::configLogo(Json{{"blob", ""}}).isEmpty());
        QVERIFY_EXCEPTION_THROWN(desk::configLogo(Json{{"blob", "not base64!"}}), std::exception);
        QVERIFY_EXCEPTION_THROWN(desk::configLogo(Json{{"blob", 5}}), std::exception);
    }

    void lists_and_first_values() {
        const Json departments = Json::parse(R"([["部门"],["初三"],["初二"],["初三"],[null],["初一"]])");
        QCOMPARE(desk::distinctFirstColumn(departments), QStringList({"初三", "初二", "", "初一"}));
        QCOMPARE(desk::firstColumn(Json::parse(R"([["字段名"]])")), QStringList());
        QCOMPARE(desk::firstValue(Json::parse(R"({"s":"资产编号"})")), std::optional<QString>("资产编号"));
        QCOMPARE(desk::firstValue(Json::object()), std::nullopt);
        QCOMPARE(desk::firstValue(Json()), std::nullopt);
    }

    void permission_is_a_number() {
        auto row = [](Json value) {
            Json r = Json::array();
            for (int i = 0; i < 11; ++i)
                r.push_back("x");
            r.push_back(value);
            return r;
        };
        QCOMPARE(desk::deskPermission(row(2)), std::optional<int>(2));
        QCOMPARE(desk::deskPermission(row(3)), std::optional<int>(3));
        QCOMPARE(desk::deskPermission(row("2")), std::nullopt);
        QCOMPARE(desk::deskPermission(row(1)), std::nullopt);
        QCOMPARE(desk::deskPermission(row(nullptr)), std::nullopt);
    }
};

QTEST_APPLESS_MAIN(ConfigTest)
#include "tst_config.moc"
