// Measures the large demo's creation and the server's answers over one keep-alive connection.
// Usage: deskserver_bench [requests]
#include "DemoData.h"
#include "DeskServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// steady_clock never runs backwards, so a change of the system time during a run can't distort a
// measured interval.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    // mkdtemp replaces the trailing XXXXXX in place, so this must be a writable array, and from
    // then on it holds the folder's real name.
    char pattern[] = "/tmp/deskserver-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::cerr << "cannot make a temporary folder\n";
        return 1;
    }
    const fs::path dir = pattern;
    // The exit code is kept in a variable so that success and failure both reach the folder's
    // removal at the end.
    int status = 0;
    try {
        deskserver::DemoOptions options;
        options.size = deskserver::DemoSize::Large;
        auto start = std::chrono::steady_clock::now();
        const auto summary = deskserver::createDemo((dir / "demo.db").string(), (dir / "static").string(), options);
        std::cout << "large demo (" << summary.readers << " readers, " << summary.items << " items, " << summary.records
                  << " records, " << summary.templates << " templates): " << secondsSince(start) << " s\n";

        // The demo must be created first, because the constructor throws when the database or the
        // static folder is missing. The server lives inside the try block, so when something
        // throws, its destructor stops it before the folder is removed.
        deskserver::DeskServer server((dir / "demo.db").string(), (dir / "static").string());
        const int port = server.start("127.0.0.1", 0);
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        // Turns off the socket's batching of small writes, which could otherwise add waiting time
        // to these short requests.
        client.set_tcp_nodelay(true);

        // Built once, so the loop doesn't time the JSON encoding. Counted from zero, entry 9 of
        // the select list is 图片, the number given in colNumFile.
        const std::string reader = nlohmann::json{
            {"selStr", "SELECT id,姓名,编号,部门,用户名,性别,类别,查阅次数,有效,图片,"
                       "序号 FROM users where 编号=? and 有效=?"},
            {"selParams", {"S200123", "1"}},
            {"colNumFile", {9}}}.dump();
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < requests; ++i) {
            // The result converts to false when no HTTP response arrived, so it is tested before
            // the status is read. One failed lookup ends the whole run through the catch block.
            const auto reply = client.Post("/select2", reader, "application/json");
            if (!reply || reply->status != 200)
                throw std::runtime_error("a reader lookup failed");
        }
        const double lookups = secondsSince(start);
        std::cout << requests << " reader lookups (/select2) over keep-alive: " << requests / lookups
                  << " requests/s\n";

        const std::string overdue =
            nlohmann::json{{"selStr", "select 姓名 from jieyue where 状态=? and 姓名 = ? and 借出时间 < ? "},
                           {"selParams", {"1", "王伟", "2000-01-01"}}}
                .dump();
        // This loop runs a tenth of the lookups, 500 for the default 5000, and the rate below
        // divides by that same tenth.
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < requests / 10; ++i)
            client.Post("/selectisexit2", overdue, "application/json");
        std::cout << "overdue checks (/selectisexit2) on 100,000 records: " << (requests / 10) / secondsSince(start)
                  << " requests/s\n";

        start = std::chrono::steady_clock::now();
        const auto templates = client.Get("/loadzhiweis");
        std::cout << "/loadzhiweis: " << (templates ? templates->body.size() : 0) << " bytes in "
                  << secondsSince(start) * 1000 << " ms\n";
        server.stop();
    } catch (const std::exception &error) {
        std::cerr << "deskserver_bench: " << error.what() << "\n";
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}
