/*
 * Gives each test a running server on its own copy of the demo data, direct access to that
 * database, and a small HTTP client. The demo is built once per program and copied for every
 * fixture, so changes by one test do not reach the next. Requests are reported to an observer that
 * fills a list under a mutex while the test may be reading it. Direct queries open the database
 * file beside the server instead of going through it.
 */
#include "support/ServerFixture.h"

#include "DemoData.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The demo is made once: its two password hashes take a noticeable time.
const QTemporaryDir &demoTemplate() {
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        const std::string root = dir.path().toStdString();
        deskserver::createDemo(root + "/demo.db", root + "/static", deskserver::DemoOptions{});
        // Set only after createDemo() returns, so a call that threw is tried again by the next
        // fixture.
        made = true;
    }
    return dir;
}

void bind(sqlite3_stmt *statement, const Json &params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers its parameters from 1, the array from 0.
        const int index = int(i) + 1;
        const Json &value = params[i];
        // The string is a temporary that dies with the statement, so SQLITE_TRANSIENT is needed to
        // make SQLite take its own copy.
        if (value.is_string())
            sqlite3_bind_text(statement, index, value.get<std::string>().c_str(), -1, SQLITE_TRANSIENT);
        else if (value.is_number_integer())
            sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
        else
            sqlite3_bind_null(statement, index);
    }
}

std::string runOnFile(const std::string &path, const std::string &sql, const Json &params) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The server may hold a lock on the same file; this waits up to five seconds for it before the
    // step fails.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    bind(statement, params);
    std::string first = "<none>";
    const int rc = sqlite3_step(statement);
    // The text belongs to the statement and is gone after the next step, so it is copied before
    // the remaining rows are run through.
    if (rc == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
        first = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    // Stepping a finished statement again would run it again (an insert twice).
    if (rc == SQLITE_ROW)
        while (sqlite3_step(statement) == SQLITE_ROW) {
        }
    // Released before the result code is judged, so the throw below leaves nothing open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error("statement failed: " + sql);
    return first;
}

} // namespace

// MD5 as lower-case hex, 32 characters: the form in which login() sends the password.
std::string passwordDigest(const std::string &password) {
    return QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Md5).toHex().toStdString();
}

Json queryRequest(const std::string &sql, const Json &params, const Json &fileColumns) {
    Json body = {{"selStr", sql}, {"selParams", params}};
    // Without file columns the key is left out altogether, not sent as null.
    if (!fileColumns.is_null())
        body["colNumFile"] = fileColumns;
    return body;
}

// accept() checks without throwing, so callers can test a reply before they parse it.
bool isJson(const std::string &text) {
    return Json::accept(text);
}

ServerFixture::ServerFixture() {
    const fs::path source = demoTemplate().path().toStdString();
    fs::copy(source / "demo.db", databasePath());
    fs::copy(source / "static", staticDir(), fs::copy_options::recursive);
    server_ = std::make_unique<deskserver::DeskServer>(databasePath(), staticDir());
    // Set before start(), so that the first request is recorded too.
    server_->setRequestObserver([this](const std::string &path, const std::string &sql, const std::string &params) {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        if (recording_)
            received_.push_back({path, sql, params});
    });
    // Port 0 asks for a free one. The port received is kept so that restart() can come back on it.
    port_ = server_->start("127.0.0.1", 0);
}

// The new server takes over the same files and port, so data written earlier and addresses given
// out stay good. Statements already recorded are kept as well.
void ServerFixture::restart() {
    server_->stop();
    server_->setRequestObserver(nullptr);
    // The old server is gone before the new one opens the same database.
    server_.reset();
    server_ = std::make_unique<deskserver::DeskServer>(databasePath(), staticDir());
    server_->setRequestObserver([this](const std::string &path, const std::string &sql, const std::string &params) {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        if (recording_)
            received_.push_back({path, sql, params});
    });
    server_->start("127.0.0.1", port_);
}

ServerFixture::~ServerFixture() {
    // The observer writes into this object, so the server is stopped and the observer removed
    // before the members go.
    server_->stop();
    server_->setRequestObserver(nullptr);
}

std::vector<ReceivedStatement> ServerFixture::received() const {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    return received_;
}

void ServerFixture::clearReceived() {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    received_.clear();
}

void ServerFixture::setRecording(bool on) {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    // Switching off also empties the list, so switching off and on again starts a new recording.
    recording_ = on;
    if (!on)
        received_.clear();
}

std::string ServerFixture::folder() const {
    return dir_.path().toStdString();
}

std::string ServerFixture::databasePath() const {
    return folder() + "/demo.db";
}

std::string ServerFixture::staticDir() const {
    return folder() + "/static";
}

void ServerFixture::execute(const std::string &sql, const Json &params) const {
    runOnFile(databasePath(), sql, params);
}

std::string ServerFixture::queryText(const std::string &sql, const Json &params) const {
    return runOnFile(databasePath(), sql, params);
}

QByteArray ServerFixture::databaseDigest() const {
    // The content, not the file: the server writes through a write-ahead log, so committed rows
    // may not have reached the main file yet.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 5000);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Runs one query and hands every row to `onRow`; a statement that cannot be prepared throws.
    const auto each = [db](const std::string &sql, const auto &onRow) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("digest: ") + sqlite3_errmsg(db));
        while (sqlite3_step(statement) == SQLITE_ROW)
            onRow(statement);
        sqlite3_finalize(statement);
    };
    std::vector<std::string> tables;
    // The server's own session bookkeeping changes with every login; it is no data the desk wrote.
    const char *schema = "SELECT name, sql FROM sqlite_master WHERE tbl_name <> 'sessions' ORDER BY type, name";
    // Schema texts are hashed too, so an added index changes the digest even when no row differs.
    // Sorting by type and name makes the result independent of the order of creation. SQLite's
    // automatic indexes have a null text, which counts as empty.
    each(schema, [&](sqlite3_stmt *row) {
        const auto *sql = reinterpret_cast<const char *>(sqlite3_column_text(row, 1));
        hash.addData(sql ? sql : "");
        if (std::string(sql ? sql : "").rfind("CREATE TABLE", 0) == 0)
            tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(row, 0)));
    });
    for (const std::string &table : tables)
        each("SELECT * FROM \"" + table + "\" ORDER BY rowid", [&](sqlite3_stmt *row) {
            for (int c = 0; c < sqlite3_column_count(row); ++c) {
                // The type is read before the blob call, which may convert the value. It keeps
                // equal-looking values apart: integer 1 adds "11|", text "1" adds "31|", a null
                // "5|" and an empty text "3|".
                const char type = char('0' + sqlite3_column_type(row, c));
                hash.addData(&type, 1);
                const auto *bytes = static_cast<const char *>(sqlite3_column_blob(row, c));
                hash.addData(bytes, sqlite3_column_bytes(row, c));
                hash.addData("|", 1);
            }
        });
    sqlite3_close(db);
    return hash.result();
}

DeskClient::DeskClient(int port) : client_("127.0.0.1", port) {
    client_.set_keep_alive(true);
    client_.set_url_encode(false); // paths go out exactly as written
}

httplib::Headers DeskClient::headers() const {
    httplib::Headers headers;
    if (!cookie_.empty())
        headers.emplace("Cookie", cookie_);
    return headers;
}

// Remembers the server's cookie for the next request, as a browser would. A failed request or a
// reply without Set-Cookie leaves the present one in place.
void DeskClient::keepCookie(const httplib::Result &result) {
    if (!result || !result->has_header("Set-Cookie"))
        return;
    const std::string header = result->get_header_value("Set-Cookie");
    // "id=abc; Path=/" is cut to "id=abc", the part a client sends back.
    const std::string pair = header.substr(0, header.find(';'));
    // A zero Max-Age or an empty value, as in "id=", is how a server deletes a cookie; later
    // requests then carry none.
    const bool expired = header.find("Max-Age=0") != std::string::npos || pair.back() == '=';
    cookie_ = expired ? std::string() : pair;
}

httplib::Result DeskClient::get(const std::string &path) {
    httplib::Result result = client_.Get(path.c_str(), headers());
    keepCookie(result);
    return result;
}

httplib::Result DeskClient::post(const std::string &path, const Json &body) {
    httplib::Result result = client_.Post(path.c_str(), headers(), body.dump(), "application/json");
    keepCookie(result);
    return result;
}

httplib::Result DeskClient::postForm(const std::string &path, const httplib::Params &form) {
    httplib::Result result = client_.Post(path.c_str(), headers(), form);
    keepCookie(result);
    return result;
}

// Null means no reply or a body that is not JSON. The status is not looked at, so an error reply
// with a JSON body is returned like any other.
Json DeskClient::postJson(const std::string &path, const Json &body) {
    const httplib::Result result = post(path, body);
    if (!result || !isJson(result->body))
        return nullptr;
    return Json::parse(result->body);
}

Json DeskClient::login(const std::string &user, const std::string &password) {
    // The password leaves only as its digest. The cookie from the reply is kept by postForm(), so
    // later calls on this client belong to the same session.
    const httplib::Result result =
        postForm("/selectusers",
                 {{"username", user}, {"pwdmd5", passwordDigest(password)}, {"youxiao", "1"}, {"quanxian", "2,3"}});
    return result && isJson(result->body) ? Json::parse(result->body) : Json();
}

Json DeskClient::loginById(const std::string &uid) {
    // Sends `uid` in place of the name and digest; the other two fields are the same as in
    // login().
    const httplib::Result result = postForm("/selectusers", {{"uid", uid}, {"youxiao", "1"}, {"quanxian", "2,3"}});
    return result && isJson(result->body) ? Json::parse(result->body) : Json();
}
