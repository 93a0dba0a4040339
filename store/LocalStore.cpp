#include "store/LocalStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace desk {

namespace {

// The store holds every enrolled person's fingerprint template, so it is for its owner's eyes
// only, whatever the umask or an earlier version made of it. Journals that SQLite creates beside
// it take the file's own mode. A file of someone else's (which chmod refuses) is left as it is.
void keepPrivate(const QByteArray &name) {
#ifndef _WIN32
    struct stat info {};
    if (::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(name.constData(), info.st_mode & 0700);
#else
    (void)name;
#endif
}

// Creates an empty file readable and writable by its owner alone; SQLite then makes it a database.
void createPrivateFile(const QString &path) {
#ifndef _WIN32
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreError("cannot create " + path.toStdString());
    ::fchmod(fd, 0600); // the umask may have taken bits the owner needs
    ::close(fd);
#else
    (void)path;
#endif
}

// One open connection for the length of one access.
class Connection {
public:
    // Never creates a file: a missing store is an error of the access, not a new empty file.
    explicit Connection(const QString &path, int flags = SQLITE_OPEN_READWRITE) {
        const QByteArray name = QFile::encodeName(path);
        if (sqlite3_open_v2(name.constData(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError("cannot open " + path.toStdString() + ": " + message);
        }
        keepPrivate(name);
        sqlite3_busy_timeout(db_, 2000);
    }
    ~Connection() {
        for (auto &kept : statements_)
            sqlite3_finalize(kept.second.statement);
        sqlite3_close(db_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *get() const { return db_; }

    // A statement prepared once and kept with the connection: the journal's connection lives for
    // the process and runs the same few statements at every lend and return.
    struct Kept {
        sqlite3_stmt *statement = nullptr;
        bool busy = false;
    };
    // The kept statement of `sql`, marked busy until it is handed back (reset). A text already in
    // use (a statement run inside another of the same text) gets one of its own: nullptr here,
    // and `own` holds it for the caller to finalize.
    Kept *prepare(const char *sql, sqlite3_stmt *&own) const {
        auto found = statements_.find(sql);
        if (found != statements_.end() && !found->second.busy) {
            found->second.busy = true;
            return &found->second;
        }
        const bool keep = found == statements_.end();
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            fail();
        }
        if (!keep) {
            own = statement;
            return nullptr;
        }
        return &statements_.emplace(sql, Kept{statement, true}).first->second;
    }
    static void handBack(Kept &kept) {
        sqlite3_reset(kept.statement);
        sqlite3_clear_bindings(kept.statement);
        kept.busy = false;
    }

    // Sets how commits are synced ("FULL" or "NORMAL") unless the connection is set so already.
    void synchronous(const char *mode) const {
        if (synchronous_ == mode)
            return;
        exec((std::string("PRAGMA synchronous=") + mode + ";").c_str());
        synchronous_ = mode;
    }

    void exec(const char *sql) const {
        char *error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            throw StoreError(message);
        }
    }

    [[noreturn]] void fail() const { throw StoreError(sqlite3_errmsg(db_)); }

private:
    sqlite3 *db_ = nullptr;
    mutable std::unordered_map<std::string, Kept> statements_;
    mutable std::string synchronous_;
};

class Statement {
public:
    Statement(const Connection &connection, const char *sql)
        : connection_(connection), kept_(connection.prepare(sql, stmt_)) {
        if (kept_)
            stmt_ = kept_->statement;
    }
    ~Statement() {
        if (kept_)
            Connection::handBack(*kept_);
        else
            sqlite3_finalize(stmt_);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bindText(int index, const QString &value) {
        const QByteArray utf8 = value.toUtf8();
        if (sqlite3_bind_text(stmt_, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) != SQLITE_OK)
            connection_.fail();
    }
    void bindBlob(int index, const QByteArray &value) {
        if (sqlite3_bind_blob(stmt_, index, value.constData(), value.size(), SQLITE_TRANSIENT) != SQLITE_OK)
            connection_.fail();
    }
    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        connection_.fail();
    }
    void reset() { sqlite3_reset(stmt_); }
    int columns() const { return sqlite3_column_count(stmt_); }
    int type(int column) const { return sqlite3_column_type(stmt_, column); }
    QString text(int column) const {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        return data ? QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column)) : QString();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    void bindInteger(int index, qint64 value) {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
            connection_.fail();
    }
    QByteArray blob(int column) const {
        const void *data = sqlite3_column_blob(stmt_, column);
        return data ? QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(stmt_, column)) : QByteArray();
    }

private:
    const Connection &connection_;
    sqlite3_stmt *stmt_ = nullptr;
    Connection::Kept *kept_ = nullptr; // stmt_ is the connection's kept statement, handed back after
};

// BEGIN IMMEDIATE until commit(); rolled back when left without it.
class Transaction {
public:
    explicit Transaction(const Connection &db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (open_)
            sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit() {
        db_.exec("COMMIT");
        open_ = false;
    }

private:
    const Connection &db_;
    bool open_ = true;
};

QString flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

LocalStore::LocalStore(QString path) : path_(std::move(path)) {}

bool LocalStore::createIfMissing() const {
    const QFileInfo info(path_);
    if (info.exists())
        return false;
    if (!QDir().mkpath(info.absolutePath()))
        throw StoreError("cannot create " + info.absolutePath().toStdString());

    // Build the file under a temporary name and move it into place, so an interrupted start
    // never leaves a half-made store that would then count as existing.
    const QString partial = path_ + QStringLiteral(".new");
    QFile::remove(partial);
    createPrivateFile(partial);
    {
        Connection db(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("BEGIN;"
                "CREATE TABLE xinxi (id INTEGER PRIMARY KEY, ipport TEXT, zhancun TEXT, 九字符 TEXT, "
                "首条借出 TEXT, 语音 TEXT, 非库借出 TEXT, 非库摘要 TEXT);"
                "CREATE TABLE zhiwens (uid TEXT, fingerprint_template BLOB);");
        Statement row(db, "INSERT INTO xinxi (id, ipport, zhancun, 九字符, 首条借出, 语音, 非库借出, 非库摘要) "
                          "VALUES (1, ?, '', '1', '1', '1', '0', ?)");
        row.bindText(1, QString::fromLatin1(DefaultAddress));
        row.bindText(2, QString::fromUtf8(DefaultNoDbSummary));
        row.step();
        db.exec("COMMIT;");
    }
    if (!QFile::rename(partial, path_)) {
        QFile::remove(partial);
        throw StoreError("cannot create " + path_.toStdString());
    }
    return true;
}

QString SettingsRow::text(int position) const {
    if (position < 0 || position >= size())
        throw StoreError("the settings row has no column " + std::to_string(position));
    const std::optional<QString> &value = columns_[std::size_t(position)];
    if (!value)
        throw StoreError("the settings row holds no text in column " + std::to_string(position));
    return *value;
}

QStringList SettingsRow::texts() const {
    QStringList texts;
    for (const std::optional<QString> &value : columns_)
        texts << value.value_or(QString());
    return texts;
}

SettingsRow LocalStore::settingsRow() const {
    Connection db(path_);
    Statement select(db, "SELECT * FROM xinxi ");
    if (!select.step())
        throw StoreError("the settings row is missing");
    std::vector<std::optional<QString>> columns;
    for (int c = 0; c < select.columns(); ++c) {
        switch (select.type(c)) {
        case SQLITE_TEXT:
        case SQLITE_INTEGER:
        case SQLITE_NULL:
            columns.emplace_back(select.text(c));
            break;
        default: // a real number or a BLOB: another program's value, not one of the desk's texts
            columns.emplace_back(std::nullopt);
        }
    }
    return SettingsRow(std::move(columns));
}

QString LocalStore::rememberedName() const {
    Connection db(path_);
    Statement select(db, "SELECT zhancun FROM xinxi ");
    if (!select.step())
        throw StoreError("the settings row is missing");
    return select.text(0);
}

void LocalStore::update(const char *statement, const QString &value) const {
    Connection db(path_);
    Statement update(db, statement);
    update.bindText(1, value);
    update.step(); // autocommit: written when step returns
}

void LocalStore::saveAddress(const QString &address) const {
    update("update xinxi set ipport= ? ", address);
}
void LocalStore::saveRememberedName(const QString &name) const {
    update("update xinxi set zhancun= ? ", name);
}
void LocalStore::saveNineCharacters(bool on) const {
    update("update xinxi set 九字符= ? ", flag(on));
}
void LocalStore::saveLendFirstDirectly(bool on) const {
    update("update xinxi set 首条借出= ? ", flag(on));
}
void LocalStore::saveSpeech(bool on) const {
    update("update xinxi set 语音= ? ", flag(on));
}
void LocalStore::saveNonLibraryLending(bool on) const {
    update("update xinxi set 非库借出= ? ", flag(on));
}

std::vector<std::pair<QString, QByteArray>> LocalStore::templates() const {
    Connection db(path_);
    Statement select(db, "select uid,fingerprint_template from zhiwens ");
    std::vector<std::pair<QString, QByteArray>> result;
    while (select.step())
        result.emplace_back(select.text(0), select.blob(1));
    return result;
}

void LocalStore::replaceTemplates(const std::vector<std::pair<QString, QByteArray>> &templates) const {
    Connection db(path_);
    db.exec("BEGIN");
    try {
        db.exec("delete from zhiwens ");
        Statement insert(db, "insert into zhiwens (uid,fingerprint_template) values (?, ?)");
        for (const auto &[uid, bytes] : templates) {
            insert.bindText(1, uid);
            insert.bindBlob(2, bytes);
            insert.step();
            insert.reset();
        }
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

namespace {

// The journal's connection: one per store file, opened at its first journal access and kept open
// for the rest of the process, so that a journal access neither opens the file and reads its
// schema again nor, with the write-ahead log, makes the first connection that reads the whole log
// to rebuild its index or the last one that folds the log back into the file (a flush of its own);
// the log is folded back at the latest when the process ends. It holds no lock while idle. Before
// every access the file is checked to be the one the connection was opened on: a store removed or
// replaced meanwhile gets a fresh connection (a missing one fails the access, as every access does),
// and a file an older version left readable is made private again, as every access makes it.
class JournalConnections {
public:
    // The connection of the store at `path`, locked for the caller until the access is released.
    class Access {
    public:
        Access(std::unique_lock<std::recursive_mutex> guard, Connection &db, bool &ready)
            : guard_(std::move(guard)), db_(db), ready_(ready) {}
        // A batch that failed halfway may have left its transaction open: it must not hold the
        // file's lock while the connection waits for the next access.
        ~Access() {
            if (!sqlite3_get_autocommit(db_.get()))
                sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        Access(const Access &) = delete;
        Access &operator=(const Access &) = delete;
        const Connection &db() const { return db_; }
        // Whether the journal's table and stamp are known to be in this file (made by this connection).
        bool &ready() { return ready_; }

    private:
        std::unique_lock<std::recursive_mutex> guard_;
        Connection &db_;
        bool &ready_;
    };

    Access open(const QString &path) {
        std::unique_lock<std::recursive_mutex> guard(lock_);
        const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        FileId id;
#ifndef _WIN32
        struct stat info {};
        if (::stat(name.constData(), &info) == 0) {
            id = {info.st_dev, info.st_ino};
            if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
                ::chmod(name.constData(), info.st_mode & 0700);
        }
#else
        // A file that SQLite holds open cannot be removed or replaced there: being there is enough.
        if (QFileInfo::exists(QFile::decodeName(name)))
            id = {1, 1};
#endif
        auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const Kept &k) { return k.name == name; });
        if (kept != kept_.end() && !(id.known() && kept->id == id)) {
            // Closed without folding its log back or removing it: by now the log's name may belong
            // to the file that took this one's place.
            sqlite3_db_config(kept->connection->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            kept_.erase(kept);
            kept = kept_.end();
        }
        if (kept == kept_.end()) {
            auto connection = std::make_unique<Connection>(QFile::decodeName(name)); // fails when the file is gone
            // A process that works on many stores (tests) keeps the latest few.
            if (kept_.size() >= 4)
                kept_.erase(kept_.begin());
            kept_.push_back({name, id, std::move(connection), false});
            kept = kept_.end() - 1;
        }
        return Access(std::move(guard), *kept->connection, kept->ready);
    }

private:
    struct FileId {
        unsigned long long device = 0, inode = 0;
        bool known() const { return device != 0 || inode != 0; }
        bool operator==(const FileId &other) const { return device == other.device && inode == other.inode; }
    };
    struct Kept {
        QByteArray name;
        FileId id;
        std::unique_ptr<Connection> connection;
        bool ready = false;
    };
    std::recursive_mutex lock_;
    std::vector<Kept> kept_;
};

JournalConnections::Access journalConnection(const QString &path) {
    static JournalConnections connections;
    return connections.open(path);
}

// Every journal access prepares the kept connection here. A write makes the table when missing (an
// older store gains it at the first write) and syncs each commit to the disk before it returns (a
// mark relaxes that, see journalMark). The journal writes twice per lend or return, so the store keeps a
// write-ahead log from the journal's first write on: a synced commit is one flush of the log, where
// the rollback journal took four flushes and a file made and deleted. The log is folded back into
// the file as it grows and when the store's last connection closes, which the kept connection
// defers to the end of the process (see JournalConnections). A read never makes the table: a store that has
// not journalled yet is left as it is (the window reads the journal while it is built, and building
// it writes nothing to the store); it returns false then. Reads go through a connection that may
// write (it never creates the file): a read-only one cannot share the log's index and would read
// the whole log at each access.
enum class JournalUse { Read, Write };

bool hasStamp(const Connection &db) {
    Statement table(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='journal_stamp'");
    return table.step();
}

bool hasJournal(const Connection &db) {
    Statement table(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='journal'");
    return table.step();
}

bool openJournal(JournalConnections::Access &access, JournalUse use) {
    const Connection &db = access.db();
    if (use == JournalUse::Read)
        return access.ready() || hasJournal(db);
    if (!access.ready()) {
        db.exec("PRAGMA journal_mode=WAL;"
                "CREATE TABLE IF NOT EXISTS journal (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
                "server TEXT NOT NULL, address TEXT NOT NULL, operator TEXT NOT NULL, reader TEXT NOT NULL, "
                "item TEXT NOT NULL, vals TEXT NOT NULL, state TEXT NOT NULL, created INTEGER NOT NULL, "
                "sent INTEGER NOT NULL DEFAULT 0, late_until INTEGER NOT NULL DEFAULT 0, "
                "settled INTEGER NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '');"
                "CREATE INDEX IF NOT EXISTS journal_open ON journal (state, server);"
                "CREATE INDEX IF NOT EXISTS journal_offline ON journal (json_extract(vals, '$.offline.seq'));");
        // The stamp: one number that every change of the journal moves, whichever connection or
        // process made it, so that what a process keeps of the journal in memory can tell it is still
        // current. Made once (a store of an older version gains it here); the schema is then left alone.
        if (!hasStamp(db))
            db.exec("BEGIN IMMEDIATE;"
                    "CREATE TABLE IF NOT EXISTS journal_stamp (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);"
                    "INSERT OR IGNORE INTO journal_stamp (id, n) VALUES (1, 0);"
                    "CREATE TRIGGER IF NOT EXISTS journal_added AFTER INSERT ON journal "
                    "BEGIN UPDATE journal_stamp SET n = n + 1; END;"
                    "CREATE TRIGGER IF NOT EXISTS journal_changed AFTER UPDATE ON journal "
                    "BEGIN UPDATE journal_stamp SET n = n + 1; END;"
                    "COMMIT;");
        access.ready() = true;
    }
    // The connection is kept: every write says how it syncs (a mark relaxes it, see journalMark).
    db.synchronous("FULL");
    return true;
}

qint64 readStamp(const Connection &db) {
    if (!hasStamp(db))
        return 0; // a journal of an older version, not written since: its first write makes the stamp
    Statement stamp(db, "SELECT n FROM journal_stamp WHERE id = 1");
    return stamp.step() ? stamp.integer(0) : 0;
}

const char *const JournalColumns =
    "SELECT id, kind, server, address, operator, reader, item, vals, state, created, sent, late_until, settled, "
    "note FROM journal ";

std::vector<JournalEntry> readEntries(Statement &select) {
    std::vector<JournalEntry> entries;
    while (select.step()) {
        JournalEntry e;
        e.id = select.integer(0);
        e.kind = select.text(1);
        e.server = select.text(2);
        e.address = select.text(3);
        e.operatorName = select.text(4);
        e.reader = select.text(5);
        e.item = select.text(6);
        e.values = select.text(7);
        e.state = select.text(8);
        e.createdMs = select.integer(9);
        e.sentMs = select.integer(10);
        e.lateUntilMs = select.integer(11);
        e.settledMs = select.integer(12);
        e.note = select.text(13);
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace

namespace {

// Binds an entry's thirteen columns in the order JournalInsertColumns names them, from parameter 1;
// returns the next parameter's index.
int bindEntry(Statement &insert, const JournalEntry &entry) {
    int i = 1;
    for (const QString *text : {&entry.kind, &entry.server, &entry.address, &entry.operatorName, &entry.reader,
                                &entry.item, &entry.values, &entry.state})
        insert.bindText(i++, *text);
    for (const qint64 value : {entry.createdMs, entry.sentMs, entry.lateUntilMs, entry.settledMs})
        insert.bindInteger(i++, value);
    insert.bindText(i++, entry.note);
    return i;
}

const char *const JournalInsertColumns =
    "INSERT INTO journal (kind, server, address, operator, reader, item, vals, state, created, sent, late_until, "
    "settled, note) ";

} // namespace

qint64 LocalStore::journalAdd(const JournalEntry &entry, bool offlineSequence, qint64 *stampBefore) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    openJournal(access, JournalUse::Write);
    // The stamp is read in the adding transaction, so nothing else can come in between.
    std::optional<Transaction> both;
    if (stampBefore) {
        both.emplace(db);
        *stampBefore = readStamp(db);
    }
    // An offline scan's sequence number is taken in the statement that adds it, so two scans never
    // share one; the newest is found through the index on it.
    const char *values = offlineSequence ? "json_set(?, '$.offline.seq', (SELECT coalesce(max(json_extract(vals, "
                                           "'$.offline.seq')), 0) + 1 FROM journal))"
                                         : "?";
    const std::string sql = std::string(JournalInsertColumns) + "VALUES (?,?,?,?,?,?," + values + ",?,?,?,?,?,?)";
    Statement insert(db, sql.c_str());
    bindEntry(insert, entry);
    insert.step(); // on disk when step (or the commit) returns
    const qint64 id = sqlite3_last_insert_rowid(db.get());
    if (both)
        both->commit();
    return id;
}

qint64 LocalStore::journalStamp() const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    if (!openJournal(access, JournalUse::Read))
        return 0;
    return readStamp(db);
}

namespace {

// Binds the parameters of "settled=CASE WHEN ?>0 THEN ? …, note=CASE WHEN ?<>'' THEN ? …,
// vals=CASE WHEN ? THEN ? …" from parameter `i`; returns the next parameter's index.
int bindSettledNoteValues(Statement &update, int i, qint64 settledMs, const QString &note,
                          const std::optional<QString> &values) {
    update.bindInteger(i++, settledMs);
    update.bindInteger(i++, settledMs);
    update.bindText(i++, note);
    update.bindText(i++, note);
    update.bindInteger(i++, values ? 1 : 0);
    update.bindText(i++, values.value_or(QString()));
    return i;
}

} // namespace

void LocalStore::journalMark(qint64 id, const QString &state, qint64 sentMs, qint64 lateUntilMs, qint64 settledMs,
                             const QString &note, const std::optional<QString> &values) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    openJournal(access, JournalUse::Write);
    // The entry was flushed with all it writes before it was sent. Its mark is not flushed on its
    // own (the next entry's flush carries it): a mark a power cut takes leaves the entry open, and
    // an open entry is settled by asking the server before anything else is written to it. New
    // values are what is sent next, so they are flushed before this returns.
    if (!values)
        db.synchronous("NORMAL");
    Statement update(db, "UPDATE journal SET state=?, sent=CASE WHEN ?>0 THEN ? ELSE sent END, "
                         "late_until=CASE WHEN ?>0 OR ? THEN ? ELSE late_until END, "
                         "settled=CASE WHEN ?>0 THEN ? ELSE settled END, "
                         "note=CASE WHEN ?<>'' THEN ? ELSE note END, "
                         "vals=CASE WHEN ? THEN ? ELSE vals END WHERE id=?");
    int i = 1;
    update.bindText(i++, state);
    update.bindInteger(i++, sentMs);
    update.bindInteger(i++, sentMs);
    update.bindInteger(i++, lateUntilMs);
    update.bindInteger(i++, values ? 1 : 0);
    update.bindInteger(i++, lateUntilMs);
    i = bindSettledNoteValues(update, i, settledMs, note, values);
    update.bindInteger(i, id);
    update.step();
    if (sqlite3_changes(db.get()) != 1)
        throw StoreError("the journal holds no entry " + std::to_string(id));
}

qint64 LocalStore::journalAddWhenClear(const JournalEntry &entry) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    openJournal(access, JournalUse::Write);
    const std::string sql = std::string(JournalInsertColumns) +
                            "SELECT ?,?,?,?,?,?,?,?,?,?,?,?,? WHERE NOT EXISTS "
                            "(SELECT 1 FROM journal WHERE state IN ('pending','in flight','unknown') AND server=?)";
    Statement insert(db, sql.c_str());
    insert.bindText(bindEntry(insert, entry), entry.server);
    insert.step();
    return sqlite3_changes(db.get()) == 1 ? sqlite3_last_insert_rowid(db.get()) : 0;
}

bool LocalStore::journalClaim(qint64 id, const QString &from, qint64 sentMs, const QString &values) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    openJournal(access, JournalUse::Write);
    Statement claim(db, "UPDATE journal SET state='in flight', sent=?, late_until=0, vals=? WHERE id=? AND state=? "
                        "AND NOT EXISTS (SELECT 1 FROM journal AS o WHERE o.server=journal.server AND o.id<>journal.id "
                        "AND (o.state IN ('in flight','unknown') OR (o.state='pending' AND o.id<journal.id)))");
    claim.bindInteger(1, sentMs);
    claim.bindText(2, values);
    claim.bindInteger(3, id);
    claim.bindText(4, from);
    claim.step();
    return sqlite3_changes(db.get()) == 1;
}

bool LocalStore::journalMarkIf(qint64 id, const QString &from, const QString &state, qint64 settledMs,
                               const QString &note, const std::optional<QString> &values) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    openJournal(access, JournalUse::Write);
    Statement update(db, "UPDATE journal SET state=?, settled=CASE WHEN ?>0 THEN ? ELSE settled END, "
                         "note=CASE WHEN ?<>'' THEN ? ELSE note END, vals=CASE WHEN ? THEN ? ELSE vals END "
                         "WHERE id=? AND state=?");
    int i = 1;
    update.bindText(i++, state);
    i = bindSettledNoteValues(update, i, settledMs, note, values);
    update.bindInteger(i++, id);
    update.bindText(i, from);
    update.step();
    return sqlite3_changes(db.get()) == 1;
}

std::vector<JournalEntry> LocalStore::journalOnlineSince(qint64 sinceMs) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    if (!openJournal(access, JournalUse::Read))
        return {};
    const std::string sql = std::string(JournalColumns) +
                            "WHERE (state IN ('in flight','unknown') OR (state='written' AND settled>=?)) "
                            "AND json_type(vals, '$.offline') IS NOT 'object' ORDER BY id";
    Statement select(db, sql.c_str());
    select.bindInteger(1, sinceMs);
    return readEntries(select);
}

std::vector<std::pair<QString, int>> LocalStore::journalWaitingByServer() const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    if (!openJournal(access, JournalUse::Read))
        return {};
    Statement count(db, "SELECT server, count(*) FROM journal WHERE state IN ('pending','in flight','unknown') "
                        "GROUP BY server ORDER BY min(id)");
    std::vector<std::pair<QString, int>> result;
    while (count.step())
        result.emplace_back(count.text(0), int(count.integer(1)));
    return result;
}

int LocalStore::journalMoveWaiting(const QString &from, const QString &to, const QString &address) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    openJournal(access, JournalUse::Write);
    Statement move(db, "UPDATE journal SET server=?, address=? WHERE state IN ('pending','in flight','unknown') "
                       "AND server=?");
    move.bindText(1, to);
    move.bindText(2, address);
    move.bindText(3, from);
    move.step();
    return int(sqlite3_changes(db.get()));
}

std::vector<JournalEntry> LocalStore::journalOpen(const QString &server) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    if (!openJournal(access, JournalUse::Read))
        return {};
    const std::string sql = std::string(JournalColumns) + "WHERE state IN ('in flight','unknown') AND (?='' OR server=?) "
                                                          "ORDER BY id";
    Statement select(db, sql.c_str());
    select.bindText(1, server);
    select.bindText(2, server);
    return readEntries(select);
}

std::vector<JournalEntry> LocalStore::journal() const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    if (!openJournal(access, JournalUse::Read))
        return {};
    const std::string sql = std::string(JournalColumns) + "ORDER BY id";
    Statement select(db, sql.c_str());
    return readEntries(select);
}

std::vector<JournalEntry> LocalStore::journalOffline() const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    if (!openJournal(access, JournalUse::Read))
        return {};
    const std::string sql =
        std::string(JournalColumns) + "WHERE json_type(vals, '$.offline') = 'object' ORDER BY id";
    Statement select(db, sql.c_str());
    return readEntries(select);
}

int LocalStore::journalWaitingScans(const QString &server) const {
    JournalConnections::Access access = journalConnection(path_);
    const Connection &db = access.db();
    if (!openJournal(access, JournalUse::Read))
        return 0;
    Statement count(db, "SELECT count(*) FROM journal WHERE state=? AND server=? "
                        "AND json_type(vals, '$.offline') = 'object'");
    count.bindText(1, JournalPending);
    count.bindText(2, server);
    return count.step() ? int(count.integer(0)) : 0;
}

namespace {

void openSnapshot(const Connection &db) {
    db.exec("PRAGMA synchronous=FULL;"
            "CREATE TABLE IF NOT EXISTS snapshot_meta (id INTEGER PRIMARY KEY CHECK (id = 1), server TEXT NOT NULL, "
            "taken INTEGER NOT NULL, limit_count INTEGER NOT NULL, limit_days INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS snapshot_readers (id TEXT, code TEXT, login TEXT, name TEXT, "
            "department TEXT, category TEXT);"
            "CREATE TABLE IF NOT EXISTS snapshot_loans (item TEXT, reader_code TEXT, login TEXT, name TEXT, "
            "lent_at TEXT);"
            // A table of its own, not new columns of snapshot_meta: a store of an older version
            // gains it at its next snapshot, and reads without it until then.
            // Its `taken` names the snapshot it belongs to: an older version that took a snapshot
            // after it leaves it behind, and it is not read with that one.
            "CREATE TABLE IF NOT EXISTS snapshot_vocabulary (id INTEGER PRIMARY KEY CHECK (id = 1), "
            "taken INTEGER NOT NULL, system_name TEXT NOT NULL, unit_name TEXT NOT NULL, "
            "reader_code_field TEXT NOT NULL, item_code_field TEXT NOT NULL, identifier_field TEXT NOT NULL, "
            "summary_fields TEXT NOT NULL);");
}

// The summary columns as one text: names joined by a line feed, which no column name holds.
QString joinedFields(const QStringList &fields) {
    return fields.join(QLatin1Char('\n'));
}

QStringList splitFields(const QString &joined) {
    return joined.isEmpty() ? QStringList() : joined.split(QLatin1Char('\n'));
}

bool hasTable(const Connection &db, const char *name) {
    Statement table(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    table.bindText(1, QString::fromLatin1(name));
    return table.step();
}

} // namespace

bool ServerVocabulary::operator==(const ServerVocabulary &other) const {
    return systemName == other.systemName && unitName == other.unitName && readerCodeField == other.readerCodeField &&
           itemCodeField == other.itemCodeField && identifierField == other.identifierField &&
           summaryFields == other.summaryFields;
}

void LocalStore::saveSnapshot(const Snapshot &snapshot) const {
    Connection db(path_);
    openSnapshot(db);
    db.exec("BEGIN IMMEDIATE");
    try {
        db.exec("DELETE FROM snapshot_meta; DELETE FROM snapshot_readers; DELETE FROM snapshot_loans; "
                "DELETE FROM snapshot_vocabulary;");
        if (const std::optional<ServerVocabulary> &words = snapshot.vocabulary) {
            Statement insert(db, "INSERT INTO snapshot_vocabulary (id, taken, system_name, unit_name, "
                                 "reader_code_field, item_code_field, identifier_field, summary_fields) "
                                 "VALUES (1, ?, ?, ?, ?, ?, ?, ?)");
            insert.bindInteger(1, snapshot.takenMs);
            int i = 2;
            for (const QString &text :
                 {words->systemName, words->unitName, words->readerCodeField, words->itemCodeField,
                  words->identifierField, joinedFields(words->summaryFields)})
                insert.bindText(i++, text);
            insert.step();
        }
        {
            Statement meta(db, "INSERT INTO snapshot_meta (id, server, taken, limit_count, limit_days) "
                               "VALUES (1, ?, ?, ?, ?)");
            meta.bindText(1, snapshot.server);
            meta.bindInteger(2, snapshot.takenMs);
            meta.bindInteger(3, snapshot.limitCount);
            meta.bindInteger(4, snapshot.limitDays);
            meta.step();
        }
        {
            Statement insert(db, "INSERT INTO snapshot_readers (id, code, login, name, department, category) "
                                 "VALUES (?,?,?,?,?,?)");
            for (const SnapshotReader &r : snapshot.readers) {
                int i = 1;
                for (const QString *text : {&r.id, &r.code, &r.login, &r.name, &r.department, &r.category})
                    insert.bindText(i++, *text);
                insert.step();
                insert.reset();
            }
        }
        {
            Statement insert(db, "INSERT INTO snapshot_loans (item, reader_code, login, name, lent_at) "
                                 "VALUES (?,?,?,?,?)");
            for (const SnapshotLoan &l : snapshot.loans) {
                int i = 1;
                for (const QString *text : {&l.itemCode, &l.readerCode, &l.login, &l.name, &l.lentAt})
                    insert.bindText(i++, *text);
                insert.step();
                insert.reset();
            }
        }
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<Snapshot> LocalStore::snapshot() const {
    Connection db(path_, SQLITE_OPEN_READONLY);
    if (!hasTable(db, "snapshot_meta"))
        return std::nullopt;
    db.exec("BEGIN");
    Snapshot result;
    {
        Statement meta(db, "SELECT server, taken, limit_count, limit_days FROM snapshot_meta WHERE id = 1");
        if (!meta.step())
            return std::nullopt;
        result.server = meta.text(0);
        result.takenMs = meta.integer(1);
        result.limitCount = int(meta.integer(2));
        result.limitDays = int(meta.integer(3));
    }
    {
        Statement select(db, "SELECT id, code, login, name, department, category FROM snapshot_readers");
        while (select.step())
            result.readers.push_back(
                {select.text(0), select.text(1), select.text(2), select.text(3), select.text(4), select.text(5)});
    }
    {
        Statement select(db, "SELECT item, reader_code, login, name, lent_at FROM snapshot_loans ORDER BY rowid");
        while (select.step())
            result.loans.push_back({select.text(0), select.text(1), select.text(2), select.text(3), select.text(4)});
    }
    if (hasTable(db, "snapshot_vocabulary")) {
        Statement select(db, "SELECT system_name, unit_name, reader_code_field, item_code_field, identifier_field, "
                             "summary_fields FROM snapshot_vocabulary WHERE id = 1 AND taken = ?");
        select.bindInteger(1, result.takenMs);
        if (select.step())
            result.vocabulary = ServerVocabulary{select.text(0), select.text(1), select.text(2),
                                                 select.text(3), select.text(4), splitFields(select.text(5))};
    }
    db.exec("COMMIT");
    return result;
}

void LocalStore::saveOfflineLogin(const OfflineLogin &login) const {
    Connection db(path_);
    db.exec("PRAGMA synchronous=FULL;"
            "CREATE TABLE IF NOT EXISTS offline_login (operator TEXT PRIMARY KEY, salt BLOB NOT NULL, "
            "iterations INTEGER NOT NULL, hash BLOB NOT NULL, permission INTEGER NOT NULL, server TEXT NOT NULL);");
    // Only the operator who logged in last may resume offline: one row, replaced in one transaction.
    db.exec("BEGIN IMMEDIATE");
    try {
        db.exec("DELETE FROM offline_login");
        Statement insert(db, "INSERT INTO offline_login (operator, salt, iterations, hash, permission, server) "
                             "VALUES (?,?,?,?,?,?)");
        insert.bindText(1, login.operatorName);
        insert.bindBlob(2, login.salt);
        insert.bindInteger(3, login.iterations);
        insert.bindBlob(4, login.hash);
        insert.bindInteger(5, login.permission);
        insert.bindText(6, login.server);
        insert.step();
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<LocalStore::OfflineLogin> LocalStore::offlineLogin(const QString &operatorName) const {
    Connection db(path_, SQLITE_OPEN_READONLY);
    if (!hasTable(db, "offline_login"))
        return std::nullopt;
    Statement select(db, "SELECT operator, salt, iterations, hash, permission, server FROM offline_login "
                         "WHERE operator=?");
    select.bindText(1, operatorName);
    if (!select.step())
        return std::nullopt;
    OfflineLogin login;
    login.operatorName = select.text(0);
    login.salt = select.blob(1);
    login.iterations = int(select.integer(2));
    login.hash = select.blob(3);
    login.permission = int(select.integer(4));
    login.server = select.text(5);
    return login;
}

} // namespace desk
