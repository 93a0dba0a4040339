#pragma once

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desk::test {

// An HTTP relay on an ephemeral loopback port in front of a server: every request is passed on
// unchanged (cookies included) on a connection of its own per desk connection, unless an armed
// fault matches it. Tests point the desk at address() and arm faults for single requests.
class FaultProxy {
public:
    enum class Fault {
        Refuse,        // the server goes down: the connection closes unanswered and new ones are refused until lift()
        CloseMidReply, // passed on; the reply's headers and half its body reach the desk, then the connection closes
        LoseReply,     // passed on (the server acts on it); the connection closes before any reply byte
        Status500,     // not passed on; "500 Internal Server Error" with a text body
        NotJson,       // not passed on; status 200 with a body that is not JSON
        Body,          // not passed on; status 200 with the given body (a wrong shape)
        Hang,          // not passed on; the connection stays open and silent until the desk gives up
        Flood,         // not passed on; status 200 and a JSON body that never ends, until the desk closes
        PassThenHang,  // passed on (the server acts on it); then silent until the desk gives up
        NoRowsAs,      // passed on; a reply without rows (the column names alone) reaches the desk as `body`
                       // instead ("[]" or "null", the protocol's other ways of saying "no rows")
        HoldThenPass,  // held silent for the milliseconds given as `body` (default 3000), then passed on
                       // (the server acts on it, late); the reply goes nowhere
    };

    explicit FaultProxy(int upstreamPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    int port() const { return port_; }
    QString address() const;

    // The nth request from now (counting from 1) to `path` (a path ending in "/": any path below
    // it) whose body holds `bodyPart` gets the fault; `body` is the reply body of Fault::Body. Each armed fault fires
    // once.
    void arm(const std::string &path, Fault fault, int nth = 1, const std::string &bodyPart = std::string(),
             const std::string &body = std::string());
    // Disarms every fault and, after a refusal, takes connections again on the same port.
    void lift();
    // How many armed faults have fired so far.
    int fired() const;
    // Requests seen for the path (passed on or not), since the proxy started.
    int requests(const std::string &path) const;

private:
    struct Rule {
        std::string path;
        std::string bodyPart;
        std::string body;
        Fault fault;
        int remaining; // matching requests still to let through before it fires
        bool done = false;
    };
    struct Request;

    void listen();
    void acceptLoop();
    void serve(int client);
    // The fault for this request, if an armed one matches; counts the request.
    bool match(const Request &request, Fault &fault, std::string &body);

    int upstreamPort_;
    int port_ = 0;
    std::atomic<int> listener_{-1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> refusing_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::map<std::string, int> seen_;
    int fired_ = 0;
    std::vector<std::thread> workers_;
    std::vector<int> clients_;
};

} // namespace desk::test
