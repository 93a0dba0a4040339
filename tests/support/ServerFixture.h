#pragma once

#include "DeskServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

// The MD5 hex text the desk sends for a password.
std::string passwordDigest(const std::string &password);

// The body of a statement request; colNumFile is left out when `fileColumns` is null.
Json queryRequest(const std::string &sql, const Json &params = Json::array(), const Json &fileColumns = Json::array());

// True when the text parses as JSON (error replies must not).
bool isJson(const std::string &text);

// One statement request as the server received it: the endpoint ("/select2", ...), selStr, and
// selParams as JSON text. A login form comes as "/selectusers", an empty statement and its fields.
struct ReceivedStatement {
    std::string path;
    std::string statement;
    std::string params;
};

// A reference server on an ephemeral loopback port over a fresh copy of the small demo (made once
// per test program with the password "demo").
class ServerFixture {
public:
    ServerFixture();
    ~ServerFixture();

    int port() const { return port_; }
    // Stops the server and starts a new one on the same database and port, as after a reboot.
    void restart();
    std::string databasePath() const;
    std::string staticDir() const;
    std::string folder() const;

    // Runs a statement on the database file beside the server (test set-up and checks).
    void execute(const std::string &sql, const Json &params = Json::array()) const;
    // The first column of the first row as text, or "<none>".
    std::string queryText(const std::string &sql, const Json &params = Json::array()) const;
    // A digest of the database's schema and rows, to show that nothing was written.
    QByteArray databaseDigest() const;

    // The statement requests received so far, in arrival order (recorded from the start).
    std::vector<ReceivedStatement> received() const;
    void clearReceived();
    // Off: nothing more is kept (long runs whose memory is measured).
    void setRecording(bool on);

private:
    QTemporaryDir dir_;
    std::unique_ptr<deskserver::DeskServer> server_;
    int port_ = 0;
    mutable std::mutex receivedMutex_;
    std::vector<ReceivedStatement> received_;
    bool recording_ = true;
};

// An HTTP client on one keep-alive connection that keeps the session cookie, as the desk's does.
class DeskClient {
public:
    explicit DeskClient(int port);

    httplib::Result get(const std::string &path);
    httplib::Result post(const std::string &path, const Json &body);
    httplib::Result postForm(const std::string &path, const httplib::Params &form);

    // POSTs and parses the JSON reply; a failed request or a body that is not JSON gives null.
    Json postJson(const std::string &path, const Json &body);

    // The desk's name-and-password login; returns the reply (a ResultTable).
    Json login(const std::string &user, const std::string &password);
    // The desk's fingerprint login.
    Json loginById(const std::string &uid);

    const std::string &cookie() const { return cookie_; }
    void setCookie(const std::string &cookie) { cookie_ = cookie; }

private:
    void keepCookie(const httplib::Result &result);
    httplib::Headers headers() const;

    httplib::Client client_;
    std::string cookie_;
};
