#pragma once

#include "server/QueryRequest.h"
#include "server/TextTable.h"
#include "server/TimeLimits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace desk {

// Every failure of a server call: unreachable server, time limit, a body that is not JSON.
class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The server could not be reached at all (no connection was made): a write never left the desk.
class ServerUnreachable : public ServerError {
public:
    using ServerError::ServerError;
};
// The server refused a write because it does not know the desk's login (any more).
class ServerLoginRefused : public ServerError {
public:
    using ServerError::ServerError;
};
// The server went silent past the limit: a write may still be on its way and arrive late.
class ServerTimeout : public ServerError {
public:
    using ServerError::ServerError;
};
// The server answered, but not with a reply the desk can read: an error page of a proxy or a
// failed handler (status 502, 500...), or a body that is not the reply the call expects. The
// status is 0 where the reply was read but its content is wrong.
class ServerReplyError : public ServerError {
public:
    ServerReplyError(const std::string &what, long status) : ServerError(what), status_(status) {}
    long status() const { return status_; }

private:
    long status_;
};

// A ResultTable (element 0 the column names, then one array per row) is kept as JSON.
using ResultTable = Json;

// True when a ResultTable holds at least one data row (an array of two or more elements).
bool hasRows(const Json &table);
// Fails (ServerReplyError naming `what`) unless the reply is a ResultTable or null (no rows).
// For lookups where a garbled reply read as "nothing found" would let a step go on wrongly.
void requireTable(const Json &reply, const char *what);
// The cell text of the first value of every data row of a ResultTable, in reply order.
QStringList firstColumn(const Json &table);

// The persistent HTTP client of the window (its member `sessn`): one libcurl handle for the
// window's whole life, so connections are reused and cookies set by the server are sent back.
// Every URL is the base address followed directly by the endpoint path. All calls block.
class ServerConnection {
public:
    struct Reply {
        long status = 0;
        QByteArray body;
    };

    explicit ServerConnection(TimeLimits limits = TimeLimits{});
    ~ServerConnection();
    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    // Raw exchanges. Throw ServerError when the server cannot be reached or a time limit passes;
    // the status code is returned, not judged.
    Reply get(const QString &url);
    Reply postJson(const QString &url, const std::string &jsonBody);
    // Fields are sent in the given order as application/x-www-form-urlencoded, UTF-8.
    Reply postForm(const QString &url, const std::vector<std::pair<QString, QString>> &fields);

    // The endpoints. Each parses the reply body as JSON (ordered) and throws ServerError when it
    // is not JSON; the caller reads the value as the endpoint's reply type.
    Json xinxi(const QString &base);
    Json select2(const QString &base, const QueryRequest &request);
    // /select2 for a grid: the reply's texts read straight from the body (TextTable.h).
    TextTable select2Texts(const QString &base, const QueryRequest &request);
    Json selecttop2(const QString &base, const QueryRequest &request);
    Json selectisexit2(const QString &base, const QueryRequest &request);
    Json insert2(const QString &base, const QueryRequest &request);
    Json update2(const QString &base, const QueryRequest &request);
    // Login by name and password: username, pwdmd5 (MD5 of the UTF-8 password, 32 lower-case hex
    // digits), youxiao "1", quanxian "2,3".
    Json selectusersByPassword(const QString &base, const QString &username, const QString &password);
    // Login by fingerprint: uid, youxiao "1", quanxian "2,3".
    Json selectusersByUid(const QString &base, const QString &uid);
    // The MessagePack template map as raw bytes, with the status for the console line.
    Reply loadzhiweis(const QString &base);
    // A stored file (a reader's photo) by the path the server delivered: backslashes become "/",
    // blanks and "/" are trimmed from both ends, each segment is percent-encoded. No request is
    // made for an empty path; anything but status 200 gives no data.
    std::optional<QByteArray> storedFile(const QString &base, const QString &storedPath);

    TimeLimits limits() const;

    // Who answered the last request that reached a server: the scheme, the peer's IP address and
    // port, e.g. "http://127.0.0.1:30303"; any loopback address reads "loopback". Two spellings of
    // one server's address (a trailing "/", "localhost", capitals) give the same text.
    QString peer() const;

    // One desk step. After a request of the step went silent past the limit, the step's later
    // requests get the short limits (a check after a timed-out write, a read after it), and after
    // a second silence they fail at once, so no step blocks much longer than one silence limit.
    class Step {
    public:
        explicit Step(ServerConnection &connection);
        ~Step();
        Step(const Step &) = delete;
        Step &operator=(const Step &) = delete;

    private:
        ServerConnection &connection_;
        bool outer_;
    };
    // The limits of a check asked right after a write in the same step.
    static constexpr long ShortStallSeconds = 3;
    static constexpr long ShortConnectMs = 2000;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The text of peer(): scheme, address (loopback as "loopback", IPv6 in brackets) and port.
QString peerText(const QString &scheme, const QString &ip, long port);

// JSON statement helpers for the callers.
QueryRequest statement(std::string selStr, Json params);                               // without colNumFile
QueryRequest query(std::string selStr, Json params, std::vector<int> colNumFile = {}); // with colNumFile

} // namespace desk
