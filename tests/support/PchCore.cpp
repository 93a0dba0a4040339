// Holds the core test programs' precompiled headers (tests/CMakeLists.txt); no code of its own.
