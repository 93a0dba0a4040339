/*
 * Runs SQL text against the server's SQLite file under an access mode and turns columns into JSON.
 * The constructor opens the file, sets it up, installs the authorizer and checks that the expected
 * tables exist. Each later call of run() takes the mutex, sets the mode the authorizer reads,
 * prepares, checks, binds and steps one statement, and hands rows to the caller's callbacks.
 * Failures in that path leave as StatementError with an HTTP status, while the constructor reports
 * its own as std::runtime_error.
 */
#include "Database.h"

#include <sqlite3.h>

#include <limits>
#include <memory>

namespace deskserver {
namespace {

// Lets unique_ptr finalize statements on every way out, including the throws between prepare and
// the last step.
struct StatementDeleter {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Statement text that follows the first statement may only be blanks, comments and semicolons.
bool onlyFillerAfter(sqlite3 *db, const char *tail, const char *end) {
    // Blanks, comments and semicolons prepare without error but yield no statement. After "SELECT
    // 1; -- done" the rest passes; after "SELECT 1; SELECT 2" a second statement appears and the
    // text is refused. The check on `rest` makes sure each round moves forward, so the loop ends.
    while (tail < end) {
        sqlite3_stmt *next = nullptr;
        const char *rest = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, int(end - tail), &next, &rest);
        Statement guard(next);
        if (rc != SQLITE_OK || next != nullptr || rest == nullptr || rest <= tail)
            return false;
        tail = rest;
    }
    return true;
}

// Demands exactly as many values as the statement has placeholders, because SQLite would silently
// treat an unbound one as NULL.
void bindParameters(sqlite3_stmt *statement, const Json &params) {
    if (!params.is_array())
        throw StatementError(400, "Refused: selParams must be an array");
    const int expected = sqlite3_bind_parameter_count(statement);
    if (params.size() != std::size_t(expected))
        throw StatementError(400, "Refused: the statement has " + std::to_string(expected) + " placeholders but " +
                                      std::to_string(params.size()) + " parameters were sent");
    for (int i = 0; i < expected; ++i) {
        const Json &value = params[std::size_t(i)];
        const int index = i + 1;
        switch (value.type()) {
        case Json::value_t::string: {
            const auto &text = value.get_ref<const std::string &>();
            // The explicit size keeps text with an embedded zero byte whole, and SQLITE_TRANSIENT
            // makes SQLite take its own copy.
            sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case Json::value_t::number_integer:
            sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
            break;
        // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 arrives here.
        // Up to 9223372036854775807 it is bound as an integer; anything larger does not fit
        // SQLite's signed type and is bound as a rounded double.
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                sqlite3_bind_int64(statement, index, std::int64_t(number));
            else
                sqlite3_bind_double(statement, index, double(number));
            break;
        }
        case Json::value_t::number_float:
            sqlite3_bind_double(statement, index, value.get<double>());
            break;
        case Json::value_t::boolean:
            sqlite3_bind_int(statement, index, value.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::null:
            sqlite3_bind_null(statement, index);
            break;
        // Arrays and objects have no SQL counterpart and end up here.
        default:
            throw StatementError(400, "Refused: parameter " + std::to_string(index) + " is not a plain value");
        }
    }
}

// Extended result codes are on, so the low byte is masked out to get the primary code: a unique
// violation is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT, which answers 409. Codes not
// listed, such as a database that stays busy, count as the server's trouble and give 500.
int stepFailureStatus(int rc) {
    switch (rc & 0xff) {
    case SQLITE_AUTH:
        return 403;
    case SQLITE_CONSTRAINT:
        return 409;
    case SQLITE_ERROR:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_TOOBIG:
        return 400;
    default:
        return 500;
    }
}

} // namespace

// Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. NOMUTEX
// leaves locking to `mutex_`, so the connection may only be used under that lock. A throwing
// constructor never reaches the destructor, which is why each failure path closes `db_` itself.
Database::Database(const std::string &path) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // Copied before the close, since the message text belongs to the connection.
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
    // A write-ahead log keeps every committed write on disk with one flush per commit; the rollback
    // journal needs three, which made each lend or return wait several milliseconds for the disk.
    char *error = nullptr;
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot set up database " + path + ": " + message);
    }
    // Clients send whole statements: no schema tricks, no attached files, and the authorizer decides.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    // The authorizer keeps a pointer to `access_`, so assigning the member in run() is enough to
    // change what it permits.
    sqlite3_set_authorizer(db_, authorizeStatement, &access_);

    std::int64_t tables = 0;
    try {
        // Needs Internal, because the client modes may not read sqlite_schema. Only the six listed
        // names are counted, so further tables do no harm and one absent table makes the count 5.
        run(Access::Internal,
            "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN "
            "('users','item','itemlbs','jieyue','settings','fingerprints')",
            Json::array(), [&](sqlite3_stmt *row) { tables = sqlite3_column_int64(row, 0); });
    } catch (const StatementError &error) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot read database " + path + ": " + error.what());
    }
    if (tables != 6) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error(path + " is not a lending desk server database");
    }
}

Database::~Database() {
    sqlite3_close(db_);
}

std::int64_t Database::run(Access access, const std::string &sql, const Json &params, const RowHandler &onRow,
                           const RowHandler &onPrepared) {
    // Held through the callbacks too, so a handler that calls run() on the same Database would
    // block forever. `statement` is declared later and therefore finalized before the lock is
    // released.
    std::lock_guard<std::mutex> lock(mutex_);
    access_ = access; // stays in force while stepping: SQLite may prepare the statement again
    sqlite3_stmt *prepared = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &prepared, &tail);
    Statement statement(prepared);
    if (rc != SQLITE_OK) {
        if ((rc & 0xff) == SQLITE_AUTH)
            throw StatementError(403, "Refused: the statement is not allowed on this server");
        throw StatementError(400, std::string("Statement failed: ") + sqlite3_errmsg(db_));
    }
    // Empty text or a lone comment prepares successfully but gives no statement.
    if (!statement)
        throw StatementError(400, "Refused: no statement");
    if (!onlyFillerAfter(db_, tail, sql.data() + sql.size()))
        throw StatementError(400, "Refused: only one statement per request");

    const bool readOnly = sqlite3_stmt_readonly(statement.get()) != 0;
    if (access == Access::Read && !readOnly)
        throw StatementError(403, "Refused: this endpoint only reads");
    // The authorizer lets a plain SELECT through in the write modes, since a write may need to
    // read; this check is what turns it away there.
    if ((access == Access::Insert || access == Access::Update) && readOnly)
        throw StatementError(400, "Refused: this endpoint only writes");

    bindParameters(statement.get(), params);
    if (onPrepared)
        onPrepared(statement.get());
    // The counter runs over the connection's whole life, so the difference belongs to this
    // statement: 120 before and 123 after means 3 rows. A SELECT gives 0.
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(db_);
    for (;;) {
        const int step = sqlite3_step(statement.get());
        if (step == SQLITE_DONE)
            break;
        // Rows delivered before a failing step have already reached `onRow`, so a caller that
        // collects them must drop them when this throws.
        if (step != SQLITE_ROW)
            throw StatementError(stepFailureStatus(step), std::string("Statement failed: ") + sqlite3_errmsg(db_));
        if (onRow)
            onRow(statement.get());
    }
    return sqlite3_total_changes64(db_) - changesBefore;
}

// The stored type is asked first, because fetching text may convert the value in place. Integers
// and floats return directly unless `asText` is set; then they fall through to SQLite's text form,
// so 12 becomes "12".
Json columnValue(sqlite3_stmt *statement, int column, bool asText) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return nullptr;
    case SQLITE_INTEGER:
        if (!asText)
            return std::int64_t(sqlite3_column_int64(statement, column));
        break;
    case SQLITE_FLOAT:
        if (!asText)
            return sqlite3_column_double(statement, column);
        break;
    case SQLITE_BLOB: {
        const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(statement, column));
        return base64(data, std::size_t(sqlite3_column_bytes(statement, column)));
    }
    default:
        break;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    // The byte count is read after the text, so it measures the converted form.
    return std::string(text ? text : "", std::size_t(sqlite3_column_bytes(statement, column)));
}

// Packs three bytes into 24 bits and emits them as four groups of six, with "=" where the input
// ran out. The single byte 0x4D gives the chunk 0x4D0000, whose groups 19 and 16 are "T" and "Q",
// so the result is "TQ==". Size 0 gives an empty string without touching `data`.
std::string base64(const unsigned char *data, std::size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t chunk = std::uint32_t(data[i]) << 16 |
                                    (i + 1 < size ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                    (i + 2 < size ? std::uint32_t(data[i + 2]) : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[chunk & 63] : '=';
    }
    return out;
}

} // namespace deskserver
