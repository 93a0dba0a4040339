#include "store/LocalStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using desk::LocalStore;

// A forked child holds only the thread that forked, so LeakSanitizer cannot scan the stacks of the
// parent's other threads and reports what they hold as leaked when the child exits.
volatile int forkedChild = 0;
extern "C" int __lsan_is_turned_off() { return forkedChild; }

class LocalStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    static desk::JournalEntry entry() {
        desk::JournalEntry entry;
        entry.kind = "lend";
        entry.server = "http://loopback:1";
        entry.values = "{}";
        entry.state = desk::JournalInFlight;
        return entry;
    }

    // The journal's rows as a plain connection of its own reads them.
    static int journalRows(const QString &path) {
        sqlite3 *db = nullptr;
        int rows = -1;
        sqlite3_stmt *count = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(*) FROM journal", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            rows = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
        return rows;
    }

    QString freshPath() {
        static int n = 0;
        return dir.path() + QStringLiteral("/run%1/lib/dagldb_c.db").arg(++n);
    }

private slots:
    void creates_a_missing_store_with_the_defaults() {
        LocalStore store(freshPath());
        QVERIFY(store.createIfMissing());
        QCOMPARE(store.settingsRow().texts(),
                 QStringList({"1", "http://192.168.1.10:30303", "", "1", "1", "1", "0", "非库摘要"}));
        QVERIFY(store.templates().empty());
        // An existing file is left alone.
        store.saveAddress("http://10.0.0.5:30303");
        QVERIFY(!store.createIfMissing());
        QCOMPARE(store.settingsRow().text(1), QString("http://10.0.0.5:30303"));
    }

    // The store holds everyone's fingerprint templates: only its owner may read it.
    void the_store_is_private_whatever_the_umask() {
        for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
            const mode_t old = ::umask(mask);
            LocalStore store(freshPath());
            const bool created = store.createIfMissing();
            ::umask(old);
            QVERIFY(created);
            struct stat info {};
            QVERIFY(::stat(store.path().toUtf8().constData(), &info) == 0);
            QCOMPARE(int(info.st_mode & 0777), 0600);
            QVERIFY(!QFileInfo::exists(store.path() + ".new"));
        }
    }

    void a_store_an_older_version_left_readable_is_made_private_when_opened() {
        LocalStore store(freshPath());
        store.createIfMissing();
        store.saveRememberedName("王老师");
        QVERIFY(::chmod(store.path().toUtf8().constData(), 0644) == 0);
        QCOMPARE(store.rememberedName(), QString("王老师")); // any access mends it
        struct stat info {};
        QVERIFY(::stat(store.path().toUtf8().constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QCOMPARE(store.settingsRow().text(2), QString("王老师"));
    }

    void each_update_is_committed_and_read_back() {
        LocalStore store(freshPath());
        store.createIfMissing();
        store.saveRememberedName("王老师");
        store.saveNineCharacters(false);
        store.saveLendFirstDirectly(false);
        store.saveSpeech(false);
        store.saveNonLibraryLending(true);
        // A second, independent reader sees every change at once.
        LocalStore other(store.path());
        QCOMPARE(other.settingsRow().texts().mid(2, 5), QStringList({"王老师", "0", "0", "0", "1"}));
        QCOMPARE(other.rememberedName(), QString("王老师"));
    }

    void a_missing_or_broken_store_fails_without_creating_anything() {
        const QString missing = freshPath();
        LocalStore store(missing);
        QVERIFY_EXCEPTION_THROWN(store.settingsRow(), desk::StoreError);
        QVERIFY_EXCEPTION_THROWN(store.saveSpeech(true), desk::StoreError);
        QVERIFY(!QFileInfo::exists(missing));

        const QString garbage = freshPath();
        QDir().mkpath(QFileInfo(garbage).absolutePath());
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        QVERIFY_EXCEPTION_THROWN(LocalStore(garbage).settingsRow(), desk::StoreError);
    }

    void an_empty_settings_table_reads_as_an_error_and_updates_change_nothing() {
        LocalStore store(freshPath());
        store.createIfMissing();
        sqlite3 *db = nullptr;
        sqlite3_open(store.path().toUtf8().constData(), &db);
        sqlite3_exec(db, "DELETE FROM xinxi", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        store.saveSpeech(false);
        QVERIFY_EXCEPTION_THROWN(store.settingsRow(), desk::StoreError);
        QVERIFY_EXCEPTION_THROWN(store.rememberedName(), desk::StoreError);
    }

    void templates_are_replaced_as_one_batch() {
        LocalStore store(freshPath());
        store.createIfMissing();
        store.replaceTemplates({{"7", QByteArray(512, '\x01')}, {"12", QByteArray(512, '\0')}});
        store.replaceTemplates({{"3", QByteArray("\x00\xff\x10", 3)}});
        const auto templates = store.templates();
        QCOMPARE(templates.size(), size_t(1));
        QCOMPARE(templates[0].first, QString("3"));
        QCOMPARE(templates[0].second, QByteArray("\x00\xff\x10", 3));
    }

    // The journal commits to a write-ahead log beside the file: private like the file, and read by
    // every other access and connection meanwhile.
    void the_journal_log_is_private_and_shared() {
        const QString path = freshPath();
        const mode_t old = ::umask(0);
        LocalStore store(path);
        store.createIfMissing();
        const qint64 first = store.journalAdd(entry());
        const qint64 second = store.journalAdd(entry());
        store.journalMark(first, desk::JournalWritten, 0, 0, 5, "written");
        store.saveRememberedName("李老师"); // a settings access between journal accesses
        ::umask(old);

        for (const char *suffix : {"-wal", "-shm"}) {
            struct stat info {};
            QVERIFY2(::stat((path + suffix).toUtf8().constData(), &info) == 0, suffix);
            QCOMPARE(int(info.st_mode & 0777), 0600);
        }
        LocalStore other(path);
        QCOMPARE(other.journalOpen().size(), size_t(1));
        QCOMPARE(other.journalOpen().front().id, second);
        QCOMPARE(other.rememberedName(), QString("李老师"));
        QCOMPARE(journalRows(path), 2);
    }

    // Once the process has ended, the log is folded into the file itself: the file alone (a copy,
    // a backup) holds every entry and setting.
    void the_journal_log_is_folded_back_when_the_process_ends() {
        // The child ends through exit, so the store's kept connection is closed as at a desk's end.
        const QString path = freshPath();
        LocalStore(path).createIfMissing();
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            forkedChild = 1;
            LocalStore store(path);
            store.journalMark(store.journalAdd(entry()), desk::JournalWritten, 0, 0, 5, "written");
            store.journalAdd(entry());
            store.saveRememberedName("李老师");
            std::exit(0); // an ordinary end
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(!QFileInfo::exists(path + "-wal"));
        const QString copy = path + ".copy";
        QVERIFY(QFile::copy(path, copy));
        const std::vector<desk::JournalEntry> entries = LocalStore(copy).journal();
        QCOMPARE(entries.size(), size_t(2));
        QCOMPARE(entries[0].state, desk::JournalWritten);
        QCOMPARE(entries[1].state, desk::JournalInFlight);
        QCOMPARE(LocalStore(copy).rememberedName(), QString("李老师"));
    }

    // The journal's connection outlives each access: a store removed or replaced between two
    // accesses is never written through the old file, and a missing one fails like any access.
    void a_journal_access_after_the_store_was_replaced_goes_to_the_new_file() {
        const QString path = freshPath();
        LocalStore store(path);
        store.createIfMissing();
        store.journalAdd(entry());
        store.journalAdd(entry());
        QCOMPARE(store.journalOpen().size(), size_t(2));

        const auto removeStore = [&] {
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(path + suffix);
        };
        removeStore();
        QVERIFY(store.createIfMissing()); // replaced with no access in between
        // Another connection has the new file on a log of its own: closing the old file's
        // connection must leave that log, which has the same name, alone.
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        QVERIFY(QFileInfo::exists(path + "-wal"));
        QVERIFY(store.journalOpen().empty());
        QVERIFY(QFileInfo::exists(path + "-wal"));
        sqlite3_close(other);
        const qint64 id = store.journalAdd(entry());
        QCOMPARE(store.journalOpen().size(), size_t(1));
        QCOMPARE(store.journalOpen().front().id, id);
        QCOMPARE(journalRows(path), 1);

        removeStore();
        QVERIFY_EXCEPTION_THROWN(store.journalAdd(entry()), desk::StoreError);
        QVERIFY_EXCEPTION_THROWN(store.journalOpen(), desk::StoreError);
        QVERIFY(!QFileInfo::exists(path));
    }

    void waiting_offline_scans_are_counted_per_server() {
        LocalStore store(freshPath());
        store.createIfMissing();
        QCOMPARE(store.journalWaitingScans("http://loopback:1"), 0); // no journal yet
        struct Row {
            const char *server, *values;
            QString state;
        };
        const Row rows[] = {
            {"http://loopback:1", R"({"offline":{"seq":1}})", desk::JournalPending},  // counted
            {"http://loopback:1", R"({"offline":{"seq":2}})", desk::JournalPending},  // counted
            {"http://loopback:1", R"({"offline":{"seq":3}})", desk::JournalWritten},  // uploaded
            {"http://loopback:1", R"({"offline":{"seq":4}})", desk::JournalConflict}, // the operator's
            {"http://loopback:2", R"({"offline":{"seq":5}})", desk::JournalPending},  // another server
            {"http://loopback:1", R"({"record":[]})", desk::JournalPending},          // not an offline scan
        };
        for (const Row &row : rows) {
            desk::JournalEntry e = entry();
            e.server = row.server;
            e.values = row.values;
            e.state = row.state;
            store.journalAdd(e);
        }
        QCOMPARE(store.journalWaitingScans("http://loopback:1"), 2);
        QCOMPARE(store.journalWaitingScans("http://loopback:2"), 1);
        QCOMPARE(store.journalWaitingScans("http://loopback:3"), 0);
    }

    void the_servers_words_belong_to_their_snapshot() {
        const QString path = freshPath();
        LocalStore store(path);
        store.createIfMissing();
        desk::Snapshot snapshot;
        snapshot.server = "http://loopback:1";
        snapshot.takenMs = 1000;
        snapshot.vocabulary = desk::ServerVocabulary{"图书", "一中", "编号", "条码", "登记号", {"名称", "类别"}};
        store.saveSnapshot(snapshot);
        QVERIFY(store.snapshot()->vocabulary == snapshot.vocabulary);

        // A snapshot without them (an older version's way) reads without them, and so does a newer
        // snapshot written by an older version over the words of the last one.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "UPDATE snapshot_meta SET taken = 2000", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        QVERIFY(store.snapshot());
        QVERIFY(!store.snapshot()->vocabulary);
        snapshot.vocabulary.reset();
        store.saveSnapshot(snapshot);
        QVERIFY(!store.snapshot()->vocabulary);
    }
};

QTEST_APPLESS_MAIN(LocalStoreTest)
#include "tst_localstore.moc"
