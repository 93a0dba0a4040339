// The reason a desk worker is shown for a failed step: plain Chinese for every kind of failure,
// never the HTTP library's own words, and the status of an error page.
#include "server/ConnectionConfig.h"
#include "server/ErrorReason.h"
#include "store/LocalStore.h"

#include <QtTest>

#include <functional>
#include <stdexcept>

using namespace desk;

Q_DECLARE_METATYPE(std::function<void()>)

class ErrorReasonTest : public QObject {
    Q_OBJECT

private slots:
    void reasons_data() {
        QTest::addColumn<std::function<void()>>("fail");
        QTest::addColumn<QString>("reason");
        const std::string curl = "Request to http://10.0.0.5:30303/select2 failed: ";
        QTest::newRow("refused") << std::function<void()>([curl] {
            throw ServerUnreachable(curl + "Failed to connect to 10.0.0.5 port 30303 after 0 ms: Couldn't connect");
        }) << "无法连接服务器";
        QTest::newRow("silent") << std::function<void()>([curl] {
            throw ServerTimeout(curl + "the server sent nothing for 30 s");
        }) << "服务器未及时应答";
        QTest::newRow("proxy error page") << std::function<void()>([] {
            throw ServerReplyError("The reply of http://x/select2 (status 502) is not JSON: parse error", 502);
        }) << "服务器返回错误：HTTP 502";
        QTest::newRow("not found") << std::function<void()>([] {
            throw ServerReplyError("The reply of http://x/xinxi (status 404) is not JSON", 404);
        }) << "服务器返回错误：HTTP 404";
        QTest::newRow("200 but not JSON") << std::function<void()>([] {
            throw ServerReplyError("The reply of http://x/select2 (status 200) is not JSON", 200);
        }) << "服务器的应答无法读取";
        QTest::newRow("configuration member missing")
            << std::function<void()>([] { configText(Json::object(), "datype"); }) << "服务器的应答无法读取";
        QTest::newRow("reply of the wrong shape")
            << std::function<void()>([] { requireTable(Json::object(), "open loans"); }) << "服务器的应答无法读取";
        QTest::newRow("json read as the wrong type")
            << std::function<void()>([] { (void)Json("x").get<int>(); }) << "服务器的应答无法读取";
        QTest::newRow("login no longer known") << std::function<void()>([] {
            throw ServerLoginRefused("The server refused the write to http://x/insert2: not logged in (status 401)");
        }) << "服务器已不认此次登录";
        QTest::newRow("connection reset mid-reply")
            << std::function<void()>([curl] { throw ServerError(curl + "Recv failure: Connection reset by peer"); })
            << "与服务器的通信中断";
        QTest::newRow("local store") << std::function<void()>([] { throw StoreError("disk is full"); })
                                     << "本机数据文件无法读写";
        QTest::newRow("anything else") << std::function<void()>([] {
            throw std::logic_error("vector::_M_range_check");
        }) << "出现意外错误";
    }
    void reasons() {
        QFETCH(std::function<void()>, fail);
        QFETCH(QString, reason);
        try {
            fail();
            QFAIL("nothing thrown");
        } catch (const std::exception &error) {
            QCOMPARE(plainReason(error), reason);
        }
    }
};

QTEST_GUILESS_MAIN(ErrorReasonTest)
#include "tst_errorreason.moc"
