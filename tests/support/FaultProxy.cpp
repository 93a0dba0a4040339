/*
 * Relays HTTP between the desk and a server, and spoils chosen requests on the way. One thread
 * accepts connections and gives each a worker, which reads whole requests, asks match() whether an
 * armed fault applies, and then answers, stalls, drops or forwards. The mutex guards the rules,
 * counters and worker list, as well as the closing and reopening of the listening socket. Waits
 * for incoming data are cut into short polls so that the stop flag is noticed. Tests arm faults
 * before the request they are meant for and call lift() to end a refusal.
 */
#include "support/FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace desk::test {

namespace {

// The longest a poll waits before its loop looks at the stop flag again.
constexpr int PollMs = 50;

std::string lower(std::string text) {
    // The unsigned char matters: tolower() is undefined for negative values, which bytes above 127
    // can be in a plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The value of a header in a header block ("" when absent); names compare without case.
std::string headerValue(const std::string &head, const std::string &name) {
    // Lowering keeps the length, so positions found in this copy also fit `head`, and the value is
    // cut from there with its case intact.
    const std::string block = lower(head);
    // The leading line break ties the name to the start of a line: "Content-Length" does not match
    // inside "X-Content-Length".
    const std::string key = "\r\n" + lower(name) + ":";
    const size_t at = block.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    const size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    // For a value of blanks alone the search gives npos, which erases everything; the next line
    // then works on an empty string.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
}

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; otherwise SIGPIPE could end the whole test
        // program.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const std::string &data) {
    return writeAll(fd, data.data(), data.size());
}

// Appends what arrives; false on end of stream, error, or when the proxy stops.
bool readSome(int fd, std::string &buffer, const std::atomic<bool> &stopping) {
    char chunk[16384];
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, PollMs);
        if (ready < 0 && errno != EINTR)
            return false;
        // Covers both a timeout and an interrupted poll; either way the stop flag is checked
        // before waiting again.
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
        return true;
    }
    return false;
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One whole HTTP message (request or reply) from the buffer, reading more as needed. `head` is
// the start line and headers with their final blank line. Without a length the message runs to
// the end of the stream (`untilClose`).
bool readMessage(int fd, std::string &buffer, const std::atomic<bool> &stopping, bool isReply, std::string &head,
                 std::string &body, bool &untilClose) {
    size_t end;
    // One read may end inside the headers or run on into the next message. The buffer therefore
    // belongs to the caller, and only the bytes of this message are taken out of it.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!readSome(fd, buffer, stopping))
            return false;
    head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    untilClose = false;
    const std::string length = headerValue(head, "Content-Length");
    if (!length.empty()) {
        // Digits only, and at most 12 of them, so stoul() neither throws nor overflows a 64-bit
        // value.
        if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 12)
            return false;
        const size_t size = std::stoul(length);
        while (buffer.size() < size)
            if (!readSome(fd, buffer, stopping))
                return false;
        body = buffer.substr(0, size);
        buffer.erase(0, size);
        return true;
    }
    if (lower(headerValue(head, "Transfer-Encoding")).find("chunked") != std::string::npos) {
        // The closing chunk follows a line break, or stands at the very start when the body is
        // empty.
        while (buffer.find("\r\n0\r\n\r\n") == std::string::npos && buffer.rfind("0\r\n\r\n", 0) != 0)
            if (!readSome(fd, buffer, stopping))
                return false;
        // For "5\r\nhello\r\n0\r\n\r\n" the line break is found at 8, so `last` is 10 and the body
        // is 15 bytes. The chunk framing stays in, because the body is sent on beneath headers
        // that still announce it.
        const size_t last = buffer.rfind("0\r\n\r\n", 0) == 0 ? 0 : buffer.find("\r\n0\r\n\r\n") + 2;
        body = buffer.substr(0, last + 5);
        buffer.erase(0, last + 5);
        return true;
    }
    body.clear();
    if (!isReply)
        return true; // a request without a length has no body
    untilClose = true;
    // The end of the stream is the only mark of the end here, so a false from readSome() completes
    // the message instead of failing it.
    while (readSome(fd, buffer, stopping)) {
    }
    body.swap(buffer);
    buffer.clear();
    return true;
}

// The length is counted from the body, so the desk knows where the reply ends and can send its
// next request on the same connection.
std::string reply(int status, const char *reason, const char *type, const std::string &body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nKeep-Alive: timeout=5, max=100\r\n\r\n" + body;
}

} // namespace

// Head and body are kept exactly as received, so that joining them gives the bytes to forward. The
// path is a separate copy without the query.
struct FaultProxy::Request {
    std::string head;
    std::string body;
    std::string path;
};

FaultProxy::FaultProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
    // Listening comes before the thread starts: the port is known once the constructor returns,
    // and a failure throws while there is no thread to join.
    listen();
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultProxy::~FaultProxy() {
    stopping_ = true;
    // The acceptor is joined first, as it is the one that adds workers.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The workers are taken out under the lock but joined without it, since a worker may still
        // need the mutex in match() before it can finish.
        workers.swap(workers_);
    }
    for (std::thread &worker : workers)
        worker.join();
    if (listener_ >= 0)
        ::close(listener_);
}

QString FaultProxy::address() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void FaultProxy::listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("FaultProxy: no socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Zero the first time, which lets the system pick a free port. After a refusal it is the port
    // noted below, so the desk's address stays valid.
    address.sin_port = htons(uint16_t(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The same port again after a refusal: its old socket may take a moment to let go.
    int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), size);
    // Up to 100 tries 10 ms apart, about a second in all. Any other error ends the loop at once.
    for (int tries = 0; bound != 0 && errno == EADDRINUSE && port_ != 0 && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), size);
    }
    if (bound != 0 || ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("FaultProxy: cannot listen on port " + std::to_string(port_));
    }
    port_ = ntohs(address.sin_port);
    // Published last: acceptLoop() polls whatever it finds here, so the socket must already be
    // listening.
    listener_ = fd;
}

void FaultProxy::acceptLoop() {
    while (!stopping_) {
        const int fd = listener_;
        if (fd < 0) { // refusing: nothing listens until lift()
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, PollMs) <= 0)
            continue;
        // match() closes the listener under this same lock, so it cannot vanish between the check
        // below and accept4().
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_ != fd) // closed by a refusal meanwhile
            continue;
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

void FaultProxy::arm(const std::string &path, Fault fault, int nth, const std::string &bodyPart,
                     const std::string &body) {
    std::lock_guard<std::mutex> lock(mutex_);
    // `remaining` counts the matches to let through: nth 3 gives 2, so the third match gets the
    // fault. Zero or less is treated as 1.
    rules_.push_back(Rule{path, bodyPart, body, fault, std::max(nth, 1) - 1});
}

void FaultProxy::lift() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
    // Only a refusal closed the listener, so only then is it opened again. The flag falls after
    // listen() succeeds. The counts behind fired() and requests() are kept.
    if (refusing_) {
        listen(); // the same port again
        refusing_ = false;
    }
}

int FaultProxy::fired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
}

int FaultProxy::requests(const std::string &path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = seen_.find(path);
    return found == seen_.end() ? 0 : found->second;
}

bool FaultProxy::match(const Request &request, Fault &fault, std::string &body) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before any rule is looked at, so requests() includes those that a fault then
    // swallows.
    ++seen_[request.path];
    for (Rule &rule : rules_) {
        // A rule path ending in "/" stands for every path below it ("/static/").
        const bool pathMatches = rule.path == request.path || (!rule.path.empty() && rule.path.back() == '/' &&
                                                               request.path.rfind(rule.path, 0) == 0);
        // An empty bodyPart is found in every body, so such a rule goes by path alone.
        if (rule.done || !pathMatches || request.body.find(rule.bodyPart) == std::string::npos)
            continue;
        // A match that is let through still goes on to the later rules, but a rule that fires ends
        // the search. With nth 1 and then nth 2 armed for one path, request 1 fires the first
        // rule, request 2 only counts down the second, and request 3 fires it.
        if (rule.remaining > 0) {
            --rule.remaining;
            continue;
        }
        rule.done = true;
        ++fired_;
        fault = rule.fault;
        body = rule.body;
        if (fault == Fault::Refuse) {
            // Set before the listener closes, so workers on other connections drop their next
            // request instead of forwarding it.
            refusing_ = true;
            // shutdown() takes the socket out of listening at once, even while poll() still holds it.
            ::shutdown(listener_, SHUT_RDWR);
            ::close(listener_);
            listener_ = -1;
        }
        return true;
    }
    return false;
}

void FaultProxy::serve(int client) {
    // Outlives the single request: bytes of a following request that arrived early wait here for
    // the next round.
    std::string pending;
    while (!stopping_) {
        Request request;
        bool untilClose = false;
        if (!readMessage(client, pending, stopping_, false, request.head, request.body, untilClose))
            break;
        // "GET /static/a.js?v=1 HTTP/1.1" gives "/static/a.js".
        const size_t pathStart = request.head.find(' ') + 1;
        const size_t pathEnd = request.head.find_first_of(" ?", pathStart);
        request.path = request.head.substr(pathStart, pathEnd - pathStart);

        // The starting value means nothing by itself; `fault` counts only when `faulted` is true.
        Fault fault = Fault::Refuse;
        std::string faultBody;
        const bool faulted = match(request, fault, faultBody);
        if (refusing_ && (!faulted || fault != Fault::Refuse))
            break; // a connection that outlived the refusal
        if (faulted && fault == Fault::Refuse)
            break;
        if (faulted && fault == Fault::Status500) {
            if (!writeAll(client, reply(500, "Internal Server Error", "text/plain", "statement failed\n")))
                break;
            // The made-up reply was complete, so the connection stays open for the next request.
            continue;
        }
        if (faulted && fault == Fault::NotJson) {
            if (!writeAll(client, reply(200, "OK", "text/html", "<html><body>Service Unavailable</body></html>")))
                break;
            continue;
        }
        if (faulted && fault == Fault::Body) {
            if (!writeAll(client, reply(200, "OK", "application/json", faultBody)))
                break;
            continue;
        }
        if (faulted && fault == Fault::Flood) {
            // A table that never ends, sent until the desk stops reading and closes.
            std::string rows;
            // 4096 rows of 15 bytes make blocks of 61440 bytes, built once and sent over and over.
            for (int i = 0; i < 4096; ++i)
                rows += ",[\"0123456789\"]";
            // No length is announced and the outer array is never closed, so the desk cannot tell
            // an end from what it reads.
            if (writeAll(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[[\"a\"]"))
                while (!stopping_ && writeAll(client, rows))
                    ;
            break;
        }
        if (faulted && fault == Fault::Hang) {
            // Silent until the desk gives up and closes, or the proxy stops.
            std::string ignored;
            // Whatever the desk still sends is read and thrown away, because reading is also how
            // its closing is noticed.
            while (readSome(client, ignored, stopping_))
                ignored.clear();
            break;
        }

        if (faulted && fault == Fault::HoldThenPass) {
            // A write that a slow network or a busy server holds: it arrives after the desk gave up.
            const int holdMs = faultBody.empty() ? 3000 : std::stoi(faultBody);
            for (int waited = 0; waited < holdMs && !stopping_; waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int late = connectLoopback(upstreamPort_);
            if (late >= 0) {
                std::string lateBuffer, lateHead, lateBody;
                bool lateUntilClose = false;
                // The reply is awaited and dropped, so the connection to the server is not closed
                // while the request is still being answered.
                if (writeAll(late, request.head + request.body))
                    readMessage(late, lateBuffer, stopping_, true, lateHead, lateBody, lateUntilClose);
                ::close(late);
            }
            break;
        }

        // Passed on, on a connection of its own, so a server that closed an idle connection is
        // never met half-way.
        const int upstream = connectLoopback(upstreamPort_);
        if (upstream < 0)
            break;
        std::string upstreamBuffer, head, body;
        // `untilClose` now describes the reply, which decides below whether the desk's connection
        // can go on.
        const bool relayed = writeAll(upstream, request.head + request.body) &&
                             readMessage(upstream, upstreamBuffer, stopping_, true, head, body, untilClose);
        ::close(upstream);
        // The whole reply has been read by this point, so the server has answered a request whose
        // reply the desk never sees.
        if (!relayed || (faulted && fault == Fault::LoseReply))
            break;
        if (faulted && fault == Fault::PassThenHang) {
            std::string ignored;
            while (readSome(client, ignored, stopping_))
                ignored.clear();
            break;
        }
        // `[["a","b"]]` holds only column names and is replaced; `[["a","b"],["1","2"]]` has a row
        // and is relayed unchanged. The fault counts as fired in both cases.
        if (faulted && fault == Fault::NoRowsAs && body.find("],[") == std::string::npos &&
            body.rfind("[[", 0) == 0) {
            if (!writeAll(client, reply(200, "OK", "application/json", faultBody)))
                break;
            continue;
        }
        if (faulted && fault == Fault::CloseMidReply) {
            // The headers go out untouched: a reply of 100 bytes with a Content-Length still
            // promises 100, and 50 arrive.
            writeAll(client, head + body.substr(0, body.size() / 2));
            break;
        }
        // A reply that ends with the stream needs the close as its end mark, and a "Connection:
        // close" from the server has already been passed on to the desk.
        if (!writeAll(client, head + body) || untilClose || lower(headerValue(head, "Connection")) == "close")
            break;
    }
    ::close(client);
}

} // namespace desk::test
