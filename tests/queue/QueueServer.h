#pragma once

// The reference server's database in process, behind a transport that can lose replies, hold writes
// back and deliver them late, refuse logins and fail like a proxy: the write queue's far side,
// without sockets, so that thousands of schedules run in a minute.
#include "Database.h"
#include "DemoData.h"

#include "desk/WriteTransport.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace desk::test {

// A fresh copy of the small demo per server; the first is made once per program.
class TableServer {
public:
    TableServer() {
        static QTemporaryDir made;
        static const std::string demo = [] {
            deskserver::DemoOptions options;
            options.passwordIterations = 1000;
            const std::string path = made.path().toStdString() + "/demo.db";
            deskserver::createDemo(path, made.path().toStdString() + "/static", options);
            return path;
        }();
        path_ = dir_.path().toStdString() + "/server.db";
        if (!QFile::copy(QString::fromStdString(demo), QString::fromStdString(path_)))
            throw std::runtime_error("cannot copy the demo database");
        db_ = std::make_unique<deskserver::Database>(path_);
    }

    Json select(const std::string &sql, const Json &params) {
        Json table = Json::array();
        db_->run(
            deskserver::Access::Read, sql, params,
            [&](sqlite3_stmt *row) {
                Json values = Json::array();
                for (int c = 0; c < sqlite3_column_count(row); ++c)
                    values.push_back(deskserver::columnValue(row, c));
                table.push_back(values);
            },
            [&](sqlite3_stmt *statement) {
                Json names = Json::array();
                for (int c = 0; c < sqlite3_column_count(statement); ++c)
                    names.push_back(sqlite3_column_name(statement, c));
                table.push_back(names);
            });
        return table;
    }
    std::int64_t write(bool insert, const std::string &sql, const Json &params) {
        return db_->run(insert ? deskserver::Access::Insert : deskserver::Access::Update, sql, params);
    }
    // A statement of the test's own (set-up, checks).
    void execute(const std::string &sql, const Json &params = Json::array()) {
        db_->run(deskserver::Access::Internal, sql, params);
    }
    std::string text(const std::string &sql, const Json &params = Json::array()) {
        const Json table = select(sql, params);
        if (table.size() < 2)
            return "<none>";
        const Json &value = table[1][0];
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    int count(const std::string &sql, const Json &params = Json::array()) { return std::stoi(text(sql, params)); }

private:
    QTemporaryDir dir_;
    std::string path_;
    std::unique_ptr<deskserver::Database> db_;
};

// What becomes of one request.
enum class Fault {
    None,
    NeverSent,    // no connection: nothing reached the server
    LostReply,    // the server ran it; the reply was cut off (a reset)
    ProxyError,   // the server ran it; a proxy answered 502
    Silent,       // held on the way: it reaches the server later, or never
    LoginRefused, // 401/403: not run
    Refused,      // the server answers {"i":0}: ran, changed nothing
    GatewayDown,  // a proxy answered 502 before the server saw it: not run
};

class QueueTransport : public WriteTransport {
public:
    explicit QueueTransport(TableServer &server) : server_(server) {}

    // Decides the fault of every request (write: insert or update); empty: none.
    std::function<Fault(bool write, const QueryRequest &request)> plan;
    qint64 late = 30000;
    // Runs before each request: what another process does meanwhile.
    std::function<void()> meanwhile;

    Json select(const QueryRequest &request) override {
        if (meanwhile)
            meanwhile();
        const Fault fault = plan ? plan(false, request) : Fault::None;
        if (fault == Fault::NeverSent)
            throw ServerUnreachable("connection refused");
        if (fault == Fault::Silent)
            throw ServerTimeout("the server went silent");
        if (fault == Fault::LoginRefused)
            throw ServerError("status 401");
        if (fault == Fault::GatewayDown)
            throw ServerError("status 502 Bad Gateway");
        const Json reply = server_.select(request.selStr, request.selParams);
        if (fault == Fault::LostReply || fault == Fault::ProxyError)
            throw ServerError("the reply was cut off");
        return reply;
    }
    Json insert(const QueryRequest &request) override { return write(true, request); }
    Json update(const QueryRequest &request) override { return write(false, request); }
    qint64 lateMs() const override { return late; }

    // Writes held on the way: each reaches the server now (true) or is lost (false).
    void deliverHeld(const std::function<bool()> &arrives) {
        while (!held_.empty()) {
            const auto [insert, request] = held_.front();
            held_.pop_front();
            if (arrives())
                server_.write(insert, request.selStr, request.selParams);
        }
    }
    bool holding() const { return !held_.empty(); }

private:
    Json write(bool insert, const QueryRequest &request) {
        if (meanwhile)
            meanwhile();
        const Fault fault = plan ? plan(true, request) : Fault::None;
        switch (fault) {
        case Fault::NeverSent:
            throw ServerUnreachable("connection refused");
        case Fault::LoginRefused:
            throw ServerLoginRefused("status 403: not logged in");
        case Fault::Silent:
            held_.emplace_back(insert, request);
            throw ServerTimeout("the server went silent");
        case Fault::Refused:
            return Json{{"i", 0}};
        case Fault::GatewayDown:
            throw ServerError("status 502 Bad Gateway");
        default:
            break;
        }
        const std::int64_t changed = server_.write(insert, request.selStr, request.selParams);
        if (fault == Fault::LostReply)
            throw ServerError("connection reset by peer");
        if (fault == Fault::ProxyError)
            throw ServerError("status 502 Bad Gateway");
        return Json{{"i", changed}};
    }

    TableServer &server_;
    std::deque<std::pair<bool, QueryRequest>> held_;
};

} // namespace desk::test
