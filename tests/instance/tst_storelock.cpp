// One desk process per store: the lock dies with its process however it ends, names one store
// however its path is spelled, and a second start of the real program on a running store ends with
// the message while the first runs on.
#include "app/DeskInstance.h"
#include "store/StoreLock.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using desk::DeskInstance;
using desk::StoreLock;

// A forked child holds only the thread that forked, so LeakSanitizer cannot scan the stacks of the
// parent's other threads and reports what they hold as leaked when the child exits.
volatile int forkedChild = 0;
extern "C" int __lsan_is_turned_off() {
    return forkedChild;
}

namespace {

// A process of its own that takes the lock on `store` and keeps it until it is killed, after
// `alsoStart` (run with the lock held). Returns its pid once it holds the lock, or -1.
pid_t holdInChild(const QString &store, const std::function<void()> &alsoStart = {}) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        forkedChild = 1;
        ::close(ready[0]);
        StoreLock lock(store);
        if (lock.state() == StoreLock::State::Held && alsoStart)
            alsoStart();
        const char answer = lock.state() == StoreLock::State::Held ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1)
            _exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    const bool held = child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    if (!held && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

StoreLock::State stateOf(const QString &store) {
    return StoreLock(store).state();
}

QString program() {
    return QStringLiteral(LENDINGDESK_PROGRAM);
}

// The real program in `runDir`, as the launcher starts it (its run folder as working directory).
std::unique_ptr<QProcess> startDesk(const QString &runDir) {
    auto desk = std::make_unique<QProcess>();
    desk->setWorkingDirectory(runDir);
    desk->setProgram(program());
    desk->start();
    return desk;
}

} // namespace

class StoreLockTest : public QObject {
    Q_OBJECT

private slots:
    void the_lock_dies_with_its_process_data();
    void the_lock_dies_with_its_process();
    void one_store_is_one_lock_however_it_is_named();
    void a_store_whose_folder_takes_no_lock_file_is_still_locked_data();
    void a_store_whose_folder_takes_no_lock_file_is_still_locked();
    void a_later_start_brings_the_running_desk_forward();
    void a_second_desk_program_on_one_store_ends_with_the_message();
};

void StoreLockTest::the_lock_dies_with_its_process_data() {
    QTest::addColumn<bool>("startsAProgram");
    QTest::newRow("killed") << false;
    // A program the desk started (a set-up helper, a printer filter) lives on after the desk was
    // killed: it must not keep the store locked.
    QTest::newRow("killed, a program it started lives on") << true;
}

void StoreLockTest::the_lock_dies_with_its_process() {
    QFETCH(bool, startsAProgram);
    QTemporaryDir dir;
    const QString store = dir.path() + QStringLiteral("/lib/dagldb_c.db");
    pid_t program = -1;
    int programPipe[2];
    QVERIFY(::pipe(programPipe) == 0);
    const pid_t holder = holdInChild(store, [&] {
        if (!startsAProgram)
            return;
        // Until its exec the new process has the lock's descriptor as well: the pid is told once
        // the exec closed a close-on-exec pipe.
        int exec[2];
        if (::pipe2(exec, O_CLOEXEC) != 0)
            _exit(3);
        program = ::fork();
        if (program == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1); // the test's output stays the test's
            ::dup2(null, 2);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(exec[1]);
        char none = 0;
        if (::read(exec[0], &none, 1) != 0)
            _exit(4);
        if (::write(programPipe[1], &program, sizeof program) != sizeof program)
            _exit(5);
    });
    QVERIFY(holder > 0);
    ::close(programPipe[1]);
    if (startsAProgram)
        QCOMPARE(::read(programPipe[0], &program, sizeof program), ssize_t(sizeof program));
    ::close(programPipe[0]);
    const auto endProgram = qScopeGuard([&] {
        if (program > 0)
            ::kill(program, SIGKILL); // reaped by init: it was the holder's child
    });

    QCOMPARE(stateOf(store), StoreLock::State::Taken);
    QCOMPARE(::kill(holder, SIGKILL), 0);
    QCOMPARE(::waitpid(holder, nullptr, 0), holder);
    if (startsAProgram)
        QCOMPARE(::kill(program, 0), 0); // still running
    QCOMPARE(stateOf(store), StoreLock::State::Held);
}

void StoreLockTest::one_store_is_one_lock_however_it_is_named() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("run/lib")));
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/run"), dir.path() + QStringLiteral("/linked")));
    const QString store = dir.path() + QStringLiteral("/run/lib/dagldb_c.db");
    StoreLock held(store);
    QCOMPARE(held.state(), StoreLock::State::Held);
    // A second lock in the same process is refused as well (the lock belongs to the open file).
    for (const QString &spelling : {store, dir.path() + QStringLiteral("/run/lib/../lib/dagldb_c.db"),
                                    dir.path() + QStringLiteral("/linked/lib/dagldb_c.db")})
        QCOMPARE(stateOf(spelling), StoreLock::State::Taken);
    QDir::setCurrent(dir.path() + QStringLiteral("/linked"));
    QCOMPARE(stateOf(QStringLiteral("lib/dagldb_c.db")), StoreLock::State::Taken);
    QCOMPARE(StoreLock::storeKey(QStringLiteral("lib/dagldb_c.db")), StoreLock::storeKey(store));
    // Another store (another user's folder, another run folder) is not held by it.
    QCOMPARE(stateOf(dir.path() + QStringLiteral("/other/lib/dagldb_c.db")), StoreLock::State::Held);
    QVERIFY(StoreLock::storeKey(dir.path() + QStringLiteral("/other/lib/dagldb_c.db")) != StoreLock::storeKey(store));
}

void StoreLockTest::a_store_whose_folder_takes_no_lock_file_is_still_locked_data() {
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("a read-only folder") << true;
    // The same for root, whom no folder's mode stops: the lock file's name is taken.
    QTest::newRow("a folder where the lock file would be") << false;
}

void StoreLockTest::a_store_whose_folder_takes_no_lock_file_is_still_locked() {
    QFETCH(bool, readOnlyFolder);
    if (readOnlyFolder && ::geteuid() == 0)
        QSKIP("root writes into any folder");
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/lib");
    QVERIFY(QDir().mkpath(folder));
    QFile store(folder + QStringLiteral("/dagldb_c.db"));
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.close();
    if (!readOnlyFolder)
        QVERIFY(QDir().mkpath(store.fileName() + QStringLiteral(".lock")));
    else
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    auto writable = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0755); });

    // The desk runs, and a second one on the same store is still refused.
    StoreLock held(store.fileName());
    QCOMPARE(held.state(), StoreLock::State::Held);
    QVERIFY2(!held.lockPath().startsWith(folder), qPrintable(held.lockPath()));
    QCOMPARE(stateOf(store.fileName()), StoreLock::State::Taken);
}

void StoreLockTest::a_later_start_brings_the_running_desk_forward() {
    QTemporaryDir dir;
    const QString store = dir.path() + QStringLiteral("/lib/dagldb_c.db");
    DeskInstance first(store);
    int activated = 0;
    first.activate = [&] { ++activated; };
    QCOMPARE(first.start(), DeskInstance::Start::First);

    DeskInstance second(store);
    second.activate = [] { QFAIL("the later start was activated"); };
    QCOMPARE(second.start(), DeskInstance::Start::AlreadyRunning);
    QTRY_COMPARE(activated, 1);
    // Something else on the channel does not bring the window forward.
    QLocalSocket stranger;
    stranger.connectToServer(first.channelName());
    QVERIFY(stranger.waitForConnected(1000));
    stranger.write("hello there\n");
    QVERIFY(stranger.waitForBytesWritten(1000));
    QTest::qWait(200);
    QCOMPARE(activated, 1);
}

void StoreLockTest::a_second_desk_program_on_one_store_ends_with_the_message() {
    QTemporaryDir run;
    QVERIFY(QDir(run.path()).mkpath(QStringLiteral("lib")));
    const QString store = run.path() + QStringLiteral("/lib/dagldb_c.db");
    const QString channel = QStringLiteral("lendingdesk-") + StoreLock::storeKey(store);
    // Two rounds: the second starts after the first desk was killed, over the channel's socket
    // file and the lock file it left behind.
    for (int round = 0; round < 2; ++round) {
        auto first = startDesk(run.path());
        QVERIFY(first->waitForStarted());
        // The desk listens once it holds the store.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QLocalSocket probe;
                probe.connectToServer(channel);
                return probe.waitForConnected(200);
            }(),
            20000);
        QCOMPARE(first->state(), QProcess::Running);

        auto second = startDesk(run.path());
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const QString said = QString::fromUtf8(second->readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("借还客户端已在运行。")), qPrintable(said));
        QVERIFY2(said.contains(StoreLock::resolvedPath(store)), qPrintable(said));
        QCOMPARE(first->state(), QProcess::Running);

        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(stateOf(store), StoreLock::State::Held);
    }
}

QTEST_MAIN(StoreLockTest)
#include "tst_storelock.moc"
