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

// A ResultTable (element 0 the column names, then one array per row) is kept as JSON.
using ResultTable = Json;

// True when a ResultTable holds at least one data row (an array of two or more elements).
bool hasRows(const Json &table);
// Fails (std::runtime_error naming `what`) unless the reply is a ResultTable or null (no rows).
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

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// JSON statement helpers for the callers.
QueryRequest statement(std::string selStr, Json params);                               // without colNumFile
QueryRequest query(std::string selStr, Json params, std::vector<int> colNumFile = {}); // with colNumFile

} // namespace desk
