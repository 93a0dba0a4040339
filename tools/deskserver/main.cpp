// deskserver: the lending desk's reference server.
#include "DemoData.h"
#include "DeskServer.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr const char *Usage =
    "usage: deskserver --db FILE --static DIR [--listen HOST:PORT] [--demo] [--demo-password TEXT]\n"
    "                  [--demo-size small|large]\n"
    "  --db FILE             the SQLite database\n"
    "  --static DIR          the folder of stored files (photos)\n"
    "  --listen HOST:PORT    address to serve on (default 127.0.0.1:30303; port 0 picks a free port)\n"
    "  --demo                create FILE and DIR with demo data when FILE does not exist yet\n"
    "  --demo-password TEXT  the demo operators' password (default \"demo\")\n"
    "  --demo-size SIZE      small (default) or large (for benchmarks)\n";

// The two demo settings are optional so that parse() can tell "not given" from a given value, and
// createDemo() can leave the defaults of DemoOptions alone.
struct Options {
    std::string database;
    std::string staticDir;
    std::string host = "127.0.0.1";
    int port = 30303;
    bool demo = false;
    std::optional<std::string> demoPassword;
    std::optional<deskserver::DemoSize> demoSize;
};

// At most five digits reach std::stoi, so it can neither throw nor overflow. 70000 passes the
// first check and fails the last, with `port` already overwritten; the value counts only when the
// result is true. Port 0 is accepted.
bool parsePort(const std::string &text, int &port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

// Returns an error message, or nothing when the options are complete.
std::optional<std::string> parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--demo") {
            options.demo = true;
            continue;
        }
        // Unknown names stop here, before a value is asked for, so the chain below needs no case
        // for them and its last two branches can only mean --demo-size.
        if (arg != "--db" && arg != "--static" && arg != "--listen" && arg != "--demo-password" && arg != "--demo-size")
            return "unknown option " + arg;
        if (i + 1 >= argc)
            return arg + " needs a value";
        // The next argument is taken as it stands, even if it begins with dashes, and is skipped
        // by the loop.
        const std::string value = argv[++i];
        if (arg == "--db") {
            options.database = value;
        } else if (arg == "--static") {
            options.staticDir = value;
        } else if (arg == "--listen") {
            const std::size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0 || !parsePort(value.substr(colon + 1), options.port))
                return "--listen needs HOST:PORT";
            options.host = value.substr(0, colon);
        } else if (arg == "--demo-password") {
            if (value.empty())
                return "--demo-password needs a text";
            options.demoPassword = value;
        } else if (value == "small" || value == "large") {
            options.demoSize = value == "small" ? deskserver::DemoSize::Small : deskserver::DemoSize::Large;
        } else {
            return "--demo-size is small or large";
        }
    }
    if (options.database.empty() || options.staticDir.empty())
        return "--db and --static are required";
    // Refused rather than silently ignored, since only createDemo() reads these two.
    if (!options.demo && (options.demoPassword || options.demoSize))
        return "--demo-password and --demo-size go with --demo";
    return std::nullopt;
}

// Fills the database and the static folder, then prints what a person needs to try the demo: the
// counts, the operators' login names and their password.
void createDemo(const Options &options) {
    deskserver::DemoOptions demo;
    if (options.demoPassword)
        demo.password = *options.demoPassword;
    if (options.demoSize)
        demo.size = *options.demoSize;
    const deskserver::DemoSummary summary = deskserver::createDemo(options.database, options.staticDir, demo);
    std::cout << "demo data created in " << options.database << ": " << summary.readers << " readers, " << summary.items
              << " items, " << summary.records << " lending records, " << summary.templates
              << " fingerprint templates\n";
    std::cout << "demo operators (password \"" << demo.password << "\"):";
    for (const deskserver::DemoOperator &op : summary.operators)
        std::cout << " " << op.loginName << " (" << op.name << ", 权限 " << op.permission << ")";
    std::cout << "\ndemo fingerprints: each template is the simulated finger named by the person's 编号\n"
              << std::flush;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    // A wrong command line ends with status 2 and the usage text; a failure while running ends
    // with status 1.
    if (const auto error = parse(argc, argv, options)) {
        std::cerr << "deskserver: " << *error << "\n" << Usage;
        return 2;
    }

    // The serving threads inherit this mask; the main thread takes the stop signals itself.
    sigset_t stopSignals;
    // This must come before the server is made, because a thread copies the mask of its creator
    // when it starts. A blocked signal stays pending, so a Ctrl+C during the creation of demo data
    // takes effect only at sigwait() below.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, writing to a connection that the client has closed could end the whole
    // process; now the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // An existing database is left alone, so --demo can stay on the command line for later
        // starts.
        if (options.demo && !std::filesystem::exists(options.database))
            createDemo(options);
        deskserver::DeskServer server(options.database, options.staticDir);
        const int port = server.start(options.host, options.port);
        // The port printed is the one start() returned, not the one asked for, which matters with
        // port 0. std::endl flushes, so a program reading this through a pipe sees it at once.
        std::cout << "listening on http://" << options.host << ":" << port << std::endl;
        int signal = 0;
        // The main thread sleeps here until one of the two signals arrives, then stops the server
        // in ordinary code, free of the limits of a signal handler.
        sigwait(&stopSignals, &signal);
        server.stop();
        std::cout << "stopped" << std::endl;
    } catch (const std::exception &error) {
        std::cerr << "deskserver: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
