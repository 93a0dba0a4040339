#pragma once

#include "Authorizer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace deskserver {

using Json = nlohmann::ordered_json;

// A statement the server refuses or cannot run; `status` is the HTTP status to answer with.
class StatementError : public std::runtime_error {
public:
    StatementError(int status, const std::string &message) : std::runtime_error(message), status(status) {}
    int status;
};

// The server's connection to its database file. Statements run one at a time.
class Database {
public:
    // Opens an existing database made by createDemo() or laid out like it; throws std::runtime_error.
    explicit Database(const std::string &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    using RowHandler = std::function<void(sqlite3_stmt *)>;

    // Prepares exactly one statement under `access` (anything after it but blanks, comments and ";"
    // is refused), binds `params` (a JSON array: texts as text, integers as integers, floats as
    // floats, null as null) and steps it to the end, calling `onRow` for every result row.
    // Read access takes read-only statements only, Insert and Update writes only.
    // `onPrepared` sees the statement once before the first step (column names).
    // Returns the number of rows the statement inserted or changed. Throws StatementError.
    std::int64_t run(Access access, const std::string &sql, const Json &params, const RowHandler &onRow = {},
                     const RowHandler &onPrepared = {});

private:
    sqlite3 *db_ = nullptr;
    Access access_ = Access::Internal; // read by the authorizer while a statement is prepared
    std::mutex mutex_;
};

// The JSON value of a column of the current row: integers, floats, texts and null as stored, a blob
// as base64 text. With `asText`, numbers become their decimal text (file path columns).
Json columnValue(sqlite3_stmt *statement, int column, bool asText = false);

std::string base64(const unsigned char *data, std::size_t size);

} // namespace deskserver
