#pragma once

#include <functional>
#include <memory>
#include <string>

namespace deskserver {

// The reference server of the lending desk: the desk's HTTP protocol over an SQLite database made
// by createDemo(), with the photos in a static folder. Requests are served on a thread pool.
class DeskServer {
public:
    // Opens the database and the static folder; throws std::runtime_error when either is missing.
    DeskServer(const std::string &databasePath, const std::string &staticDir);
    ~DeskServer(); // stops the server
    DeskServer(const DeskServer &) = delete;
    DeskServer &operator=(const DeskServer &) = delete;

    // Binds `host`:`port` (port 0 picks a free one) and serves in the background until stop().
    // Returns the bound port; throws std::runtime_error when the address cannot be bound.
    int start(const std::string &host, int port);
    void stop();

    // Called, from the serving threads, with every statement request as it arrives (before it is
    // checked or run): the endpoint ("/select2", ...), selStr and selParams as JSON text. A login
    // form arrives as "/selectusers" with an empty statement and its fields as a JSON object.
    // Bodies that carry no statement are not reported. An empty function stops the reports.
    using RequestObserver =
        std::function<void(const std::string &path, const std::string &statement, const std::string &paramsJson)>;
    void setRequestObserver(RequestObserver observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace deskserver
