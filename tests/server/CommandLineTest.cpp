// The deskserver program as scripts start it: what it prints, its options, and how it stops.
#include "support/ServerFixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Starts the program and waits for its "listening on" line; returns the port, or 0.
int startServer(QProcess &process, const QStringList &arguments, QString *printed = nullptr) {
    process.start(DESKSERVER_PROGRAM, arguments);
    if (!process.waitForStarted(5000))
        return 0;
    // Output may arrive in pieces, so it is collected and the whole text is searched again after
    // each read.
    QString output;
    // The line end is part of the pattern so that a port cut off in mid-number, such as 54 of
    // 54321, is not taken for the whole.
    const QRegularExpression listening("listening on http://127\\.0\\.0\\.1:(\\d+)\\n");
    // The limit applies to each wait for new output, not to the whole start. The loop also ends
    // when the program exits without printing the line.
    while (process.waitForReadyRead(20000)) {
        output += QString::fromUtf8(process.readAllStandardOutput());
        const QRegularExpressionMatch match = listening.match(output);
        if (match.hasMatch()) {
            if (printed)
                *printed = output;
            // printed is filled only on success; after a failed start it keeps its earlier
            // content.
            return match.captured(1).toInt();
        }
    }
    return 0;
}

// A failed QVERIFY or QCOMPARE returns from this helper only: the failure is recorded, but the
// calling test goes on.
void stopServer(QProcess &process) {
    process.terminate(); // SIGTERM to the process we started
    QVERIFY(process.waitForFinished(5000));
    // A process killed by the signal would be reported as CrashExit, so this shows that the server
    // catches SIGTERM and ends by itself with code 0.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void demoStartPrintsTheAddressAndTheOperators() {
        QTemporaryDir dir;
        // Port 0 lets the system choose a free port, which is why the real one has to be read from
        // the output. The blank in the password checks that it passes through as one argument.
        const QStringList arguments = {
            "--db",     dir.filePath("demo.db"), "--static",        dir.filePath("static"), "--demo",
            "--listen", "127.0.0.1:0",           "--demo-password", "s3cret pass"};
        QProcess process;
        QString printed;
        const int port = startServer(process, arguments, &printed);
        QVERIFY2(port > 0, qPrintable(printed + process.readAllStandardError()));
        QVERIFY(printed.contains("admin"));
        QVERIFY(printed.contains("desk"));
        QVERIFY(printed.contains("\"s3cret pass\""));

        {
            DeskClient desk(port);
            // A refused login answers with one element, an accepted one with two.
            QCOMPARE(desk.login("admin", "demo").size(), std::size_t(1));
            QCOMPARE(desk.login("admin", "s3cret pass").size(), std::size_t(2));
        } // an idle keep-alive connection would hold the server's stop for its timeout
        stopServer(process);

        // A second start keeps the database and creates nothing.
        QProcess again;
        // The same arguments, --demo included, meet an existing database. The old password must
        // still work afterwards.
        const int secondPort = startServer(again, arguments, &printed);
        QVERIFY(secondPort > 0);
        QVERIFY(!printed.contains("demo data created"));
        {
            DeskClient desk(secondPort);
            QCOMPARE(desk.login("desk", "s3cret pass").size(), std::size_t(2));
        }
        stopServer(again);
    }

    void wrongCommandLines_data() {
        QTest::addColumn<QStringList>("arguments");
        // Code 2 stands for a command line that is wrong in itself, code 1 for a well-formed one
        // whose database does not exist.
        QTest::addColumn<int>("exitCode");
        QTest::newRow("nothing") << QStringList{} << 2;
        QTest::newRow("no static folder") << QStringList{"--db", "x.db"} << 2;
        QTest::newRow("unknown option") << QStringList{"--db", "x.db", "--static", ".", "--port", "1"} << 2;
        QTest::newRow("listen without port") << QStringList{"--db", "x.db", "--static", ".", "--listen", "host"} << 2;
        // Ports end at 65535, so 70000 must be refused rather than cut down to a smaller number.
        QTest::newRow("port too large") << QStringList{"--db", "x.db", "--static", ".", "--listen", "h:70000"} << 2;
        QTest::newRow("unknown size") << QStringList{"--db", "x.db", "--static", ".", "--demo", "--demo-size", "huge"}
                                      << 2;
        QTest::newRow("password without demo")
            << QStringList{"--db", "x.db", "--static", ".", "--demo-password", "x"} << 2;
        QTest::newRow("missing database") << QStringList{"--db", "missing.db", "--static", "."} << 1;
    }

    void wrongCommandLines() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        QProcess process;
        // Relative names such as x.db and missing.db resolve inside this empty temporary folder,
        // so no file from elsewhere can affect the result.
        process.setWorkingDirectory(dir.path());
        process.start(DESKSERVER_PROGRAM, arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY(!process.readAllStandardError().isEmpty());
        // Refusing a missing database must not create it on the way, or a second try with the same
        // mistyped name would find a file.
        QVERIFY(!QFile::exists(dir.filePath("missing.db")));
    }
};

// Processes and sockets need only a core application, so the test runs without a display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
