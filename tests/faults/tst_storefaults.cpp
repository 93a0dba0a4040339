// A local store that is locked by another program or lies in a folder the desk may not write: the
// desk starts, falls back to the defaults where it cannot read, and fails the writes without a
// crash. (A store that is not a database, or has no settings row, is covered by the window tests.)
#include "support/DeskFixture.h"

#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace desk::test;

namespace {

// Another program holding the store's write lock, as a second desk in the middle of a write would.
class StoreLock {
public:
    explicit StoreLock(const QString &path) {
        sqlite3_open(path.toUtf8().constData(), &db_);
        if (sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("cannot lock the store");
    }
    ~StoreLock() { release(); }
    void release() {
        if (!db_)
            return;
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3 *db_ = nullptr;
};

// Root may write anywhere, so when the tests run as root the desk runs as "nobody" meanwhile.
class Unprivileged {
public:
    explicit Unprivileged(const QString &folder) {
        if (geteuid() != 0)
            return;
        for (const QString &path : {folder, folder + "/lib", folder + "/lib/dagldb_c.db"})
            if (QFileInfo::exists(path) && chown(QFile::encodeName(path).constData(), Nobody, Nobody) != 0)
                qFatal("cannot hand the run folder over");
        if (setegid(Nobody) != 0 || seteuid(Nobody) != 0)
            qFatal("cannot drop privileges");
        dropped_ = true;
    }
    ~Unprivileged() {
        if (dropped_ && (seteuid(0) != 0 || setegid(0) != 0))
            qFatal("cannot take privileges back");
    }

private:
    static constexpr uid_t Nobody = 65534;
    bool dropped_ = false;
};

// ipport, zhancun, 九字符, 首条借出, 语音, 非库借出, 非库摘要: every option the other way round.
const QStringList Stored = {"http://10.1.2.3:30303", "", "0", "0", "0", "1", "自带书"};

void checkDefaults(MainWindow *w) {
    QCOMPARE(w->txtIpPort->text(), QStringLiteral("http://192.168.1.10:30303"));
    QVERIFY(w->cbItem9str->isChecked() && w->cbShoutiaoJiechu->isChecked() && w->cbSoundR->isChecked());
    QVERIFY(!w->cbNoDbJiechu->isChecked());
    QCOMPARE(w->txtNoDbJiechu->text(), QStringLiteral("非库摘要"));
}

} // namespace

void unlockTabs(MainWindow *w) {
    // As after a login with full permission, so the option boxes take clicks.
    for (int i = 1; i <= 8; ++i)
        w->tabs->setTabEnabled(i, true);
}

class StoreFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void a_locked_store_starts_with_the_defaults_and_saves_once_free_again() {
        TempRunDir run;
        FakeSeams fakes;
        writeStore(run.storePath(), Stored);
        StoreLock lock(run.storePath());
        const QByteArray before = fileDigest(run.storePath());
        auto w = std::make_unique<MainWindow>(nullptr, fakes.seams());
        checkDefaults(w.get());
        unlockTabs(w.get());
        w->cbSoundR->click(); // cannot be saved: no crash, no box, the box keeps its new state
        QVERIFY(!w->cbSoundR->isChecked());
        w->btAddZhancun->click();
        QVERIFY(fakes.dialogs->shown.empty());
        QCOMPARE(fileDigest(run.storePath()), before);

        lock.release();
        w->cbSoundR->click();
        w->cbItem9str->click();
        QCOMPARE(readStoreRow(run.storePath()).mid(3, 3), QStringList({"0", "0", "1"}));
    }

    // The address and the remembered name are written by connect and login; with the store locked
    // the connect takes its failure path and the login opens no tab, as the desk rules say.
    void a_locked_store_fails_connect_and_login_without_a_crash() {
        DeskFixture f;
        f.show();
        {
            StoreLock lock(f.run.storePath());
            f->btoutwebip->click();
        }
        QCOMPARE(int(f.fakes.dialogs->shown.size()), 1);
        QVERIFY(f.fakes.dialogs->shown[0].text.startsWith(QStringLiteral("网址连接失败:")));
        QCOMPARE(f->lbWebState->text(), QStringLiteral("请检查网址或服务"));
        QVERIFY(f->txtIpPort->isEnabled());

        QVERIFY(f.connect());
        QCOMPARE(readStoreRow(f.run.storePath()).at(1), f.address());
        {
            StoreLock lock(f.run.storePath());
            QVERIFY(f.login(QStringLiteral("admin")));
        }
        QCOMPARE(f->lbDenglu->text(), QStringLiteral("admin"));
        for (int i = 1; i <= 8; ++i)
            QVERIFY(!f->tabs->isTabEnabled(i));
        QCOMPARE(int(f.fakes.dialogs->shown.size()), 1);

        QVERIFY(f.login(QStringLiteral("admin")));
        QVERIFY(f->tabs->isTabEnabled(5));
    }

    void a_read_only_lib_starts_and_fails_every_write_without_a_crash_data() {
        QTest::addColumn<bool>("withStore");
        QTest::newRow("store in place") << true;
        QTest::newRow("no store yet") << false;
    }
    void a_read_only_lib_starts_and_fails_every_write_without_a_crash() {
        QFETCH(bool, withStore);
        TempRunDir run;
        FakeSeams fakes;
        if (withStore)
            writeStore(run.storePath(), Stored);
        const QByteArray before = fileDigest(run.storePath());
        const QByteArray lib = QFile::encodeName(run.path() + "/lib");
        QCOMPARE(chmod(lib.constData(), 0555), 0);
        {
            Unprivileged desk(run.path());
            auto w = std::make_unique<MainWindow>(nullptr, fakes.seams());
            if (withStore) {
                QCOMPARE(w->txtIpPort->text(), Stored[0]); // reading needs no write access
                QVERIFY(!w->cbSoundR->isChecked() && w->cbNoDbJiechu->isChecked());
            } else {
                checkDefaults(w.get());
            }
            unlockTabs(w.get());
            const bool speech = w->cbSoundR->isChecked();
            w->cbSoundR->click();
            QCOMPARE(w->cbSoundR->isChecked(), !speech);
            w->cbNoDbJiechu->click();
            w->btAddZhancun->click();
            QVERIFY(fakes.dialogs->shown.empty());
        }
        QCOMPARE(chmod(lib.constData(), 0755), 0);
        if (withStore) {
            QCOMPARE(fileDigest(run.storePath()), before);
        } else {
            QVERIFY(!QFileInfo::exists(run.storePath()));
            QCOMPARE(QDir(run.path() + "/lib").entryList(QDir::Files), QStringList());
        }
    }
};

QTEST_MAIN(StoreFaultsTest)
#include "tst_storefaults.moc"
