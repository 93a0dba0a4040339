#pragma once

namespace deskserver {

// What a statement may do. Client statements are prepared under Read, Insert or Update;
// the server's own fixed statements under Internal.
enum class Access { Read, Insert, Update, Internal };

// The column of `users` that holds the password hash; no client statement may read it.
inline constexpr const char *PasswordColumn = "password_hash";

// SQLite authorizer callback; `access` points to the Access in force while a statement is prepared.
// Read: SELECT on users (without the password column), item, itemlbs and jieyue, with a few plain
// functions. Insert and Update add exactly that write on jieyue. Everything else is denied.
int authorizeStatement(void *access, int action, const char *first, const char *second, const char *database,
                       const char *trigger);

} // namespace deskserver
