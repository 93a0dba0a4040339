// A desk that has played a cue still ends on SIGTERM and SIGINT, at once, as any Qt program
// does: SDL, opened at the first cue, must not have put in handlers of its own that only queue
// an event nobody reads. Killed in the middle of rewriting its store, the desk leaves the store
// whole: every access is its own transaction.
//
// The desk runs as a child process (this program started again with --desk FOLDER): the real
// window offscreen, the real cue player (SDL with its disk driver, so the played samples land in
// a file), a reference server on loopback. It connects, logs in, looks up a reader who may
// borrow, which plays the cue, says "ready", and then rewrites its template copy over and over
// until the signal comes.
#include "app/AudioOut.h"
#include "app/MainWindow.h"
#include "store/LocalStore.h"
#include "support/FakeSeams.h"
#include "support/ServerFixture.h"
#include "support/TempRunDir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

extern char **environ;

using namespace desk::test;

namespace {

constexpr int TemplatesPerBatch = 400;

// The child: the desk, until a signal ends it.
int runDesk(int argc, char *argv[], const QString &folder) {
    QApplication app(argc, argv);
    QDir::setCurrent(folder);
    QDir().mkpath(QStringLiteral("lib"));
    for (const QString &cue : QDir(QString::fromLatin1(DESK_CUE_DIR)).entryList({QStringLiteral("*.mp3")}))
        QFile::copy(QStringLiteral(DESK_CUE_DIR "/") + cue, QStringLiteral("lib/") + cue);

    ServerFixture server;
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    writeStore(QStringLiteral("lib/dagldb_c.db"), {address, "", "1", "1", "1", "0", "非库摘要"});
    FakeSeams fakes;
    desk::DeskSeams seams = fakes.seams();
    seams.audio = desk::makeSdlAudioOut();
    MainWindow window(nullptr, seams);
    window.show();

    window.btoutwebip->click();
    window.tbCUsername->setText(QStringLiteral("desk"));
    window.tbCPassword->setText(QStringLiteral("demo"));
    window.btCDenglu->click();
    window.tabs->setCurrentIndex(5);
    window.txtReaderCode->setText(QStringLiteral("S2023004"));
    window.btReaderCode->click(); // "可借": the cue plays to its end before this returns
    if (window.tbReaderKejie->text() != QStringLiteral("可借")) {
        std::cerr << "the reader lookup did not end in 可借: " << window.tbReaderKejie->text().toStdString()
                  << std::endl;
        return 3;
    }

    // The template copy is rewritten whole, again and again, each time with one mark on every
    // template, so a batch that was cut short would show as a mix of marks or a short count.
    const desk::LocalStore store;
    int round = 0;
    QTimer rewrite;
    QObject::connect(&rewrite, &QTimer::timeout, [&] {
        ++round;
        std::vector<std::pair<QString, QByteArray>> batch;
        for (int i = 0; i < TemplatesPerBatch; ++i)
            batch.emplace_back(QString::number(i), QByteArray(512, char(round % 251)));
        store.replaceTemplates(batch);
        if (round == 1)
            std::cout << "ready" << std::endl;
    });
    rewrite.start(0);
    return app.exec();
}

// The signals the process catches, from /proc/PID/status (bit n-1 stands for signal n).
unsigned long long caughtSignals(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return ~0ull;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    return ~0ull;
}

bool mapsLibrary(pid_t pid, const char *name) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace

class SignalsTest : public QObject {
    Q_OBJECT

private slots:
    void a_desk_that_played_a_cue_ends_at_once_and_leaves_its_store_whole_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void a_desk_that_played_a_cue_ends_at_once_and_leaves_its_store_whole() {
        QFETCH(int, signal);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray samples = QFile::encodeName(folder.path() + QStringLiteral("/samples.raw"));

        int out[2];
        QVERIFY(::pipe(out) == 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        const QByteArray where = QFile::encodeName(folder.path());
        char *const args[] = {const_cast<char *>(self.constData()), const_cast<char *>("--desk"),
                              const_cast<char *>(where.constData()), nullptr};
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", samples.constData(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "0", 1);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, self.constData(), &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        QCOMPARE(spawned, 0);
        // A check that fails ends the desk too, before its folder goes.
        struct Reaper {
            pid_t pid;
            ~Reaper() {
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } reaper{pid};

        // "ready" once the cue has played and the first batch is written (seconds).
        QByteArray said;
        pollfd readable{out[0], POLLIN, 0};
        while (!said.contains("ready\n") && ::poll(&readable, 1, 60000) > 0) {
            char chunk[256];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            said.append(chunk, int(n));
        }
        ::close(out[0]);
        if (!said.contains("ready\n"))
            QFAIL(qPrintable(QStringLiteral("the desk did not get ready: ") + QString::fromUtf8(said)));
        QVERIFY2(mapsLibrary(pid, "libSDL2"), "the sound library was never loaded");
        QVERIFY2(QFileInfo(QFile::decodeName(samples)).size() > 0, "no cue was played");
        const unsigned long long caught = caughtSignals(pid);
        QVERIFY2((caught & (1ull << (SIGTERM - 1))) == 0, "the desk catches SIGTERM");
        QVERIFY2((caught & (1ull << (SIGINT - 1))) == 0, "the desk catches SIGINT");

        QTest::qWait(300); // well inside the rewriting of the store
        QCOMPARE(::kill(pid, signal), 0);
        const auto sent = std::chrono::steady_clock::now();
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(1))
            QTest::qSleep(10);
        if (ended == 0)
            QFAIL("the desk was still running a second after the signal");
        reaper.pid = 0;
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signal);

        // The store opens and is whole: each template batch is there completely or not at all,
        // and the settings the login wrote are intact.
        const QString storePath = folder.path() + QStringLiteral("/lib/dagldb_c.db");
        const desk::LocalStore store(storePath);
        const auto templates = store.templates(); // rolls back a batch the signal cut short
        QCOMPARE(int(templates.size()), TemplatesPerBatch);
        for (const auto &entry : templates)
            QCOMPARE(entry.second, templates.front().second);
        QCOMPARE(store.settingsRow().text(2), QStringLiteral("desk"));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        sqlite3_stmt *check = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
        QCOMPARE(sqlite3_step(check), SQLITE_ROW);
        const QString verdict = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)));
        sqlite3_finalize(check);
        sqlite3_close(db);
        QCOMPARE(verdict, QStringLiteral("ok"));
    }
};

int main(int argc, char *argv[]) {
    if (argc == 3 && qstrcmp(argv[1], "--desk") == 0)
        return runDesk(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    SignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signals.moc"
