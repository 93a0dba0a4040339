// The program's start when the window cannot be built: it says why and ends with an error, and
// leaves neither a process without a window nor the store locked.
#include "app/DeskMain.h"
#include "app/MainWindow.h"
#include "store/StoreLock.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs `step` with standard error going to a file; returns what was written there.
QString stderrOf(const std::function<void()> &step) {
    QTemporaryDir dir;
    const QByteArray name = QFile::encodeName(dir.path() + QStringLiteral("/stderr"));
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    step();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QFile said(QString::fromLocal8Bit(name));
    said.open(QIODevice::ReadOnly);
    return QString::fromUtf8(said.readAll());
}

} // namespace

class DeskMainTest : public QObject {
    Q_OBJECT

private slots:
    void a_window_that_cannot_be_built_ends_the_program_data();
    void a_window_that_cannot_be_built_ends_the_program();
};

void DeskMainTest::a_window_that_cannot_be_built_ends_the_program_data() {
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("reason");
    QTest::newRow("an error") << 0 << QStringLiteral("cannot open lib/dagldb_c.db: disk I/O error");
    QTest::newRow("not an exception of the library") << 1 << QStringLiteral("unknown error");
    QTest::newRow("no window") << 2 << QStringLiteral("the window was not made");
}

void DeskMainTest::a_window_that_cannot_be_built_ends_the_program() {
    QFETCH(int, failure);
    QFETCH(QString, reason);
    const auto makeWindow = [failure]() -> std::unique_ptr<MainWindow> {
        if (failure == 0)
            throw std::runtime_error("cannot open lib/dagldb_c.db: disk I/O error");
        if (failure == 1)
            throw 42;
        return nullptr;
    };
    QTemporaryDir run;
    const QString store = run.path() + QStringLiteral("/lib/dagldb_c.db");
    // A timer that would end a stuck event loop, so that a regression fails instead of hanging.
    bool loopRan = false;
    QTimer::singleShot(0, [&] {
        loopRan = true;
        QApplication::exit(99);
    });
    int status = -1;
    const QString said = stderrOf([&] { status = desk::runDesk(store, makeWindow); });
    QCOMPARE(status, 1);
    QVERIFY(!loopRan);
    QVERIFY2(said.contains(desk::cannotStartText(reason)), qPrintable(said));
    for (const QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName()));
    QCOMPARE(desk::StoreLock(store).state(), desk::StoreLock::State::Held);
    QCoreApplication::processEvents(); // the guard timer, now that it is not needed
}

QTEST_MAIN(DeskMainTest)
#include "tst_deskmain.moc"
