// The protocol client against real servers on loopback: cpp-httplib for ordinary exchanges,
// raw sockets for servers that refuse, never answer or stop sending.
#include "server/ServerConnection.h"
#include "server/ErrorReason.h"

#include <httplib.h>

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using desk::Json;
using desk::ServerConnection;
using desk::ServerError;

namespace {

// What the server saw of one request.
struct Seen {
    std::string method;
    std::string path;   // decoded
    std::string target; // as sent
    std::string body;
    std::string contentType;
    int contentTypeCount = 0;
    std::string cookie;
    int remotePort = 0;
    httplib::Params params;
};

const char *const tableReply = R"([["名称","n"],["甲",5.0],["乙",5],[null,true]])";
const QByteArray templateReply("\x81\xa1\x37\xc4\x02\x01\x00", 7); // {"7": bin 01 00}
const QByteArray photoBytes("\x89PNG\r\n\x1a\n\x00\xff\xfe photo", 17);

// An HTTP server on 127.0.0.1 with an ephemeral port that records every request.
class LoopbackServer {
public:
    using Responder = std::function<void(const httplib::Request &, httplib::Response &)>;

    LoopbackServer() {
        http.set_tcp_nodelay(true);
        http.set_keep_alive_max_count(1000);
        const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
            Responder respond;
            {
                std::lock_guard<std::mutex> lock(mutex);
                Seen seen;
                seen.method = request.method;
                seen.path = request.path;
                seen.target = request.target;
                seen.body = request.body;
                seen.contentType = request.get_header_value("Content-Type");
                seen.contentTypeCount = static_cast<int>(request.get_header_value_count("Content-Type"));
                seen.cookie = request.get_header_value("Cookie");
                seen.remotePort = request.remote_port;
                seen.params = request.params;
                requests.push_back(seen);
                respond = responder;
            }
            respond(request, response);
        };
        http.Get(".*", handler);
        http.Post(".*", handler);
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reset();
    }
    ~LoopbackServer() {
        http.stop();
        thread.join();
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // Forget the requests and answer as by default: the template bytes for /loadzhiweis,
    // files under /static (404 when the name holds "missing"), a table for everything else.
    void reset() {
        setResponder([](const httplib::Request &request, httplib::Response &response) {
            if (request.path.find("/loadzhiweis") != std::string::npos)
                response.set_content(templateReply.toStdString(), "application/msgpack");
            else if (request.path.find("missing") != std::string::npos) {
                response.status = 404;
                response.set_content("no such file", "text/plain");
            } else if (request.path.find("/static/") != std::string::npos)
                response.set_content(photoBytes.toStdString(), "image/png");
            else
                response.set_content(tableReply, "application/json");
        });
    }
    void setResponder(Responder respond) {
        std::lock_guard<std::mutex> lock(mutex);
        responder = std::move(respond);
        requests.clear();
    }
    std::vector<Seen> seen() const {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    httplib::Server http;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    Responder responder;
    std::vector<Seen> requests;
};

// A TCP socket bound to 127.0.0.1 with an ephemeral port. Without listen() it refuses
// connections while keeping the port taken.
class RawSocket {
public:
    explicit RawSocket(bool listening, int backlog = 8) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            (listening && ::listen(fd, backlog) != 0) ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("cannot open a loopback socket");
        port = ntohs(address.sin_port);
    }
    ~RawSocket() { ::close(fd); }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    // A plain client connection that completes its handshake and then sits in the accept queue.
    int connectClient() const {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            qFatal("cannot connect to the loopback socket");
        return client;
    }

    int fd = -1;
    quint16 port = 0;
};

// Accepts one connection, reads the request head, sends the start of a reply and then nothing.
class StallingServer {
public:
    StallingServer() : socket(true) {
        thread = std::thread([this] {
            const int client = ::accept(socket.fd, nullptr, nullptr);
            if (client < 0)
                return;
            std::string head;
            char buffer[4096];
            ssize_t got = 0;
            while (head.find("\r\n\r\n") == std::string::npos && (got = ::recv(client, buffer, sizeof buffer, 0)) > 0)
                head.append(buffer, static_cast<size_t>(got));
            const std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                      "Content-Length: 100\r\n\r\n[[\"a\"]";
            ::send(client, start.data(), start.size(), MSG_NOSIGNAL);
            while (::recv(client, buffer, sizeof buffer, 0) > 0) // until the client gives up
                ;
            ::close(client);
        });
    }
    ~StallingServer() {
        ::shutdown(socket.fd, SHUT_RDWR); // wakes accept() if no client came
        thread.join();
    }
    QString base() const { return socket.base(); }

private:
    RawSocket socket;
    std::thread thread;
};

// Accepts one connection, reads the request head and answers 200 with a body that never ends:
// chunked, or without a length until the connection closes, or with a length far beyond any cap.
// It stops only when the client closes; `sent` counts the body bytes it got out.
class FloodingServer {
public:
    enum class Kind { Chunked, UntilClose, LongLength, ExactBody };

    explicit FloodingServer(Kind kind, std::string exactBody = std::string()) : socket(true) {
        thread = std::thread([this, kind, exactBody] {
            const int client = ::accept(socket.fd, nullptr, nullptr);
            if (client < 0)
                return;
            std::string head;
            char buffer[4096];
            ssize_t got = 0;
            while (head.find("\r\n\r\n") == std::string::npos && (got = ::recv(client, buffer, sizeof buffer, 0)) > 0)
                head.append(buffer, static_cast<size_t>(got));
            std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
            if (kind == Kind::Chunked)
                start += "Transfer-Encoding: chunked\r\n";
            else if (kind == Kind::LongLength)
                start += "Content-Length: 1099511627776\r\n"; // 1 TB
            else if (kind == Kind::ExactBody)
                start += "Content-Length: " + std::to_string(exactBody.size()) + "\r\nConnection: close\r\n";
            else
                start += "Connection: close\r\n";
            start += "\r\n";
            if (::send(client, start.data(), start.size(), MSG_NOSIGNAL) < 0) {
                ::close(client);
                return;
            }
            if (kind == Kind::ExactBody) {
                // Unread request bytes at close() would reset the connection under the reply.
                sendAll(client, exactBody);
                ::shutdown(client, SHUT_WR);
                while (::recv(client, buffer, sizeof buffer, 0) > 0)
                    ;
            } else {
                // A table that never ends: "[[" and then rows for ever.
                const std::string rows = "[[\"a\"]" + repeat(",[\"0123456789\"]", 4000);
                std::string piece = rows;
                if (kind == Kind::Chunked) {
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    piece = size + piece + "\r\n";
                }
                while (sendAll(client, piece))
                    sent += rows.size();
            }
            ::close(client);
        });
    }
    ~FloodingServer() {
        ::shutdown(socket.fd, SHUT_RDWR); // wakes accept() if no client came
        thread.join();
    }
    QString base() const { return socket.base(); }

    std::atomic<long long> sent{0};

private:
    static std::string repeat(const std::string &text, int times) {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += text;
        return result;
    }
    static bool sendAll(int client, const std::string &data) {
        for (size_t done = 0; done < data.size();) {
            const ssize_t n = ::send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    RawSocket socket;
    std::thread thread;
};

const QString password = QStringLiteral("密码 p&=1+%");
const QByteArray passwordDigest = "fc41ea371bb7e49a1f1f369ee92ab38b"; // md5 of the password's UTF-8 bytes

// One call per endpoint; JSON replies come back dumped, raw replies as they are.
QByteArray callEndpoint(ServerConnection &client, const QString &base, const QString &endpoint) {
    const std::string sel = "select * from users where 姓名=? and 序号>? and x<?";
    const Json params = Json::array({"%张_三%", 7, 2.5});
    const auto dumped = [](const Json &reply) { return QByteArray::fromStdString(reply.dump()); };
    if (endpoint == "xinxi")
        return dumped(client.xinxi(base));
    if (endpoint == "select2")
        return dumped(client.select2(base, desk::query(sel, params, {9})));
    if (endpoint == "select2 statement")
        return dumped(client.select2(base, desk::statement(sel, params)));
    if (endpoint == "selecttop2")
        return dumped(client.selecttop2(base, desk::query(sel, params)));
    if (endpoint == "selectisexit2")
        return dumped(client.selectisexit2(base, desk::statement(sel, params)));
    if (endpoint == "insert2")
        return dumped(client.insert2(base, desk::statement(sel, params)));
    if (endpoint == "insert2 query")
        return dumped(client.insert2(base, desk::query(sel, params, {9})));
    if (endpoint == "update2")
        return dumped(client.update2(base, desk::statement(sel, params)));
    if (endpoint == "selectusersByPassword")
        return dumped(client.selectusersByPassword(base, QStringLiteral("王五"), password));
    if (endpoint == "selectusersByUid")
        return dumped(client.selectusersByUid(base, QStringLiteral("17")));
    if (endpoint == "loadzhiweis")
        return client.loadzhiweis(base).body;
    qFatal("unknown endpoint");
}

} // namespace

class ServerConnectionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackServer> server;
    // One client serves the shared tests one after the other, as the window's does, so each
    // request also shows that nothing of the previous one leaks into it.
    std::unique_ptr<ServerConnection> sessn;

private slots:
    void initTestCase() {
        server = std::make_unique<LoopbackServer>();
        sessn = std::make_unique<ServerConnection>();
    }
    void init() { server->reset(); }
    void cleanupTestCase() {
        sessn.reset();
        server.reset();
    }

    void defaultTimeLimits() {
        QCOMPARE(sessn->limits().connectMs, 5000L);
        QCOMPARE(sessn->limits().stallSeconds, 30L);
    }

    void endpoints_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        const QByteArray json = "application/json";
        const QByteArray form = "application/x-www-form-urlencoded";
        const QByteArray withFiles = R"({"selStr":"select * from users where 姓名=? and 序号>? and x<?",)"
                                     R"("selParams":["%张_三%",7,2.5],"colNumFile":[9]})";
        const QByteArray withNoFiles = R"({"selStr":"select * from users where 姓名=? and 序号>? and x<?",)"
                                       R"("selParams":["%张_三%",7,2.5],"colNumFile":[]})";
        const QByteArray countBody = R"({"selStr":"select * from users where 姓名=? and 序号>? and x<?",)"
                                     R"("selParams":["%张_三%",7,2.5]})";
        QTest::newRow("xinxi") << "xinxi" << QByteArray("GET") << QByteArray("/xinxi") << QByteArray() << QByteArray();
        QTest::newRow("select2") << "select2" << QByteArray("POST") << QByteArray("/select2") << json << withFiles;
        QTest::newRow("select2 given no colNumFile sends []")
            << "select2 statement" << QByteArray("POST") << QByteArray("/select2") << json << withNoFiles;
        QTest::newRow("selecttop2") << "selecttop2" << QByteArray("POST") << QByteArray("/selecttop2") << json
                                    << withNoFiles;
        QTest::newRow("selectisexit2") << "selectisexit2" << QByteArray("POST") << QByteArray("/selectisexit2") << json
                                       << countBody;
        QTest::newRow("insert2") << "insert2" << QByteArray("POST") << QByteArray("/insert2") << json << countBody;
        QTest::newRow("insert2 given colNumFile drops it")
            << "insert2 query" << QByteArray("POST") << QByteArray("/insert2") << json << countBody;
        QTest::newRow("update2") << "update2" << QByteArray("POST") << QByteArray("/update2") << json << countBody;
        QTest::newRow("selectusers by password")
            << "selectusersByPassword" << QByteArray("POST") << QByteArray("/selectusers") << form
            << "username=%E7%8E%8B%E4%BA%94&pwdmd5=" + passwordDigest + "&youxiao=1&quanxian=2%2C3";
        QTest::newRow("selectusers by uid") << "selectusersByUid" << QByteArray("POST") << QByteArray("/selectusers")
                                            << form << QByteArray("uid=17&youxiao=1&quanxian=2%2C3");
        QTest::newRow("loadzhiweis") << "loadzhiweis" << QByteArray("GET") << QByteArray("/loadzhiweis") << QByteArray()
                                     << QByteArray();
    }
    void endpoints() {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);

        const QByteArray reply = callEndpoint(*sessn, server->base(), endpoint);

        const std::vector<Seen> seen = server->seen();
        QCOMPARE(int(seen.size()), 1);
        QCOMPARE(QByteArray::fromStdString(seen[0].method), method);
        QCOMPARE(QByteArray::fromStdString(seen[0].target), path);
        QCOMPARE(QByteArray::fromStdString(seen[0].contentType), contentType);
        QCOMPARE(seen[0].contentTypeCount, contentType.isEmpty() ? 0 : 1);
        QCOMPARE(QByteArray::fromStdString(seen[0].body), body);
        // The reply keeps member order, raw UTF-8 and 5.0 apart from 5.
        QCOMPARE(reply, endpoint == "loadzhiweis" ? templateReply : QByteArray(tableReply));
    }

    void formFieldsDecodeOnServer() {
        sessn->selectusersByPassword(server->base(), QStringLiteral("a&b=c+d 王"), password);
        const std::vector<Seen> seen = server->seen();
        QCOMPARE(int(seen.size()), 1);
        const httplib::Params expected{{"username", "a&b=c+d 王"},
                                       {"pwdmd5", passwordDigest.toStdString()},
                                       {"youxiao", "1"},
                                       {"quanxian", "2,3"}};
        QVERIFY(seen[0].params == expected);
    }

    void statusIsNotJudged() {
        server->setResponder([](const httplib::Request &, httplib::Response &response) {
            response.status = 500;
            response.set_content(R"({"i":0})", "application/json");
        });
        QCOMPARE(sessn->insert2(server->base(), desk::statement("x", Json::array())).dump(), std::string(R"({"i":0})"));
        QCOMPARE(sessn->get(server->base() + "/anything").status, 500L);
    }

    void redirectsAreNotFollowed() {
        server->setResponder(
            [](const httplib::Request &, httplib::Response &response) { response.set_redirect("/elsewhere"); });
        QCOMPARE(sessn->get(server->base() + "/xinxi").status, 302L);
        QCOMPARE(int(server->seen().size()), 1);
    }

    void otherSchemesAreRefused() {
        // The address is typed by the operator; it must not reach local files or other protocols.
        QVERIFY_EXCEPTION_THROWN(sessn->get(QStringLiteral("file:///etc/hostname")), ServerError);
        QVERIFY_EXCEPTION_THROWN(sessn->storedFile(QStringLiteral("file:///etc"), QStringLiteral("hostname")),
                                 ServerError);
    }

    void cookieSetByOneReplyIsSentWithTheNext() {
        server->setResponder([](const httplib::Request &request, httplib::Response &response) {
            if (request.path == "/selectusers")
                response.set_header("Set-Cookie", "session=abc123; Path=/; HttpOnly");
            response.set_content(tableReply, "application/json");
        });
        ServerConnection client;
        client.xinxi(server->base());
        client.selectusersByUid(server->base(), QStringLiteral("17"));
        client.insert2(server->base(), desk::statement("x", Json::array()));
        client.storedFile(server->base(), QStringLiteral("a.jpg"));

        const std::vector<Seen> seen = server->seen();
        QCOMPARE(int(seen.size()), 4);
        QCOMPARE(seen[0].cookie, std::string());
        QCOMPARE(seen[1].cookie, std::string());
        QCOMPARE(seen[2].cookie, std::string("session=abc123"));
        QCOMPARE(seen[3].cookie, std::string("session=abc123"));
    }

    // Reads share the kept connection. A write goes out on a new connection (a reused one that
    // closes before replying would make the HTTP library send the write again), which is then
    // kept for what follows.
    void readsShareOneConnectionAndWritesOpenTheirOwn() {
        ServerConnection client;
        for (int round = 0; round < 5; ++round) {
            client.xinxi(server->base());
            client.select2(server->base(), desk::query("x", Json::array()));
            client.insert2(server->base(), desk::statement("x", Json::array()));
            client.selectusersByUid(server->base(), QStringLiteral("17"));
            QVERIFY(client.storedFile(server->base(), QStringLiteral("a.jpg")));
            QVERIFY(!client.storedFile(server->base(), QStringLiteral("missing.jpg")));
            client.loadzhiweis(server->base());
        }
        ServerConnection secondClient; // a control: another client opens its own connection
        secondClient.xinxi(server->base());

        const std::vector<Seen> seen = server->seen();
        QCOMPARE(int(seen.size()), 36);
        std::set<int> clientPorts;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const bool write = i < 35 && i % 7 == 2;
            const bool fresh = clientPorts.insert(seen[i].remotePort).second;
            QCOMPARE(fresh, i == 0 || write || i == 35);
            if (i > 0 && i < 35 && !write)
                QCOMPARE(seen[i].remotePort, seen[i - 1].remotePort);
        }
        QCOMPARE(int(clientPorts.size()), 1 + 5 + 1);
    }

    void storedFile_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("path");   // decoded on the server; empty when no request is made
        QTest::addColumn<QByteArray>("target"); // as sent
        QTest::addColumn<bool>("found");

        QTest::newRow("windows path with blanks and Chinese")
            << QStringLiteral("  \\照片\\2023 级\\张 三.jpg \t") << QByteArray("/static/照片/2023 级/张 三.jpg")
            << QByteArray("/static/%E7%85%A7%E7%89%87/2023%20%E7%BA%A7/%E5%BC%A0%20%E4%B8%89.jpg") << true;
        QTest::newRow("slashes at both ends") << QStringLiteral("//photos/a.jpg/") << QByteArray("/static/photos/a.jpg")
                                              << QByteArray("/static/photos/a.jpg") << true;
        QTest::newRow("URL syntax characters")
            << QStringLiteral("p/a%b#c?d+e&f.jpg") << QByteArray("/static/p/a%b#c?d+e&f.jpg")
            << QByteArray("/static/p/a%25b%23c%3Fd%2Be%26f.jpg") << true;
        QTest::newRow("404 gives no image") << QStringLiteral("missing.jpg") << QByteArray("/static/missing.jpg")
                                            << QByteArray("/static/missing.jpg") << false;
        QTest::newRow("empty") << QString() << QByteArray() << QByteArray() << false;
        QTest::newRow("blanks only") << QStringLiteral("  \t ") << QByteArray() << QByteArray() << false;
        QTest::newRow("separators only") << QStringLiteral(" \\/ ") << QByteArray() << QByteArray() << false;
    }
    void storedFile() {
        QFETCH(QString, stored);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, target);
        QFETCH(bool, found);

        const std::optional<QByteArray> file = sessn->storedFile(server->base(), stored);

        const std::vector<Seen> seen = server->seen();
        QCOMPARE(int(seen.size()), path.isEmpty() ? 0 : 1);
        if (!path.isEmpty()) {
            QCOMPARE(QByteArray::fromStdString(seen[0].method), QByteArray("GET"));
            QCOMPARE(QByteArray::fromStdString(seen[0].path), path);
            QCOMPARE(QByteArray::fromStdString(seen[0].target), target);
        }
        QCOMPARE(file.has_value(), found);
        if (found)
            QCOMPARE(*file, photoBytes);
    }

    void trailingSlashInBaseGivesTwoSlashes() {
        const QString base = server->base() + "/";
        sessn->select2(base, desk::query("x", Json::array()));
        sessn->storedFile(base, QStringLiteral("a.jpg"));
        const std::vector<Seen> seen = server->seen();
        QCOMPARE(int(seen.size()), 2);
        QCOMPARE(seen[0].path, std::string("//select2"));
        QCOMPARE(seen[1].path, std::string("//static/a.jpg"));
    }

    void failures_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("reply"); // "refused" for no server at all
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("plain"); // what a desk worker is told

        QTest::newRow("refused statement") << "select2"
                                           << "refused"
                                           << "Couldn't connect"
                                           << "/select2" << QStringLiteral("无法连接服务器");
        QTest::newRow("refused login") << "selectusersByPassword"
                                       << "refused"
                                       << "Couldn't connect"
                                       << "/selectusers" << QStringLiteral("无法连接服务器");
        QTest::newRow("refused GET") << "xinxi"
                                     << "refused"
                                     << "Couldn't connect"
                                     << "/xinxi" << QStringLiteral("无法连接服务器");
        QTest::newRow("html page") << "select2"
                                   << "<html>Internal error</html>"
                                   << "is not JSON"
                                   << "/select2" << QStringLiteral("服务器返回错误：HTTP 500");
        QTest::newRow("empty body") << "insert2"
                                    << ""
                                    << "is not JSON"
                                    << "/insert2" << QStringLiteral("服务器返回错误：HTTP 500");
        QTest::newRow("cut-off JSON") << "xinxi"
                                      << R"({"datype":)"
                                      << "is not JSON"
                                      << "/xinxi" << QStringLiteral("服务器返回错误：HTTP 500");
        QTest::newRow("login reply not JSON") << "selectusersByPassword"
                                              << "denied"
                                              << "is not JSON"
                                              << "/selectusers" << QStringLiteral("服务器返回错误：HTTP 500");
    }
    void failures() {
        QFETCH(QString, endpoint);
        QFETCH(QString, reply);
        QFETCH(QString, reason);
        QFETCH(QString, path);
        QFETCH(QString, plain);

        RawSocket refusing(false);
        server->setResponder([reply](const httplib::Request &, httplib::Response &response) {
            response.status = 500;
            response.set_content(reply.toStdString(), "text/html");
        });
        const QString base = reply == "refused" ? refusing.base() : server->base();
        // The address may carry credentials; they never appear in an error text.
        const QString secretBase = QString(base).replace("http://", "http://desk:hush@");

        QString message;
        try {
            callEndpoint(*sessn, secretBase, endpoint);
            QFAIL("no error raised");
        } catch (const ServerError &error) {
            message = QString::fromUtf8(error.what());
            QCOMPARE(desk::plainReason(error), plain);
        }
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(message.contains(base + path), qPrintable(message));
        QVERIFY2(!message.contains("hush") && !message.contains(passwordDigest) && !message.contains("p&=1"),
                 qPrintable(message));
    }

    void timeLimits_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("reason");
        QTest::newRow("accepts and never answers") << "silent"
                                                   << "sent nothing for 1 s";
        QTest::newRow("stops in the middle of the body") << "stalling"
                                                         << "sent nothing for 1 s";
        QTest::newRow("connection never accepted") << "backlog full"
                                                   << "timeout";
    }
    void timeLimits() {
        QFETCH(QString, server);
        QFETCH(QString, reason);

        // Shortened limits; only the one under test can fire first.
        ServerConnection client(server == "backlog full" ? desk::TimeLimits{300, 30} : desk::TimeLimits{30000, 1});
        std::unique_ptr<RawSocket> raw;
        std::unique_ptr<StallingServer> stalling;
        int queued = -1;
        QString base;
        if (server == "silent") {
            raw = std::make_unique<RawSocket>(true); // the kernel completes the handshake; nobody reads
            base = raw->base();
        } else if (server == "stalling") {
            stalling = std::make_unique<StallingServer>();
            base = stalling->base();
        } else {
            raw = std::make_unique<RawSocket>(true, 0);
            queued = raw->connectClient(); // fills the accept queue, so further SYNs are dropped
            base = raw->base();
        }

        QString message;
        try {
            client.select2(base, desk::query("x", Json::array()));
            QFAIL("no error raised");
        } catch (const ServerError &error) {
            message = QString::fromUtf8(error.what());
            QCOMPARE(desk::plainReason(error), QStringLiteral("服务器未及时应答"));
        }
        if (queued >= 0)
            ::close(queued);
        QVERIFY2(message.contains(reason, Qt::CaseInsensitive), qPrintable(message));
    }

    // A server that keeps sending: the transfer stops at the cap and the call fails as with a
    // reply that cannot be read, for every kind of endless body and every kind of call.
    void replySizeCap_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("path");
        using Kind = FloodingServer::Kind;
        QTest::newRow("chunked for ever") << int(Kind::Chunked) << "select2"
                                          << "/select2";
        QTest::newRow("no length, until close") << int(Kind::UntilClose) << "xinxi"
                                                << "/xinxi";
        QTest::newRow("announces a terabyte") << int(Kind::LongLength) << "select2"
                                              << "/select2";
        QTest::newRow("templates for ever") << int(Kind::Chunked) << "loadzhiweis"
                                            << "/loadzhiweis";
        QTest::newRow("login for ever") << int(Kind::UntilClose) << "selectusersByPassword"
                                        << "/selectusers";
    }
    void replySizeCap() {
        QFETCH(int, kind);
        QFETCH(QString, endpoint);
        QFETCH(QString, path);
        constexpr long long cap = 1 << 20;
        ServerConnection client(desk::TimeLimits{5000, 10, cap});
        FloodingServer flood{FloodingServer::Kind(kind)};
        QString message;
        try {
            callEndpoint(client, flood.base(), endpoint);
            QFAIL("no error raised");
        } catch (const ServerError &error) {
            message = QString::fromUtf8(error.what());
        }
        QVERIFY2(message.contains("The reply of " + flood.base() + path + " is refused"), qPrintable(message));
        QVERIFY2(message.contains(QString::number(cap)), qPrintable(message));
        // The transfer stopped near the cap instead of reading on (socket buffers hold a few MB).
        QVERIFY2(flood.sent < 64 * cap, qPrintable(QString::number(flood.sent)));
        // The same client goes on working.
        QCOMPARE(client.select2(server->base(), desk::query("x", Json::array())).dump(), std::string(tableReply));
    }

    // The production cap is far above any real reply and still stops an endless one; a reply of
    // exactly the cap is whole.
    void replySizeCapBounds() {
        QCOMPARE(sessn->limits().maxReplyBytes, 128LL * 1024 * 1024);
        {
            ServerConnection client;
            FloodingServer flood(FloodingServer::Kind::Chunked);
            QVERIFY_EXCEPTION_THROWN(client.select2(flood.base(), desk::query("x", Json::array())), ServerError);
            QVERIFY(flood.sent >= 128LL * 1024 * 1024 - (1 << 20));
        }
        const long long cap = 100000;
        const std::string table = R"([["a"],["b"]])";
        const std::string exact = table + std::string(size_t(cap) - table.size(), ' ');
        ServerConnection client(desk::TimeLimits{5000, 10, cap});
        FloodingServer whole(FloodingServer::Kind::ExactBody, exact);
        QCOMPARE(client.select2(whole.base(), desk::query("x", Json::array())).dump(), table);
        FloodingServer oneMore(FloodingServer::Kind::ExactBody, exact + " ");
        QVERIFY_EXCEPTION_THROWN(client.select2(oneMore.base(), desk::query("x", Json::array())), ServerError);
    }

    void hasRows_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("rows");
        QTest::newRow("null") << "null" << false;
        QTest::newRow("empty array") << "[]" << false;
        QTest::newRow("column names only") << R"([["a","b"]])" << false;
        QTest::newRow("one row") << R"([["a","b"],[1,null]])" << true;
        QTest::newRow("object of two members") << R"({"i":1,"s":"x"})" << false;
    }
    void hasRows() {
        QFETCH(QString, table);
        QFETCH(bool, rows);
        QCOMPARE(desk::hasRows(Json::parse(table.toStdString())), rows);
    }
};

QTEST_GUILESS_MAIN(ServerConnectionTest)
#include "ServerConnectionTest.moc"
