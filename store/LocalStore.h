#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace desk {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings row as read, column by column; a column whose value cannot be read as text
// (a real number or a BLOB, which the desk never writes) holds nothing.
class SettingsRow {
public:
    SettingsRow() = default;
    explicit SettingsRow(std::vector<std::optional<QString>> columns) : columns_(std::move(columns)) {}

    int size() const { return static_cast<int>(columns_.size()); }
    // The text at `position`; throws StoreError when the row is shorter or the value is no text,
    // so a load that reads the row position by position stops at the first it cannot use.
    QString text(int position) const;
    // Every column, a column without text as empty.
    QStringList texts() const;

private:
    std::vector<std::optional<QString>> columns_;
};

// One write of the desk in its journal: a lend or a return, with the server it goes to, who made
// it and what it writes, and how far it has come. The journal lives in the local store so that a
// write whose outcome is not known outlives a restart, a logout and a change of address.
struct JournalEntry {
    qint64 id = 0;
    QString kind;     // "lend" or "return"
    QString server;   // the server as the connection learned it (ServerConnection::peer)
    QString address;  // the address the write was sent to, for people
    QString operatorName;
    QString reader;   // the reader's name, for people
    QString item;     // the item's code, for people
    QString values;   // what the write sends and how it is checked, as JSON text
    QString state;    // one of the Journal* states below
    qint64 createdMs = 0;
    qint64 sentMs = 0;      // when it was sent (0: not yet)
    qint64 lateUntilMs = 0; // a "not there" answer before this time is no answer: the write may still arrive
    qint64 settledMs = 0;   // when it became written or not written
    QString note;           // why it ended as it did, for the day's audit
};

// The states of a journal entry. Pending entries are recorded but not sent (a queue for a desk
// that works offline); in flight ones were being sent when the entry was last written (after a
// crash they are as unknown as an unknown one); written and not written are settled and stay.
inline const QString JournalPending = QStringLiteral("pending");
inline const QString JournalInFlight = QStringLiteral("in flight");
inline const QString JournalWritten = QStringLiteral("written");
inline const QString JournalNotWritten = QStringLiteral("not written");
inline const QString JournalUnknown = QStringLiteral("unknown");
// An offline scan the server's data no longer allows (kept with its reason until the operator acts),
// and one the operator discarded.
inline const QString JournalConflict = QStringLiteral("conflict");
inline const QString JournalVoid = QStringLiteral("void");

// What the desk keeps of its server to judge readers while the server cannot be reached: the
// valid readers, the open lending records and the limits of the connection, and when it was taken.
struct SnapshotReader {
    QString id, code, login, name, department, category; // code: the configured quick-lookup value
};
struct SnapshotLoan {
    QString itemCode, readerCode, login, name, lentAt;
};
// The server's own words, as its configuration and field tables gave them at the connection: what
// a desk resumed offline after a restart shows in place of the form's placeholders.
struct ServerVocabulary {
    QString systemName;        // datype: the title reads "<systemName>_借还客户端"
    QString unitName;          // danwei
    QString readerCodeField;   // userSCZD: the readers' quick-lookup column
    QString itemCodeField;     // itemSCZD: the items' quick-lookup column
    QString identifierField;   // the items' column of 特定类型 '标识'
    QStringList summaryFields; // the columns 是否记录 '记录', in the server's order
    bool operator==(const ServerVocabulary &other) const;
};
struct Snapshot {
    QString server;   // the server it was taken from (ServerConnection::peer)
    qint64 takenMs = 0;
    int limitCount = 1; // 限借次数
    int limitDays = 7;  // 限借天数
    std::vector<SnapshotReader> readers;
    std::vector<SnapshotLoan> loans;
    // Absent in a snapshot an older version took.
    std::optional<ServerVocabulary> vocabulary;
};

// The desk's local SQLite file: the one settings row `xinxi` and the template copy `zhiwens`.
// Every access opens the file, runs one statement (or one batch), commits if it wrote and closes
// again, except the journal's: from its first use on, the journal's accesses share one connection
// per file that stays open for the process, so that its write-ahead log is neither rebuilt nor
// folded back and its schema not read again at every access (see LocalStore.cpp). Failures throw
// StoreError.
class LocalStore {
public:
    // Relative to the working directory, as the program is always started from its run folder.
    static constexpr const char *DefaultPath = "lib/dagldb_c.db";
    static constexpr const char *DefaultAddress = "http://192.168.1.10:30303";
    static constexpr const char *DefaultNoDbSummary = "非库摘要";

    explicit LocalStore(QString path = QString::fromLatin1(DefaultPath));

    const QString &path() const { return path_; }

    // Creates the folder, the file, both tables and the one settings row with the layout's
    // defaults when the file does not exist yet. An existing file is never touched.
    // Returns true when it created the file.
    bool createIfMissing() const;

    // "SELECT * FROM xinxi ": the first row, every column as text. A text, an integer (in decimal)
    // and NULL (empty) read as text; a real number or a BLOB is no value of the settings row and
    // reads as nothing. Throws when there is no file, no table or no row.
    SettingsRow settingsRow() const;
    // "SELECT zhancun FROM xinxi "
    QString rememberedName() const;

    // The fixed updates of the settings row; each is committed before it returns.
    void saveAddress(const QString &address) const;
    void saveRememberedName(const QString &name) const;
    void saveNineCharacters(bool on) const;
    void saveLendFirstDirectly(bool on) const;
    void saveSpeech(bool on) const;
    void saveNonLibraryLending(bool on) const;

    // The template copy, in the order the file returns it.
    std::vector<std::pair<QString, QByteArray>> templates() const;
    // Replaces every template in one transaction.
    void replaceTemplates(const std::vector<std::pair<QString, QByteArray>> &templates) const;

    // The write journal (table `journal`, made in the file at its first use). Every call is one
    // transaction, kept whatever happens to the process once it returns. An added entry is on the
    // disk then; a mark is on the disk with the next entry or when the log is folded back (a power
    // cut before may leave the entry open, and an open entry is settled by asking the server).
    // Adds the entry (its id is ignored) and returns its id. An offline scan (`offlineSequence`)
    // gains the next desk-local sequence number in its values JSON ("offline"."seq") in the same
    // statement. With `stampBefore`, the journal's stamp just before the entry came in (read in the
    // same transaction) is put there: the stamp after is one more.
    qint64 journalAdd(const JournalEntry &entry, bool offlineSequence = false, qint64 *stampBefore = nullptr) const;
    // A number every change of the journal (an entry added or changed, by any process) moves on by
    // one; 0 before the journal's first use.
    qint64 journalStamp() const;
    // Moves an entry to another state; sentMs, lateUntilMs and settledMs are set where not 0.
    // With `values` (an offline scan completed for its upload) what the entry sends is replaced as
    // well, its lateUntilMs is set as given (0 too: a new send), and the change is flushed before
    // this returns.
    void journalMark(qint64 id, const QString &state, qint64 sentMs, qint64 lateUntilMs, qint64 settledMs,
                     const QString &note, const std::optional<QString> &values = std::nullopt) const;
    // Adds an entry of a write about to be sent (state in flight) only when nothing of its server is
    // open or waiting for its upload (pending, in flight, unknown): checked and added in one
    // transaction, so no second desk process on the store slips a write in between. Returns its id,
    // or 0 when something waits.
    qint64 journalAddWhenClear(const JournalEntry &entry) const;
    // Claims an entry for sending: from `from` (pending, or conflict for an operator's decision) to
    // in flight with what it sends, in one statement that changes it only if it is still in `from`
    // and nothing else of its server is in flight or unknown and no earlier one is pending. True when
    // this call claimed it (flushed before it returns); false when another process has it, or an
    // earlier entry waits.
    bool journalClaim(qint64 id, const QString &from, qint64 sentMs, const QString &values) const;
    // Moves an entry from `from` to `state` only if it is still in `from` (one statement; another
    // process may have claimed it meanwhile). With `settledMs` and `values` where given. True when
    // it moved.
    bool journalMarkIf(qint64 id, const QString &from, const QString &state, qint64 settledMs, const QString &note,
                       const std::optional<QString> &values = std::nullopt) const;
    // The desk's own online writes the server may hold beyond a snapshot taken at `sinceMs`: open
    // ones (in flight, unknown) and those settled as written after it, oldest first.
    std::vector<JournalEntry> journalOnlineSince(qint64 sinceMs) const;
    // The offline scans waiting for their upload (pending) of every server, counted by server.
    std::vector<std::pair<QString, int>> journalWaitingByServer() const;
    // Moves the waiting offline scans (pending) of `from` to the server `to` and its address, in one
    // transaction; returns how many moved.
    int journalMoveWaiting(const QString &from, const QString &to, const QString &address) const;
    // The entries whose outcome is open (in flight or unknown), oldest first: of one server, or of
    // every server when `server` is empty.
    std::vector<JournalEntry> journalOpen(const QString &server = QString()) const;
    // Every entry, oldest first (the day's audit, tests).
    std::vector<JournalEntry> journal() const;
    // The entries made offline, oldest first.
    std::vector<JournalEntry> journalOffline() const;
    // How many offline scans of `server` wait for their upload (pending): found through the index
    // on state and server, however long the day's journal has grown.
    int journalWaitingScans(const QString &server) const;

    // The snapshot for working offline (tables snapshot_*): replaced as a whole in one transaction.
    void saveSnapshot(const Snapshot &snapshot) const;
    // The last snapshot taken, if any.
    std::optional<Snapshot> snapshot() const;

    // What lets an operator resume offline after a restart: a salted PBKDF2 hash of the password
    // from the last online login (table offline_login), never the password itself.
    struct OfflineLogin {
        QString operatorName;
        QByteArray salt;
        int iterations = 0;
        QByteArray hash;
        int permission = 0;
        QString server;
    };
    void saveOfflineLogin(const OfflineLogin &login) const;
    std::optional<OfflineLogin> offlineLogin(const QString &operatorName) const;

private:
    void update(const char *statement, const QString &value) const;

    QString path_;
};

} // namespace desk
