#include "Authorizer.h"

#include <sqlite3.h>

#include <initializer_list>

namespace deskserver {
namespace {

bool same(const char *text, const char *name) {
    return text && sqlite3_stricmp(text, name) == 0;
}

bool oneOf(const char *text, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (same(text, name))
            return true;
    return false;
}

bool deskTable(const char *table) {
    return oneOf(table, {"users", "item", "itemlbs", "jieyue"});
}

// Plain functions that neither touch other data nor cost more than their arguments; LIKE is
// the "like" function, the only one the desk itself uses.
bool plainFunction(const char *name) {
    return oneOf(name,
                 {"like",  "count",  "min",  "max",      "sum",      "total",     "avg",         "length", "lower",
                  "upper", "substr", "trim", "ltrim",    "rtrim",    "coalesce",  "ifnull",      "instr",  "replace",
                  "abs",   "round",  "date", "datetime", "strftime", "julianday", "group_concat"});
}

} // namespace

int authorizeStatement(void *access, int action, const char *first, const char *second, const char *database,
                       const char *) {
    const Access mode = *static_cast<const Access *>(access);
    if (mode == Access::Internal)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
        return SQLITE_OK;
    case SQLITE_READ: // first: table, second: column; no database name for count(*)
        if ((database && !same(database, "main")) || !deskTable(first))
            return SQLITE_DENY;
        if (same(first, "users") && same(second, PasswordColumn))
            return SQLITE_DENY;
        return SQLITE_OK;
    case SQLITE_FUNCTION: // second: function name
        return plainFunction(second) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT: // first: table
        return mode == Access::Insert && same(database, "main") && same(first, "jieyue") ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_UPDATE: // first: table, second: column; the id keeps records in lending order
        return mode == Access::Update && same(database, "main") && same(first, "jieyue") && !same(second, "id")
                   ? SQLITE_OK
                   : SQLITE_DENY;
    default: // DDL, DELETE, PRAGMA, ATTACH, transactions, recursive queries, ...
        return SQLITE_DENY;
    }
}

} // namespace deskserver
