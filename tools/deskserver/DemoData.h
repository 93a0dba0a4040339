#pragma once

#include "Passwords.h"

#include <ctime>
#include <string>
#include <vector>

namespace deskserver {

enum class DemoSize {
    Small, // about 40 readers, 300 items and 300 lending records: for trying the desk and for tests
    Large, // 2,000 readers, 10,000 items, 100,000 lending records, 5,000 templates: for benchmarks
};

struct DemoOptions {
    std::string password = "demo"; // the demo operators' password
    DemoSize size = DemoSize::Small;
    std::time_t now = 0; // lending times lie before this moment; 0 takes the current time
    // PBKDF2 rounds of the operators' password hashes. The stored hash carries its own count, so a
    // test database made with a low one keeps every login check but answers each login at once.
    int passwordIterations = PasswordIterations;
};

struct DemoOperator {
    std::string loginName;
    std::string name;
    int permission = 0;
};

struct DemoSummary {
    std::vector<DemoOperator> operators;
    int readers = 0;
    int items = 0;
    int records = 0;
    int templates = 0;
};

// Creates the database file `databasePath`, which must not exist yet, with the server's tables and
// a school's demo content, and writes the readers' photos below `staticDir` (created if needed).
// Fingerprint templates are those of the simulated fingers named by each person's 编号.
// Throws std::runtime_error; a failed creation leaves no database file behind.
DemoSummary createDemo(const std::string &databasePath, const std::string &staticDir, const DemoOptions &options);

} // namespace deskserver
