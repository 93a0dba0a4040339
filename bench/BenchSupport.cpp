/*
 * Starts the server with the large demo, logs a desk window in to a server, and relays TCP traffic
 * while counting and recording it. In the relay one thread accepts connections and gives each
 * accepted pair of sockets two pump threads, one per direction. The pump reading from the desk
 * adds its bytes to sent_, tagged with the connection number; captured() later cuts that record
 * into HTTP requests. lock_ guards sent_ and opened_, while the counters are atomic.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <strings.h>

namespace bench {

// The ServerProcess constructor blocks until the server prints its address or a wait for output
// fails, so the timer covers making the demo as well as starting the process. An empty address is
// the sign of failure.
std::unique_ptr<ServerProcess> largeDemo(const char *program) {
    QElapsedTimer timer;
    timer.start();
    auto server = std::make_unique<ServerProcess>(QStringLiteral("large"));
    if (server->address().isEmpty()) {
        std::cerr << program << ": the server did not start\n";
        return nullptr;
    }
    std::printf("large demo made and served in %.1f s\n", timer.nsecsElapsed() / 1e9);
    return server;
}

bool LoggedInDesk::open(const QString &address) {
    // The store is written before the window is constructed, so the address is already in the run
    // folder when the window starts.
    desk::test::writeStore(run.storePath(), {address, "", "1", "1", "1", "0", "非库摘要"});
    window = std::make_unique<MainWindow>(nullptr, fakes.seams());
    MainWindow &w = *window;
    w.show();
    w.btoutwebip->click();
    w.tbCUsername->setText("admin");
    w.tbCPassword->setText("demo");
    w.btCDenglu->click();
    settle();
    // Success is read from the login label: any text in it counts as logged in.
    return !w.lbDenglu->text().isEmpty();
}

CountingRelay::CountingRelay(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    address.sin_port = 0;
    // On failure port_ stays 0 and no acceptor thread starts, which is why the destructor tests
    // joinable().
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        return;
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, once the listening socket and port_ are set.
    acceptor_ = std::thread([this] { serve(); });
}

CountingRelay::~CountingRelay() {
    // Set before the listener is shut down, which on Linux wakes a blocked accept with an error so
    // that serve() returns.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // serve() appends to pumps_, so it must have ended before the loop below walks that vector.
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto &pump : pumps_)
        if (pump.joinable())
            pump.detach();
}

void CountingRelay::serve() {
    while (!stopping_) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(std::uint16_t(targetPort_));
        // When the server can't be reached the client is dropped uncounted, and the relay goes on
        // accepting.
        if (::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        // Without TCP_NODELAY small writes could be held back for an acknowledgement, adding
        // delays that belong to the relay.
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++connections_;
        // With no pumps yet this gives 0 / 2 + 1 = 1, with two pumps 2. reset() leaves pumps_
        // alone, so numbers are not reused after it.
        const int connection = int(pumps_.size()) / 2 + 1; // each connection has two pumps
        {
            // Recorded before the pumps start, so a connection's number is in opened_ before its
            // first bytes reach sent_.
            std::lock_guard<std::mutex> guard(lock_);
            opened_.push_back(connection);
        }
        pumps_.emplace_back([this, client, server, connection] { pump(client, server, true, connection); });
        pumps_.emplace_back([this, client, server, connection] { pump(server, client, false, connection); });
    }
}

// Copies one direction; each request line ("... HTTP/1.1\r\n") the desk sends is one request.
void CountingRelay::pump(int from, int to, bool countRequests, int connection) {
    static const std::string marker = " HTTP/1.1\r\n";
    std::string tail;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        if (countRequests) {
            // The marker may be split between two reads, so the end of the previous data is put in
            // front of the new bytes.
            std::string seen = tail + std::string(buffer, std::size_t(got));
            for (std::size_t at = seen.find(marker); at != std::string::npos; at = seen.find(marker, at + 1))
                ++requests_;
            // The marker has 11 bytes; from longer data the last 10 are kept, enough to complete a
            // split marker but too few to hold a whole one.
            tail = seen.size() > marker.size() ? seen.substr(seen.size() - marker.size() + 1) : seen;
            // The bytes are recorded before they are forwarded, so a request whose reply has
            // arrived is already in sent_. The lock is released before the send, which may block.
            std::lock_guard<std::mutex> guard(lock_);
            sent_.emplace_back(connection, std::string(buffer, std::size_t(got)));
        }
        // send may take only part of the buffer, so it repeats from where it stopped. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE.
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = ::send(to, buffer + sent, std::size_t(got - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }
    ::shutdown(to, SHUT_WR);
}

std::vector<CapturedRequest> CountingRelay::captured() const {
    std::vector<std::pair<int, std::string>> sent;
    std::vector<int> fresh;
    {
        // Copies are taken under the lock so that the parsing below doesn't hold up the pumps.
        std::lock_guard<std::mutex> guard(lock_);
        sent = sent_;
        fresh = opened_;
    }
    // Requests follow one another, so the pieces are joined in order and cut at each request's end
    // (its head, then Content-Length bytes of body).
    std::vector<CapturedRequest> requests;
    std::string pending;
    bool freshNext = false;
    for (const auto &[connection, bytes] : sent) {
        // The first request on a connection opened since the reset opened it.
        const auto opened = std::find(fresh.begin(), fresh.end(), connection);
        // Looked up only between requests, and the number is then erased: if connection 3 carries
        // two requests, the first is marked fresh and the second is not.
        if (pending.empty() && opened != fresh.end()) {
            freshNext = true;
            fresh.erase(opened);
        }
        pending += bytes;
        for (;;) {
            const std::size_t headEnd = pending.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                break;
            CapturedRequest request;
            std::size_t length = 0;
            std::size_t lineStart = 0;
            for (bool first = true; lineStart < headEnd; first = false) {
                // The blank line's own "\r\n" at headEnd ends the last header, so this search
                // always finds an end within the head.
                std::size_t lineEnd = pending.find("\r\n", lineStart);
                const std::string line = pending.substr(lineStart, lineEnd - lineStart);
                lineStart = lineEnd + 2;
                if (first) {
                    const std::size_t space = line.find(' ');
                    request.method = line.substr(0, space);
                    // For "POST /select2 HTTP/1.1" the spaces are at 4 and 13, so 8 characters
                    // from 5 give "/select2".
                    request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
                    continue;
                }
                request.headers.push_back(line);
                if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
                    length = std::stoul(line.substr(15));
            }
            // The body is still incomplete, so the request stays in pending and its head is parsed
            // again after the next piece. With headEnd 120 and a length of 40, 164 bytes are
            // needed.
            if (pending.size() < headEnd + 4 + length)
                break;
            request.body = pending.substr(headEnd + 4, length);
            request.freshConnection = freshNext;
            freshNext = false;
            // Removes just this request; bytes after it remain for the next turn of the loop.
            pending.erase(0, headEnd + 4 + length);
            requests.push_back(std::move(request));
        }
    }
    return requests;
}

} // namespace bench
