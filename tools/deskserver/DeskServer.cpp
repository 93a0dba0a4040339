/*
 * Runs an HTTP server in front of a SQLite database: desk clients post SQL statements as JSON and
 * get rows, a first value, a row count or a change count back, next to login, settings,
 * fingerprint template and static file routes. A statement request passes from its route through
 * the observer and parseQueryRequest to Database::run, whose callbacks build the reply row by row.
 * Writes also need a session, which login opens and hands out as a cookie. Refusals travel as
 * StatementError and become plain-text replies in the route wrapper. The listener runs on its own
 * thread, so start() must come before stop(), and the observer is shared between threads under a
 * mutex.
 */
#include "DeskServer.h"

#include "Database.h"
#include "Passwords.h"
#include "Sessions.h"
#include "StaticFiles.h"

#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace deskserver {
namespace {

constexpr const char *JsonType = "application/json; charset=utf-8";
constexpr const char *TextType = "text/plain; charset=utf-8";
constexpr const char *MessagePackType = "application/x-msgpack";

// The reader columns of the login reply, 权限 at position 11.
constexpr const char *UserColumns = "id,姓名,编号,部门,用户名,性别,类别,查阅次数,有效,图片,序号,权限";
// Both positions count from 0 in UserColumns and must move with it. login() also relies on id at 0
// and 用户名 at 4, and reads the password hash right after 权限, at position 12.
constexpr int PhotoColumn = 9;
constexpr int PermissionColumn = 11;

// One statement request as the desk sends it. An absent or null selParams leaves an empty array,
// and an absent or null colNumFile means that no column is treated as a file.
struct QueryRequest {
    std::string sql;
    Json params = Json::array();
    std::vector<int> fileColumns;
};

// Turns a request body into a statement and throws StatementError 400 for a wrong shape. Only the
// shape is checked here: the SQL text and the parameter values go on to Database::run as they
// came.
QueryRequest parseQueryRequest(const std::string &body) {
    Json json;
    try {
        json = Json::parse(body);
    } catch (const Json::exception &) {
        throw StatementError(400, "Refused: the request body is not JSON");
    }
    if (!json.is_object() || !json.contains("selStr") || !json["selStr"].is_string())
        throw StatementError(400, "Refused: selStr must be a text");
    QueryRequest request;
    request.sql = json["selStr"].get<std::string>();
    if (json.contains("selParams") && !json["selParams"].is_null())
        request.params = json["selParams"];
    if (json.contains("colNumFile") && !json["colNumFile"].is_null()) {
        const Json &columns = json["colNumFile"];
        if (!columns.is_array())
            throw StatementError(400, "Refused: colNumFile must be an array of column positions");
        // Positions count from 0, as rowValues compares them with SQLite's column index: [2] marks
        // the third column. A position beyond the last column matches nothing and has no effect.
        for (const Json &column : columns) {
            if (!column.is_number_integer())
                throw StatementError(400, "Refused: colNumFile must be an array of column positions");
            request.fileColumns.push_back(column.get<int>());
        }
    }
    return request;
}

std::string dumpJson(const Json &value) {
    // Texts that are not valid UTF-8 (possible in SQLite) must not make the reply fail.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void replyJson(httplib::Response &res, const Json &value) {
    res.status = 200;
    res.set_content(dumpJson(value), JsonType);
}

// Error bodies are plain text, never JSON, so that a desk reading them as a reply sees an error.
void replyError(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    // The added newline also ends the line that the logger in installRoutes prints, since it
    // writes the body last and adds no line break itself.
    res.set_content(message + "\n", TextType);
}

Json columnNames(sqlite3_stmt *statement) {
    Json names = Json::array();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const char *name = sqlite3_column_name(statement, i);
        // SQLite can return null for a name when memory runs out; an empty text keeps the later
        // names at their positions.
        names.push_back(name ? name : "");
    }
    return names;
}

// Lists the values in the statement's column order, so they line up with columnNames. A column
// found in fileColumns is passed to columnValue with its file flag set.
Json rowValues(sqlite3_stmt *statement, const std::vector<int> &fileColumns = {}) {
    Json row = Json::array();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const bool isFile = std::find(fileColumns.begin(), fileColumns.end(), i) != fileColumns.end();
        row.push_back(columnValue(statement, i, isFile));
    }
    return row;
}

// The acceptable permissions of a login form ("2,3"); only desk permissions can log in at all.
std::set<std::int64_t> deskPermissions(const std::string &list) {
    std::set<std::int64_t> permissions;
    std::stringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ',')) {
        // For a part made of spaces only, find_first_not_of gives npos and the erase empties it;
        // the next line then erases from npos + 1, which is 0, and is harmless on the empty text.
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        // Only these two exact texts reach stoi, so it cannot throw. "2, 3" gives {2, 3}, "1,2"
        // gives {2}, and an empty list gives an empty set, with which login() looks up nobody.
        if (part == "2" || part == "3")
            permissions.insert(std::stoi(part));
    }
    return permissions;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// No Max-Age or Expires is set, so the browser keeps the cookie only for its own session. Path=/
// sends it with requests to every route.
std::string sessionCookie(const std::string &token) {
    return std::string(Sessions::CookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

// A browser drops a cookie only when name and path match the stored one, so both must stay the
// same as in sessionCookie. Max-Age=0 makes it expire at once.
std::string expiredCookie() {
    return std::string(Sessions::CookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
}

// Routes tolerate a doubled leading slash: a base address typed with a trailing "/" produces one.
std::string route(const char *path) {
    // The result is a regular expression, not a literal path: "select2" becomes "/+select2", which
    // matches "/select2" and "//select2". No capture group is added, so the first group in the
    // caller's text remains matches[1].
    return std::string("/+") + path;
}

} // namespace

// Holds the state behind DeskServer. The routes are installed in the constructor with handlers
// that capture this, so an Impl must stay at one address; DeskServer keeps it in a unique_ptr.
struct DeskServer::Impl {
    Impl(const std::string &databasePath, const std::string &staticDir)
        : database(databasePath), staticRoot(canonicalFolder(staticDir)), sessions(database) {
        installRoutes();
    }

    // Resolves links and relative parts once at construction, so a later change of the working
    // directory does not move the static root. A missing folder or a plain file ends construction
    // with an exception.
    static fs::path canonicalFolder(const std::string &dir) {
        std::error_code error;
        fs::path root = fs::canonical(dir, error);
        if (error || !fs::is_directory(root))
            throw std::runtime_error("static folder " + dir + " does not exist");
        return root;
    }

    void installRoutes();
    void xinxi(httplib::Response &res);
    void selectTable(const httplib::Request &req, httplib::Response &res);
    void selectFirst(const httplib::Request &req, httplib::Response &res);
    void countMatches(const httplib::Request &req, httplib::Response &res);
    void write(Access access, const httplib::Request &req, httplib::Response &res);
    void login(const httplib::Request &req, httplib::Response &res);
    void templates(httplib::Response &res);
    void staticFile(const httplib::Request &req, httplib::Response &res);

    // Reports a statement request to the observer, if one is set; never changes what is served.
    void observe(const char *path, const httplib::Request &req) const;
    void observeLogin(const httplib::Request &req) const;
    // Copies the pointer under the lock and lets the caller use it after the lock is released. An
    // observer replaced meanwhile stays alive until the requests still holding it are done, and a
    // slow one does not block setRequestObserver.
    std::shared_ptr<const RequestObserver> currentObserver() const {
        std::lock_guard<std::mutex> lock(observerMutex);
        return observer;
    }

    std::optional<Session> currentSession(const httplib::Request &req) {
        return sessions.find(Sessions::tokenFromCookies(req.get_header_value("Cookie")));
    }

    // Members are constructed in the order of declaration, and sessions is built from database, so
    // database must stay above it.
    Database database;
    fs::path staticRoot;
    Sessions sessions;
    httplib::Server http;
    std::thread listener;
    // Set by the listener thread when listening ends, so that start() does not wait forever for a
    // listener that returned at once.
    std::atomic<bool> listenerDone{false};
    mutable std::mutex observerMutex;
    std::shared_ptr<const RequestObserver> observer;
};

void DeskServer::Impl::observe(const char *path, const httplib::Request &req) const {
    const auto report = currentObserver();
    if (!report)
        return;
    // Parses without exceptions: a broken body yields a discarded value, which is not an object,
    // so nothing is reported and parseQueryRequest is left to produce the error reply.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("selStr") || !body["selStr"].is_string())
        return;
    // Missing parameters are reported as the text "null", the same as parameters sent as null.
    const Json params = body.contains("selParams") ? body["selParams"] : Json();
    (*report)(path, body["selStr"].get<std::string>(), dumpJson(params));
}

void DeskServer::Impl::observeLogin(const httplib::Request &req) const {
    const auto report = currentObserver();
    if (!report)
        return;
    // A login has no SQL, so the observer gets an empty statement and the form fields as one JSON
    // object. If a field name is repeated, the last value is kept.
    Json fields = Json::object();
    for (const auto &[name, value] : req.params)
        fields[name] = value;
    (*report)("/selectusers", "", dumpJson(fields));
}

void DeskServer::Impl::installRoutes() {
    // Every handler answers StatementError with its status and a plain-text body.
    auto guarded = [](auto handler) {
        return [handler](const httplib::Request &req, httplib::Response &res) {
            try {
                handler(req, res);
            } catch (const StatementError &error) {
                replyError(res, error.status, error.what());
            }
        };
    };
    // The handlers return nothing and fill in res; other exceptions than StatementError pass
    // through the wrapper to the exception handler below, which answers 500 without the
    // exception's text.
    http.Get(route("xinxi"), guarded([this](const auto &, auto &res) { xinxi(res); }));
    http.Post(route("select2"), guarded([this](const auto &req, auto &res) { selectTable(req, res); }));
    http.Post(route("selecttop2"), guarded([this](const auto &req, auto &res) { selectFirst(req, res); }));
    http.Post(route("selectisexit2"), guarded([this](const auto &req, auto &res) { countMatches(req, res); }));
    http.Post(route("insert2"), guarded([this](const auto &req, auto &res) { write(Access::Insert, req, res); }));
    http.Post(route("update2"), guarded([this](const auto &req, auto &res) { write(Access::Update, req, res); }));
    http.Post(route("selectusers"), guarded([this](const auto &req, auto &res) { login(req, res); }));
    http.Get(route("loadzhiweis"), guarded([this](const auto &, auto &res) { templates(res); }));
    http.Get(route("static/(.*)"), guarded([this](const auto &req, auto &res) { staticFile(req, res); }));

    http.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        replyError(res, 500, "Server error");
    });
    http.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        // Only replies with an error status are logged; their body is the message that the client
        // received.
        if (res.status >= 400)
            std::cerr << req.method << ' ' << req.path << ' ' << res.status << ' ' << res.body << std::flush;
    });
}

void DeskServer::Impl::xinxi(httplib::Response &res) {
    // The whole table is read first, then only the fixed names are copied into the reply. A
    // setting under another name is not sent, and a missing one is sent as an empty text, so the
    // desk finds all of these keys.
    Json stored = Json::object();
    database.run(Access::Internal, "SELECT name, value FROM settings", Json::array(), [&](sqlite3_stmt *row) {
        stored[reinterpret_cast<const char *>(sqlite3_column_text(row, 0))] = columnValue(row, 1);
    });
    Json reply = Json::object();
    for (const char *name : {"datype", "danwei", "blob", "userSCZD", "itemSCZD", "cishu", "tianshu"})
        reply[name] = stored.contains(name) ? stored[name] : Json("");
    replyJson(res, reply);
}

void DeskServer::Impl::selectTable(const httplib::Request &req, httplib::Response &res) {
    observe("/select2", req);
    const QueryRequest request = parseQueryRequest(req.body);
    // Each row is written out as it is read, so a reply of 100,000 records never exists as one
    // tree of values (which took more time and memory than the statement itself).
    std::string body = "[";
    database.run(
        Access::Read, request.sql, request.params,
        [&](sqlite3_stmt *row) {
            // The comma goes in front of each row, which relies on the column names having been
            // written before the first row. With no rows the reply is just the names, as in
            // [["id"]].
            body += ',';
            body += dumpJson(rowValues(row, request.fileColumns));
        },
        [&](sqlite3_stmt *statement) { body += dumpJson(columnNames(statement)); });
    body += ']';
    res.status = 200;
    // The reply is filled in only after the statement has finished, so an exception halfway
    // through the rows does not leave a partial body. The text is moved, as it can be large.
    res.body = std::move(body);
    res.set_header("Content-Type", JsonType);
}

void DeskServer::Impl::selectFirst(const httplib::Request &req, httplib::Response &res) {
    observe("/selecttop2", req);
    const QueryRequest request = parseQueryRequest(req.body);
    Json reply = Json::object();
    database.run(Access::Read, request.sql, request.params, [&](sqlite3_stmt *row) {
        // Later rows are still stepped through but ignored. The first column of the first row is
        // read as a file value and sent as "s"; without rows the reply is an empty object.
        if (reply.empty())
            reply["s"] = columnValue(row, 0, true);
    });
    replyJson(res, reply);
}

void DeskServer::Impl::countMatches(const httplib::Request &req, httplib::Response &res) {
    observe("/selectisexit2", req);
    const QueryRequest request = parseQueryRequest(req.body);
    std::int64_t rows = 0;
    // Counts the rows of the result, not a value inside it: a SELECT COUNT(*) yields one row and
    // so gives 1 whatever it counted.
    database.run(Access::Read, request.sql, request.params, [&](sqlite3_stmt *) { ++rows; });
    replyJson(res, Json{{"i", rows}});
}

void DeskServer::Impl::write(Access access, const httplib::Request &req, httplib::Response &res) {
    observe(access == Access::Insert ? "/insert2" : "/update2", req);
    // The session is checked before the body is parsed, so a request without a login gets 403 even
    // if its body is malformed. The observer has seen the request by then, so refused writes are
    // reported too.
    if (!currentSession(req))
        throw StatementError(403, "Refused: log in before writing");
    const QueryRequest request = parseQueryRequest(req.body);
    const std::int64_t changed = database.run(access, request.sql, request.params);
    replyJson(res, Json{{"i", changed}});
}

// The login form: either username with pwdmd5, or uid after a fingerprint match; youxiao "1" and
// quanxian "2,3" in both. The fingerprint form carries no secret of its own: the desk vouches for
// the finger it matched, as the desk protocol has it, so only valid operators get a session by it.
void DeskServer::Impl::login(const httplib::Request &req, httplib::Response &res) {
    observeLogin(req);
    const std::string carried = Sessions::tokenFromCookies(req.get_header_value("Cookie"));
    const std::set<std::int64_t> permissions = deskPermissions(req.get_param_value("quanxian"));

    // A matching account, copied out of the database callback so that the password can be checked
    // after the statement has ended. The hash is kept apart from row, because row is sent to the
    // client.
    struct Candidate {
        Json row;
        std::int64_t permission = 0;
        std::string passwordHash;
    };
    std::vector<Candidate> candidates;
    auto collect = [&](const std::string &condition, const std::string &value) {
        database.run(Access::Internal,
                     std::string("SELECT ") + UserColumns + ", " + PasswordColumn + " FROM users WHERE " + condition +
                         " AND 有效='1'",
                     Json::array({value}), [&](sqlite3_stmt *row) {
                         Candidate candidate;
                         for (int i = 0; i <= PermissionColumn; ++i) // the password hash never leaves the server
                             candidate.row.push_back(columnValue(row, i, i == PhotoColumn));
                         // A permission not stored as an integer stays 0, which deskPermissions
                         // never returns, so such an account cannot log in.
                         if (sqlite3_column_type(row, PermissionColumn) == SQLITE_INTEGER)
                             candidate.permission = sqlite3_column_int64(row, PermissionColumn);
                         if (const auto *hash = sqlite3_column_text(row, PermissionColumn + 1))
                             candidate.passwordHash = reinterpret_cast<const char *>(hash);
                         candidates.push_back(std::move(candidate));
                     });
    };

    const bool passwordForm = req.has_param("username");
    // If this condition fails, no lookup takes place and the request ends like a wrong password,
    // with the column names alone.
    if (req.get_param_value("youxiao") == "1" && !permissions.empty()) {
        if (passwordForm)
            collect("用户名=?", req.get_param_value("username"));
        else if (req.has_param("uid"))
            collect("id=?", req.get_param_value("uid"));
    }
    // Hashing takes a while: it runs outside the database lock.
    const std::string secret = lowerCase(req.get_param_value("pwdmd5"));
    const Candidate *user = nullptr;
    for (const Candidate &candidate : candidates) {
        // The cheap permission test comes first, so no time goes into hashing for an account that
        // could not log in anyway.
        if (!permissions.count(candidate.permission))
            continue;
        if (passwordForm && !verifyPassword(secret, candidate.passwordHash))
            continue;
        // Points into candidates, which must not change from here on. The first account that
        // passes wins.
        user = &candidate;
        break;
    }

    // The names are split from the same list that built the SELECT, so they match the row's order.
    // A successful login returns two elements, names and user; a refused one returns the names
    // only, also with status 200.
    Json header = Json::array();
    std::stringstream names(UserColumns);
    for (std::string name; std::getline(names, name, ',');)
        header.push_back(name);
    Json reply = Json::array({header});
    // The old session ends whether or not this login succeeded, so a failed attempt also logs the
    // browser out. The cookie is then either replaced by the new session's or expired below.
    if (!carried.empty())
        sessions.close(carried);
    if (user) {
        Session session;
        session.userId = user->row[0].is_number_integer() ? user->row[0].get<std::int64_t>() : 0;
        session.loginName = user->row[4].is_string() ? user->row[4].get<std::string>() : "";
        session.permission = int(user->permission);
        res.set_header("Set-Cookie", sessionCookie(sessions.open(session)));
        reply.push_back(user->row);
    } else if (!carried.empty()) {
        res.set_header("Set-Cookie", expiredCookie());
    }
    replyJson(res, reply);
}

void DeskServer::Impl::templates(httplib::Response &res) {
    Json map = Json::object();
    // Templates are read in rowid order and each user_id is one key, so if a user has several, the
    // one with the highest rowid remains.
    database.run(Access::Internal, "SELECT user_id, template FROM fingerprints ORDER BY rowid", Json::array(),
                 [&](sqlite3_stmt *row) {
                     const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_column_blob(row, 1));
                     // Asked for after sqlite3_column_blob, so that the size belongs to the bytes
                     // just returned. An empty blob gives a null pointer and size 0, which makes
                     // an empty template.
                     const int size = sqlite3_column_bytes(row, 1);
                     map[reinterpret_cast<const char *>(sqlite3_column_text(row, 0))] =
                         Json::binary(std::vector<std::uint8_t>(bytes, bytes + size));
                 });
    res.status = 200;
    if (map.empty()) {
        res.set_content("", MessagePackType); // no templates: an empty body, not an empty map
        return;
    }
    const std::vector<std::uint8_t> packed = Json::to_msgpack(map);
    res.set_content(std::string(packed.begin(), packed.end()), MessagePackType);
}

void DeskServer::Impl::staticFile(const httplib::Request &req, httplib::Response &res) {
    // matches[1] is the part of the path after "static/". An unresolved path and a file that
    // cannot be opened get the same 404 reply.
    const std::optional<fs::path> file = resolveStaticFile(staticRoot, req.matches[1].str());
    std::ifstream in;
    if (file)
        in.open(*file, std::ios::binary);
    if (!file || !in.is_open()) {
        replyError(res, 404, "Not found");
        return;
    }
    res.status = 200;
    // Reads the whole file into memory before the reply is sent.
    res.set_content(std::string(std::istreambuf_iterator<char>(in), {}), contentTypeFor(*file));
}

DeskServer::DeskServer(const std::string &databasePath, const std::string &staticDir)
    : impl_(std::make_unique<Impl>(databasePath, staticDir)) {}

DeskServer::~DeskServer() {
    stop();
}

int DeskServer::start(const std::string &host, int port) {
    // The thread stays joinable until stop() has joined it, even if listening has already ended by
    // itself. After stop() this check lets the server start again.
    if (impl_->listener.joinable())
        throw std::runtime_error("the server is running already");
    httplib::Server &http = impl_->http;
    http.set_tcp_nodelay(true); // without it every keep-alive reply waits for the client's delayed ACK
    http.set_keep_alive_max_count(10000);
    // Port 0 lets the system choose a free port, and the returned number is the one really bound.
    // Binding happens on the caller's thread, so a port in use is reported as an exception here.
    const int bound = port == 0 ? http.bind_to_any_port(host) : (http.bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    // Must be cleared before the thread starts: a value left over from an earlier run would end
    // the wait below too soon.
    impl_->listenerDone = false;
    impl_->listener = std::thread([this] {
        impl_->http.listen_after_bind();
        impl_->listenerDone = true;
    });
    // stop() has no effect before the listener runs, so wait for it.
    while (!http.is_running() && !impl_->listenerDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void DeskServer::setRequestObserver(RequestObserver observer) {
    // An empty function becomes a null pointer, which turns reporting off. Requests already
    // running may still call the previous observer after this returns.
    auto shared = observer ? std::make_shared<const RequestObserver>(std::move(observer)) : nullptr;
    std::lock_guard<std::mutex> lock(impl_->observerMutex);
    impl_->observer = std::move(shared);
}

void DeskServer::stop() {
    // Makes repeated calls harmless, including the one from the destructor after an explicit
    // stop().
    if (!impl_->listener.joinable())
        return;
    impl_->http.stop();
    // Waits until the listener has returned, and with it the handlers still running, so stop()
    // must not be called from a handler or the observer. Without the join, destroying the joinable
    // thread would terminate the program.
    impl_->listener.join();
}

} // namespace deskserver
