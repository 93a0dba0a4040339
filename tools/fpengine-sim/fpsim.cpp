// fpsim: lays a simulated finger on the simulated reader of a running desk.
#include "Inbox.h"

#include <cstring>
#include <iostream>

namespace {

// Returns the exit status for main to pass on: 2, distinct from the 1 of a failed placement.
int usage() {
    std::cerr << "usage: fpsim place FINGER   lay a finger on the reader (the demo's fingers are named by the\n"
                 "                            person's 编号, e.g. T9001 for the operator admin)\n"
                 "       fpsim lift           take back a finger the reader has not read yet\n"
                 "       fpsim inbox          show where the finger is left for the reader\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // Checking argc first keeps argv[1] and argv[2] from being read when absent; an empty FINGER
    // falls through to the usage text.
    if (argc == 3 && std::strcmp(argv[1], "place") == 0 && argv[2][0] != '\0') {
        // An empty result means success; otherwise it holds the reason to print.
        const std::string problem = fpsim::placeInInbox(argv[2]);
        if (!problem.empty()) {
            std::cerr << "fpsim: " << problem << '\n';
            return 1;
        }
        std::cout << "finger " << argv[2] << " placed; the reader takes it at its next capture\n";
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "lift") == 0) {
        fpsim::clearInbox();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "inbox") == 0) {
        std::cout << fpsim::inboxPath() << '\n';
        return 0;
    }
    // Wrong argument counts end here too: "fpsim lift T9001" has argc 3, matches no branch and
    // exits with 2.
    return usage();
}
