#include "server/ServerConnection.h"

#include "app/CellText.h"
#include "app/OnDemandLibrary.h"

#include <QCryptographicHash>
#include <QStringList>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace desk {

namespace {

// Every libcurl call the client makes. libcurl brings TLS, Kerberos, LDAP and SSH with it, so
// it is loaded at the first request rather than when the window is built.
#define DESK_CURL_CALLS(X)                                                                                             \
    X(curl_global_init)                                                                                                \
    X(curl_easy_init)                                                                                                  \
    X(curl_easy_setopt)                                                                                                \
    X(curl_easy_perform)                                                                                               \
    X(curl_easy_getinfo)                                                                                               \
    X(curl_easy_strerror)                                                                                              \
    X(curl_easy_escape)                                                                                                \
    X(curl_free)                                                                                                       \
    X(curl_easy_cleanup)                                                                                               \
    X(curl_slist_append)                                                                                               \
    X(curl_slist_free_all)

DESK_CALL_TABLE(CurlCalls, DESK_CURL_CALLS)

// libcurl, loaded and globally initialised once per process; throws ServerError while it cannot
// be loaded (every request fails then, as with a server that cannot be reached).
const CurlCalls &curlCalls() {
    static std::mutex lock;
    static OnDemandLibrary library{"libcurl.so.4", "libcurl.so"};
    static CurlCalls calls;
    static bool ready = false;
    std::lock_guard<std::mutex> guard(lock);
    if (!ready) {
        CurlCalls bound;
        if (!bindCalls(bound, library))
            throw ServerError("The HTTP library cannot be loaded: " + library.error());
        if (bound.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw ServerError("The HTTP library cannot be initialised");
        calls = bound;
        ready = true;
    }
    return calls;
}

// Where the write callback puts a reply body, with the cap it may not pass.
struct BodySink {
    QByteArray *body = nullptr;
    TextTableReader *reader = nullptr; // takes the body instead, piece by piece
    long long cap = 0;
    bool overCap = false;
    bool outOfMemory = false;
};

// libcurl's write callback. Nothing may leave it as an exception (it returns into C); returning
// a count other than the one given stops the transfer with CURLE_WRITE_ERROR.
size_t appendToBody(char *data, size_t size, size_t count, void *target) noexcept {
    auto *sink = static_cast<BodySink *>(target);
    const size_t bytes = size * count;
    const long long held =
        sink->reader ? static_cast<long long>(sink->reader->size()) : static_cast<long long>(sink->body->size());
    if (static_cast<long long>(bytes) > sink->cap - held) {
        sink->overCap = true;
        return 0;
    }
    try {
        if (sink->reader)
            sink->reader->add(data, bytes);
        else
            sink->body->append(data, static_cast<int>(bytes));
    } catch (...) {
        sink->outOfMemory = true;
        return 0;
    }
    return bytes;
}

// The URL as it may appear in an error text: without user:password@ and without a query.
std::string shownUrl(const std::string &url) {
    std::string shown = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = shown.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t pathStart = shown.find('/', authority);
    const size_t at = shown.rfind('@', pathStart);
    if (at != std::string::npos && at >= authority)
        shown.erase(authority, at + 1 - authority);
    return shown;
}

// Runs a decoding of a reply body; a body that is not JSON, or nests deeper than any reply does,
// fails the call with the URL in the text and the reply's status (an error page is not JSON).
template <typename Decode> auto decodeReply(const std::string &url, long status, Decode decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const Json::parse_error &error) {
        throw ServerReplyError("The reply of " + shownUrl(url) + " (status " + std::to_string(status) +
                                   ") is not JSON: " + error.what(),
                               status);
    } catch (const std::runtime_error &error) {
        throw ServerReplyError("The reply of " + shownUrl(url) + " (status " + std::to_string(status) +
                                   ") is refused: " + error.what(),
                               status);
    }
}

Json parseReply(const std::string &url, const ServerConnection::Reply &reply) {
    return decodeReply(url, reply.status,
                       [&reply] { return parseReplyBody(reply.body.constData(), std::size_t(reply.body.size())); });
}

struct HeaderList {
    const CurlCalls &c;
    curl_slist *list = nullptr;
    explicit HeaderList(const CurlCalls &calls) : c(calls) {}
    ~HeaderList() { c.curl_slist_free_all(list); }
    void add(const char *line) {
        curl_slist *grown = c.curl_slist_append(list, line);
        if (!grown)
            throw ServerError("Out of memory for request headers");
        list = grown;
    }
};

const std::vector<std::pair<QString, QString>> validOperatorFields{
    {QStringLiteral("youxiao"), QStringLiteral("1")},
    {QStringLiteral("quanxian"), QStringLiteral("2,3")},
};

// /select2 and /selecttop2 always carry colNumFile (empty when the caller named no file columns);
// the three count endpoints never do.
QueryRequest withFileColumns(const QueryRequest &request) {
    return QueryRequest{request.selStr, request.selParams, request.colNumFile.value_or(std::vector<int>{})};
}

} // namespace

bool hasRows(const Json &table) {
    return table.is_array() && table.size() >= 2;
}

void requireTable(const Json &reply, const char *what) {
    if (!reply.is_null() && !reply.is_array())
        throw ServerReplyError(std::string("the ") + what + " reply is not a table but " + reply.type_name(), 0);
}

QueryRequest statement(std::string selStr, Json params) {
    return QueryRequest{std::move(selStr), std::move(params), std::nullopt};
}

QueryRequest query(std::string selStr, Json params, std::vector<int> colNumFile) {
    return QueryRequest{std::move(selStr), std::move(params), std::move(colNumFile)};
}

struct ServerConnection::Impl {
    using Clock = std::chrono::steady_clock;

    TimeLimits limits;
    const CurlCalls *api = nullptr; // set with curl
    CURL *curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    // Stall watch of the running request: the byte counts last seen and when they last moved.
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    Clock::time_point lastActivity;
    bool stalled = false;
    long stallSeconds = 30; // of the running request
    // The running desk step (Step): whether one of its requests went silent, and how often.
    bool inStep = false;
    int stepStalls = 0;
    QString peer;

    // curl's low-speed check averages over a window of several seconds, so a silent server
    // would only fail some seconds after stallSeconds; this watch makes the limit exact.
    static int watchProgress(void *self, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) noexcept {
        auto *impl = static_cast<Impl *>(self);
        if (impl->stallSeconds <= 0) // no stall limit
            return 0;
        const Clock::time_point now = Clock::now();
        if (downNow != impl->lastDown || upNow != impl->lastUp) {
            impl->lastDown = downNow;
            impl->lastUp = upNow;
            impl->lastActivity = now;
            return 0;
        }
        impl->stalled = now - impl->lastActivity >= std::chrono::seconds(impl->stallSeconds);
        return impl->stalled ? 1 : 0;
    }

    // The handle, made with its fixed options at the first request (loading libcurl then).
    CURL *handle() {
        if (curl)
            return curl;
        api = &curlCalls();
        curl = api->curl_easy_init();
        if (!curl)
            throw ServerError("The HTTP client cannot be created");
        const CurlCalls &c = *api;
        c.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        c.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        c.curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // cookies in memory, sent back on later requests
#if LIBCURL_VERSION_NUM >= 0x075500
        c.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        c.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
        c.curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
        c.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
        c.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // One kept connection: a write's fresh connection replaces the previous one instead of
        // leaving it open (and holding a server worker) until the server times it out.
        c.curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
        // A server that sends nothing for stallSeconds fails the request: watchProgress does it to
        // the second; curl's own low-speed check stays as the backstop. Both limits are set per
        // request (perform), as a step may shorten them.
        c.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        c.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::watchProgress);
        c.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        c.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        c.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToBody);
        // A reply that announces its length above the cap is refused before its body arrives;
        // the write callback holds the cap for every other.
        c.curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxReplyBytes));
        return curl;
    }

    // One exchange on the kept handle. A null body makes a GET; otherwise a POST of the body
    // with the given content type. Every option that differs between the two is set each time,
    // so nothing of one request leaks into the next.
    // With a reader, the body goes to it as it arrives and the reply's body stays empty.
    Reply perform(const std::string &url, const std::string *body, const char *contentType, bool write = false,
                  TextTableReader *reader = nullptr) {
        CURL *curl = handle();
        const CurlCalls &c = *api;
        if (inStep && stepStalls >= 2)
            throw ServerTimeout("Request to " + shownUrl(url) + " not sent: the server went silent twice in this step");
        const bool shortened = inStep && stepStalls > 0;
        const long connectMs = shortened ? std::min(limits.connectMs, ShortConnectMs) : limits.connectMs;
        stallSeconds = shortened && limits.stallSeconds > 0 ? std::min(limits.stallSeconds, ShortStallSeconds)
                                                            : limits.stallSeconds;
        c.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
        c.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
        Reply reply;
        HeaderList headers(c);
        error[0] = '\0';
        lastDown = lastUp = 0;
        lastActivity = Clock::now();
        stalled = false;
        c.curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // libcurl sends a request again, on a new connection, when a reused connection closes
        // before any reply byte. A write may have been done by then, so writes go out on a
        // connection of their own, which libcurl never retries.
        c.curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, write ? 1L : 0L);
        if (body) {
            headers.add((std::string("Content-Type: ") + contentType).c_str());
            headers.add("Expect:"); // no 100-continue round trip for larger bodies
            c.curl_easy_setopt(curl, CURLOPT_POST, 1L);
            c.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            c.curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->data());
        } else {
            c.curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        c.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
        // QByteArray holds at most about 2 GB, so no cap goes beyond 1 GB.
        BodySink sink{&reply.body, reader, std::min(limits.maxReplyBytes, 1LL << 30)};
        c.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        const CURLcode result = c.curl_easy_perform(curl);
        c.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        c.curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        // Too large a reply fails the call as an unreadable one does; the text names the cap.
        if (sink.overCap || result == CURLE_FILESIZE_EXCEEDED)
            throw ServerReplyError("The reply of " + shownUrl(url) + " is refused: it is larger than " +
                                       std::to_string(limits.maxReplyBytes) + " bytes",
                                   0);
        if (sink.outOfMemory)
            throw ServerReplyError("The reply of " + shownUrl(url) + " is refused: no memory for it", 0);
        if (result != CURLE_OK) {
            // The text names the URL and curl's reason only, never the body (it may hold a digest).
            std::string reason = error[0] ? error : c.curl_easy_strerror(result);
            const std::string text = "Request to " + shownUrl(url) + " failed: ";
            if (stalled || result == CURLE_OPERATION_TIMEDOUT) {
                if (inStep)
                    ++stepStalls;
                // A connection that was never accepted keeps curl's reason; either way the outcome of
                // the request is not known to the caller.
                throw ServerTimeout(
                    text + (stalled ? "the server sent nothing for " + std::to_string(stallSeconds) + " s" : reason));
            }
            if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST)
                throw ServerUnreachable(text + reason);
            throw ServerError(text + reason);
        }
        c.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        rememberPeer();
        return reply;
    }

    void rememberPeer() {
        const CurlCalls &c = *api;
        char *ip = nullptr;
        long port = 0;
        char *scheme = nullptr;
        if (c.curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip || !*ip)
            return;
        c.curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
        c.curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
        peer = peerText(QString::fromLatin1(scheme ? scheme : "http"), QString::fromLatin1(ip), port);
    }

    std::string escape(const QString &text) {
        CURL *curl = handle();
        const CurlCalls &c = *api;
        const std::string utf8 = text.toStdString();
        char *escaped = c.curl_easy_escape(curl, utf8.data(), static_cast<int>(utf8.size()));
        if (!escaped)
            throw ServerError("Out of memory while encoding a request");
        std::string result(escaped);
        c.curl_free(escaped);
        return result;
    }

    Reply postStatementRaw(const std::string &url, const QueryRequest &request, bool write = false,
                           TextTableReader *reader = nullptr) {
        std::string body;
        try {
            body = request.body();
        } catch (const Json::exception &error) {
            throw ServerError("The statement for " + shownUrl(url) + " cannot be encoded: " + error.what());
        }
        return perform(url, &body, "application/json", write, reader);
    }

    Json postStatement(const QString &base, const char *path, const QueryRequest &request, bool write = false) {
        const std::string url = base.toStdString() + path;
        return parseReply(url, postStatementRaw(url, request, write));
    }

    Json postForm(const QString &base, const char *path, const std::vector<std::pair<QString, QString>> &fields) {
        const std::string url = base.toStdString() + path;
        return parseReply(url, postFormRaw(url, fields));
    }

    Reply postFormRaw(const std::string &url, const std::vector<std::pair<QString, QString>> &fields) {
        std::string body;
        for (const auto &[name, value] : fields) {
            if (!body.empty())
                body += '&';
            body += escape(name) + '=' + escape(value);
        }
        return perform(url, &body, "application/x-www-form-urlencoded");
    }
};

ServerConnection::ServerConnection(TimeLimits limits) : d(std::make_unique<Impl>()) {
    d->limits = limits;
}

ServerConnection::~ServerConnection() {
    if (d->curl)
        d->api->curl_easy_cleanup(d->curl);
}

TimeLimits ServerConnection::limits() const {
    return d->limits;
}

QString ServerConnection::peer() const {
    return d->peer;
}

ServerConnection::Step::Step(ServerConnection &connection) : connection_(connection), outer_(!connection.d->inStep) {
    if (outer_) {
        connection_.d->inStep = true;
        connection_.d->stepStalls = 0;
    }
}

ServerConnection::Step::~Step() {
    if (outer_) {
        connection_.d->inStep = false;
        connection_.d->stepStalls = 0;
    }
}

QString peerText(const QString &scheme, const QString &ip, long port) {
    // curl writes addresses in their usual short form; an IPv4 address mapped into IPv6 is the
    // IPv4 address.
    QString host = ip.toLower();
    if (host.startsWith(QStringLiteral("::ffff:")) && host.count(QLatin1Char('.')) == 3)
        host = host.mid(7);
    if (host.startsWith(QStringLiteral("127.")) || host == QStringLiteral("::1"))
        host = QStringLiteral("loopback");
    else if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return scheme.toLower() + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port);
}

ServerConnection::Reply ServerConnection::get(const QString &url) {
    return d->perform(url.toStdString(), nullptr, nullptr);
}

ServerConnection::Reply ServerConnection::postJson(const QString &url, const std::string &jsonBody) {
    return d->perform(url.toStdString(), &jsonBody, "application/json");
}

ServerConnection::Reply ServerConnection::postForm(const QString &url,
                                                   const std::vector<std::pair<QString, QString>> &fields) {
    return d->postFormRaw(url.toStdString(), fields);
}

Json ServerConnection::xinxi(const QString &base) {
    const std::string url = base.toStdString() + "/xinxi";
    return parseReply(url, d->perform(url, nullptr, nullptr));
}

Json ServerConnection::select2(const QString &base, const QueryRequest &request) {
    return d->postStatement(base, "/select2", withFileColumns(request));
}

TextTable ServerConnection::select2Texts(const QString &base, const QueryRequest &request) {
    const std::string url = base.toStdString() + "/select2";
    // The rows are read while the server is still sending the rest of them.
    TextTableReader reader;
    const Reply reply = d->postStatementRaw(url, withFileColumns(request), false, &reader);
    return decodeReply(url, reply.status, [&reader] { return reader.finish(); });
}

Json ServerConnection::selecttop2(const QString &base, const QueryRequest &request) {
    return d->postStatement(base, "/selecttop2", withFileColumns(request));
}

Json ServerConnection::selectisexit2(const QString &base, const QueryRequest &request) {
    return d->postStatement(base, "/selectisexit2", statement(request.selStr, request.selParams));
}

namespace {

// A write answered 401 or 403 was refused for want of a login; any other reply is read as usual.
Json writeReply(const std::string &url, const ServerConnection::Reply &reply) {
    if (reply.status == 401 || reply.status == 403)
        throw ServerLoginRefused("The server refused the write to " + shownUrl(url) + ": not logged in (status " +
                                 std::to_string(reply.status) + ")");
    return parseReply(url, reply);
}

} // namespace

Json ServerConnection::insert2(const QString &base, const QueryRequest &request) {
    const std::string url = base.toStdString() + "/insert2";
    return writeReply(url, d->postStatementRaw(url, statement(request.selStr, request.selParams), true));
}

Json ServerConnection::update2(const QString &base, const QueryRequest &request) {
    const std::string url = base.toStdString() + "/update2";
    return writeReply(url, d->postStatementRaw(url, statement(request.selStr, request.selParams), true));
}

Json ServerConnection::selectusersByPassword(const QString &base, const QString &username, const QString &password) {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
    std::vector<std::pair<QString, QString>> fields{{QStringLiteral("username"), username},
                                                    {QStringLiteral("pwdmd5"), digest}};
    fields.insert(fields.end(), validOperatorFields.begin(), validOperatorFields.end());
    return d->postForm(base, "/selectusers", fields);
}

Json ServerConnection::selectusersByUid(const QString &base, const QString &uid) {
    std::vector<std::pair<QString, QString>> fields{{QStringLiteral("uid"), uid}};
    fields.insert(fields.end(), validOperatorFields.begin(), validOperatorFields.end());
    return d->postForm(base, "/selectusers", fields);
}

ServerConnection::Reply ServerConnection::loadzhiweis(const QString &base) {
    return d->perform(base.toStdString() + "/loadzhiweis", nullptr, nullptr);
}

std::optional<QByteArray> ServerConnection::storedFile(const QString &base, const QString &storedPath) {
    QString path = storedPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path = path.trimmed();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty()) // no file stored (or only separators): no request
        return std::nullopt;

    // A URL with raw UTF-8 or blanks is refused, so every segment travels percent-encoded.
    std::string url = base.toStdString() + "/static";
    for (const QString &segment : path.split(QLatin1Char('/')))
        url += '/' + d->escape(segment);
    Reply reply = d->perform(url, nullptr, nullptr);
    if (reply.status != 200)
        return std::nullopt;
    return reply.body;
}

QStringList firstColumn(const Json &table) {
    QStringList values;
    if (!table.is_array())
        return values;
    for (std::size_t r = 1; r < table.size(); ++r)
        values << cellText(table.at(r).at(0));
    return values;
}

} // namespace desk
