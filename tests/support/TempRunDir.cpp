/*
 * Moves the process into a throwaway run folder for a test's life, and writes and reads back the
 * one-row settings store that lives there. The store helpers talk to SQLite directly, each opening
 * and closing its own connection, so a test can prepare a file before the desk runs and inspect it
 * afterwards. The file digest serves the same comparison for files that must stay as they were.
 */
#include "support/TempRunDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <stdexcept>

namespace desk::test {

TempRunDir::TempRunDir() : previous_(QDir::currentPath()) {
    if (!dir_.isValid() || !QDir(dir_.path()).mkdir(QStringLiteral("lib")))
        throw std::runtime_error("cannot make a temporary run folder");
    // Comes last, so a failure above throws with the working directory still unchanged.
    QDir::setCurrent(dir_.path());
}

TempRunDir::~TempRunDir() {
    // Runs before the members are destroyed, so the process has left the folder by the time
    // QTemporaryDir removes it.
    QDir::setCurrent(previous_);
}

namespace {

sqlite3 *open(const QString &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it must be closed;
        // closing null does nothing.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.toStdString());
    }
    return db;
}

} // namespace

void writeStore(const QString &path, const QStringList &row) {
    sqlite3 *db = open(path);
    sqlite3_exec(db,
                 "CREATE TABLE xinxi (id INTEGER PRIMARY KEY, ipport TEXT, zhancun TEXT, 九字符 TEXT, 首条借出 TEXT, "
                 "语音 TEXT, 非库借出 TEXT, 非库摘要 TEXT);"
                 "CREATE TABLE zhiwens (uid TEXT, fingerprint_template BLOB);",
                 nullptr, nullptr, nullptr);
    if (row.isEmpty()) {
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO xinxi VALUES (1, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    // The id is fixed at 1, so row[0] lands in ipport. A shorter list leaves the remaining columns
    // NULL, and entries after the seventh are ignored.
    for (int i = 0; i < 7 && i < row.size(); ++i) {
        const QByteArray utf8 = row[i].toUtf8();
        sqlite3_bind_text(insert, i + 1, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(insert);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    if (rc != SQLITE_DONE)
        throw std::runtime_error("cannot write the settings row");
}

QStringList readStoreRow(const QString &path) {
    sqlite3 *db = open(path);
    sqlite3_stmt *select = nullptr;
    QStringList row;
    if (sqlite3_prepare_v2(db, "SELECT * FROM xinxi", -1, &select, nullptr) == SQLITE_OK &&
        sqlite3_step(select) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(select); ++c) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(select, c));
            // NULL becomes a null QString and empty text an empty one. The id comes first here, so
            // a value written from row[0] is read back at position 1.
            row << (text ? QString::fromUtf8(text) : QString());
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return row;
}

QByteArray fileDigest(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace desk::test
