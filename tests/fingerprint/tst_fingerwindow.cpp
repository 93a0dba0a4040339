// The fingerprint desk in the real window, with the simulated engine library loaded by the desk's
// own loader and the reference server on loopback.
#include "FingerDesk.h"

#include "support/FaultProxy.h"

#include <httplib.h>

#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <thread>

using namespace desk;
using namespace desk::test;

namespace {

// Compared with styleSheet() as exact text, spaces included, so a change to the window's style
// string, even in its spacing, has to be repeated here.
const QString Red = QStringLiteral("color: red ; ");
const QString Blue = QStringLiteral("color: blue ; ");

// Joins kind, title and text with a bar, so that one list comparison checks the number of boxes,
// their order and their exact wording. A box nobody expected makes the list longer and fails the
// test.
QStringList dialogLines(const FingerDesk &f) {
    QStringList lines;
    for (const auto &shown : f.fakes.dialogs->shown)
        lines << shown.kind + QLatin1Char('|') + shown.title + QLatin1Char('|') + shown.text;
    return lines;
}

// A label without a picture gives back a null pixmap, which is how the tests tell a cleared image
// from one still on show.
QPixmap shownImage(const FingerDesk &f) {
    return f->imgZhiwen->pixmap(Qt::ReturnByValue);
}

// Searches by object name through the whole window instead of following its timer pointer. A timer
// left behind by an earlier connection is therefore still counted, even when the pointer has moved
// on to a newer one.
int pollTimers(const FingerDesk &f) {
    return f->findChildren<QTimer *>(QStringLiteral("fingerprintPoll")).size();
}

// One lending record as the desk writes it; returns its id.
QString lend(FingerDesk &f, const std::string &item, const std::string &code, const std::string &login,
             const std::string &name) {
    // Writes straight into the server's database, so neither the window nor a proxy in front of
    // the server sees a request. 状态 '1' marks the loan as open and the tests expect '0' once it is
    // returned. The four question marks take item, code, login and name in that order; the
    // returned id lets a test follow one record among several for the same item.
    return QString::fromStdString(f.server.queryText(
        "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,借出时间,"
        "归还管理员,归还时间) values ('FP-ZC',?,'指纹仪◇器材◇FP-1',?,?,?,'测试部','1','desk','2024-09-01 09:00:00',"
        "'','') returning id",
        {item, code, login, name}));
}

// Answers /loadzhiweis with a fixed body, for replies the reference server never gives.
class TemplateServer {
public:
    explicit TemplateServer(std::string body) {
        // The handler copies the body, because it answers requests after the constructor's
        // parameter has gone.
        server_.Get("/loadzhiweis", [body](const httplib::Request &, httplib::Response &res) {
            res.set_content(body, "application/x-msgpack");
        });
        // Binding comes before the thread starts, so the port picked by the system is already
        // known when address() is asked for it, and parallel test runs can't collide on a fixed
        // number.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The constructor returns only once the server loop is running. Without the wait, a very
        // short test could reach the destructor's stop() before there was a loop to stop, and the
        // join could then wait for ever.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TemplateServer() {
        // stop() has to come first: listen_after_bind() returns only when the server is stopped,
        // so joining before that would block. Leaving the join out would end the program, as a
        // std::thread may not be destroyed while joinable.
        server_.stop();
        thread_.join();
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace

// The first status line of the demo's simulated reader, which must never pass for a real one.
const QString SimulatedLine = QStringLiteral("模拟指纹仪:仅供培训演示，不是真实的指纹设备\n");

// Qt Test runs the private slots as tests and calls a slot once for each row of its _data partner.
// A row builds its own FingerDesk, so no window, store or server state passes from one row to the
// next. Through the arrow a test reaches the window's own members; through the dot it reaches the
// harness: the simulated reader, the server, the recorded dialogs and the polling. Captures are
// mostly compared with a count taken just before the step under test, since focus changes during
// the preparation start captures too.
class FingerWindowTest : public QObject {
    Q_OBJECT

private slots:
    // ---- connecting ----------------------------------------------------------------------------

    void status_lines_data() {
        QTest::addColumn<bool>("library");
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("link");
        // Holds the complete status text when the library loads, but only the beginning of it when
        // the library is missing, because the loader's own message follows.
        QTest::addColumn<QString>("status");
        QTest::newRow("opened and linked")
            << true << 1 << 1 << SimulatedLine + QStringLiteral("指纹设备打开成功\n指纹链接成功\n");
        QTest::newRow("opened, not linked")
            << true << 1 << 0 << SimulatedLine + QStringLiteral("指纹设备打开成功\n指纹链接失败\n");
        // Linking is set to succeed here, yet the expected text has no line about it: a reader
        // that fails to open is never asked to link.
        QTest::newRow("not opened") << true << 0 << 1 << SimulatedLine + QStringLiteral("指纹设备打开失败\n");
        QTest::newRow("library missing") << false << 1 << 1 << QStringLiteral("初始化指纹设备失败:");
    }
    // The start-up load connects the reader first, then reads the settings row.
    void status_lines() {
        QFETCH(bool, library);
        QFETCH(int, open);
        QFETCH(int, link);
        QFETCH(QString, status);
        // The options must be filled in before the window is built. The connection attempt belongs
        // to start-up, so its result is already on screen when the FingerDesk constructor returns.
        FingerDeskOptions options;
        options.library = library;
        options.openResult = open;
        options.linkResult = link;
        FingerDesk f(options);

        // Counts as open only when loading, opening and linking all succeed; one failure leaves
        // the window in the same unconnected state as any other, whatever the status lines say.
        const bool opened = library && open == 1 && link == 1;
        if (library) {
            QCOMPARE(f.statusText(), status);
        } else {
            // The loader's wording differs between systems, so only the fixed beginning, the
            // library's file name and the single closing line break are checked.
            QVERIFY2(f.statusText().startsWith(status), qPrintable(f.statusText()));
            QVERIFY(f.statusText().contains(QStringLiteral("libfpengine.so")));
            QCOMPARE(f.statusText().count(QLatin1Char('\n')), 1);
        }
        QCOMPARE(f->finger->device_opened, opened);
        QCOMPARE(f->isOpenZWY, opened);
        QCOMPARE(f->tbzwState->text(), opened ? QStringLiteral("指纹仪已打开") : QStringLiteral("指纹仪未连接"));
        QCOMPARE(f->tbzwState->styleSheet(), opened ? Blue : Red);
        // The default options put the twelve demo templates in the local store. They are counted
        // only after a successful connection; a failed one shows 0 although the rows are there.
        QCOMPARE(f->lbLoadZwNum->text(), opened ? QStringLiteral("12") : QStringLiteral("0"));
        QCOMPARE(pollTimers(f), opened ? 1 : 0);
        QCOMPARE(f->txtIpPort->text(), f.address());
        // A successful connection starts exactly one capture by itself and a failed one starts
        // none. Without the library there is no engine whose calls could be counted, hence the
        // condition.
        if (library)
            QCOMPARE(f.reader().calls("CaptureTemplate"), opened ? 1 : 0);
    }

    void linux_console_lines_data() {
        QTest::addColumn<bool>("library");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<QString>("status");
        const QString opened = SimulatedLine + QStringLiteral("指纹设备打开成功\n指纹链接成功\n");
        QTest::newRow("rules configured")
            << true << true << false << QStringList{QStringLiteral("✅ USB权限规则已配置")} << opened;
        // Refused permissions are only a warning: the console tells of the failure, but the reader
        // is still opened and linked, so the status text equals that of the configured row.
        QTest::newRow("set-up refused") << true << false << false
                                        << QStringList{QStringLiteral("🔧 检测到USB权限未设置，开始自动配置..."),
                                                       QStringLiteral("❌ 需要root权限，正在请求权限..."),
                                                       QStringLiteral("❌ 自动设置失败:Request dismissed"),
                                                       QStringLiteral(
                                                           "⚠️  USB权限设置失败，可能需要手动设置")}
                                        << opened;
        QTest::newRow("library missing") << false << true << false
                                         << QStringList{QStringLiteral("✅ USB权限规则已配置"),
                                                        QStringLiteral("❌ 设备初始化失败:{error}")}
                                         << QStringLiteral("初始化指纹设备失败:{error}\n");
        // When the preparation throws, its message becomes the first status line and the library
        // is never loaded. The attempt to open the reader then reports that as a second line
        // instead of stopping the window.
        QTest::newRow("preparation fails") << true << true << true << QStringList()
                                           << QStringLiteral("linux-USB错误:udev is not available\n"
                                                             "初始化指纹设备失败:the fingerprint engine library is "
                                                             "not loaded\n");
    }
    void linux_console_lines() {
        QFETCH(bool, library);
        QFETCH(bool, configured);
        QFETCH(bool, throws);
        QFETCH(QStringList, console);
        QFETCH(QString, status);
        FingerDeskOptions options;
        options.library = library;
        options.rulesConfigured = configured;
        options.setupThrows = throws;
        // The command itself runs to its end; exit code 126 is what pkexec returns when the user
        // closes the password dialog. Rows with configured rules never ask for it.
        options.answer = [](const RecordingRunner::Call &) {
            return RecordingRunner::succeeded(126, QStringLiteral("Request dismissed"));
        };
        // Must exist before the window, because the lines under test are printed while the window
        // is being built.
        ConsoleCapture capture;
        FingerDesk f(options);

        QStringList lines = capture.lines();
        // The loader's own words stand in for {error}; the same words end the status line.
        for (QString &line : lines) {
            if (line.startsWith(QStringLiteral("❌ 设备初始化失败:"))) {
                const QString error = line.mid(QStringLiteral("❌ 设备初始化失败:").size());
                QVERIFY(error.contains(QStringLiteral("libfpengine.so")));
                // Carries the error text from the console into the expected status, which proves
                // that both places show the same words. Should the console line never appear, the
                // status keeps its literal {error} and the comparison below fails.
                status.replace(QStringLiteral("{error}"), error);
                line = QStringLiteral("❌ 设备初始化失败:{error}");
            }
        }
        QVERIFY2(inOrder(lines, console), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(f.statusText(), status);
        // Never more than the recorded pkexec: the rules path was a temporary one.
        QCOMPARE(f.runner->lines().size(), configured || throws ? 0 : 1);
    }

    void library_follows_local_table() {
        FingerDeskOptions options;
        // Five rows give two entries. The empty and the null template are skipped, and the second
        // row for user 5 replaces the bytes of the first while keeping its place, so the result is
        // 5 with B, then 8 with C.
        options.templates = TemplateRows{{"5", referenceOf("A")},
                                         {"6", QByteArray("")},
                                         {"7", QByteArray()},
                                         {"5", referenceOf("B")},
                                         {"8", referenceOf("C")}};
        FingerDesk f(options);
        const std::vector<TemplateLibrary::Entry> expected{{"5", referenceOf("B")}, {"8", referenceOf("C")}};
        QCOMPARE(f->zhiwens.entries(), expected);
        QCOMPARE(f->lbLoadZwNum->text(), QStringLiteral("2"));
        QCOMPARE(pollTimers(f), 1);

        // Connect again while the reader is open: the rows go in again, one poll timer remains.
        f.writeTemplates({{"9", referenceOf("D")}});
        // Clicked twice to show that repeating is harmless: the new row 9 is picked up, while 5
        // and 8 are neither doubled nor moved.
        f->btLoadZWYi->click();
        f->btLoadZWYi->click();
        const std::vector<TemplateLibrary::Entry> again{
            {"5", referenceOf("B")}, {"8", referenceOf("C")}, {"9", referenceOf("D")}};
        QCOMPARE(f->zhiwens.entries(), again);
        QCOMPARE(f->lbLoadZwNum->text(), QStringLiteral("3"));
        QCOMPARE(pollTimers(f), 1);
        QVERIFY(f->timer->isActive());
        QCOMPARE(f->timer->interval(), 50);
        // An open reader is not opened again by the two clicks, but each of them starts a capture:
        // one from start-up plus two makes three.
        QCOMPARE(f.reader().calls("OpenDevice"), 1);
        QCOMPARE(f.reader().calls("CaptureTemplate"), 3);
    }

    void empty_library_has_no_poll() {
        FingerDeskOptions options;
        // With no template to compare against, the reader is opened as usual, but neither a poll
        // timer nor a capture is started.
        options.templates = TemplateRows{};
        FingerDesk f(options);
        QCOMPARE(f->tbzwState->text(), QStringLiteral("指纹仪已打开"));
        QCOMPARE(f->tbzwState->styleSheet(), Blue);
        QVERIFY(f->isOpenZWY);
        QCOMPARE(f->lbLoadZwNum->text(), QStringLiteral("0"));
        QVERIFY(!f->timer);
        QCOMPARE(pollTimers(f), 0);

        f.show();
        // Leaving the tab and coming back gives the name field a fresh focus-in, the event that
        // otherwise restarts the capture. With no timer it must do nothing, neither create one nor
        // touch the status text.
        f->tabs->setCurrentIndex(9);
        f->tabs->setCurrentIndex(0); // the name field gains the focus
        QVERIFY(f->tbCUsername->hasFocus());
        QCOMPARE(f.reader().calls("CaptureTemplate"), 0);
        QVERIFY(!f->timer);
        QCOMPARE(f.statusText(), SimulatedLine + QStringLiteral("指纹设备打开成功\n指纹链接成功\n"));
    }

    // ---- identification ------------------------------------------------------------------------

    void routes_a_match_by_tab_and_focus_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("finger");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("outcome");
        // Tells whether the poll runs again after the match. A match pauses it, so true means that
        // the routed operation handed the focus to a watched field, as a successful login does.
        QTest::addColumn<bool>("polling");
        QTest::newRow("login: admin") << 0 << "T9001" << true << "admin" << true;
        QTest::newRow("login: desk operator") << 0 << "T9002" << true << "desk" << true;
        // The finger is recognised, but a reader is no desk operator: the login is refused without
        // a message box and the capture stays paused.
        QTest::newRow("login: a reader's finger") << 0 << "S2023001" << true << "" << false;
        QTest::newRow("login: name field not focused") << 0 << "T9001" << false << "" << false;
        // 李娜 may not borrow: the lookup hands the reader field back, which re-arms the capture.
        QTest::newRow("lending") << 5 << "S2023001" << true << "李娜" << true;
        QTest::newRow("lending: reader field not focused") << 5 << "S2023001" << false << "" << false;
        QTest::newRow("returns") << 6 << "S2023002" << true << "returned" << false;
        QTest::newRow("returns: item field focused") << 6 << "S2023002" << false << "" << false;
        QTest::newRow("records") << 7 << "S2023001" << true << "S2023001" << false;
        QTest::newRow("records: field not focused") << 7 << "S2023001" << false << "" << false;
        QTest::newRow("notice tab") << 9 << "S2023001" << true << "" << false;
    }
    void routes_a_match_by_tab_and_focus() {
        QFETCH(int, tab);
        QFETCH(QString, finger);
        QFETCH(bool, focused);
        QFETCH(QString, outcome);
        QFETCH(bool, polling);
        FingerDesk f;
        // The window has to be visible, because focus is part of the routing and a hidden window's
        // fields don't receive it.
        f.show();
        QVERIFY(f.connect());
        // Tab 0 tests the login itself and tab 9 later expects an empty operator label, so these
        // two start without anyone logged in.
        if (tab != 0 && tab != 9)
            QVERIFY(f.login("admin"));
        f->tabs->setCurrentIndex(tab);

        QString first, second; // open records of the returns tab
        if (tab == 6 && focused) {
            // Two readers hold the same item, so entering the item can't decide which loan to
            // close. The return has to wait for a reader, and the finger must choose the second
            // record, not simply the first one found.
            first = lend(f, "FP00000001", "S2023001", "s2023001", "李娜");
            second = lend(f, "FP00000001", "S2023002", "s2023002", "王明");
            QTest::keyClicks(f->txtItemSCZDgh, QStringLiteral("FP00000001"));
            QTest::keyClick(f->txtItemSCZDgh, Qt::Key_Return);
            QVERIFY(f->txtUserSCZDgh->hasFocus()); // two open records wait for the reader
        }
        if (!focused) {
            // Moves the focus to a field on the same tab that a finger must not act on. The match
            // is still shown on the labels, but no operation may follow from it.
            QLineEdit *elsewhere = tab == 0   ? f->tbCPassword
                                   : tab == 5 ? f->txtSelItem
                                   : tab == 6 ? f->txtItemSCZDgh
                                              : f->txtRNameJl;
            elsewhere->setFocus();
        }
        // Polling has to be active before the finger is laid; otherwise the rows that expect no
        // outcome would pass merely because nothing was captured.
        QVERIFY(f->timer && f->timer->isActive());
        const int captures = f.reader().calls("CaptureTemplate");

        f.identify(finger);
        QCOMPARE(f->lbZhiwenState->text(), finger);
        // The first label shows the match on whichever tab is open, while the numbered ones are
        // filled only on their own tab. On tab 5 that leaves the labels for 6 and 7 empty.
        QCOMPARE(f->lbZhiwenState5->text(), tab == 5 ? finger : QString());
        QCOMPARE(f->lbZhiwenState6->text(), tab == 6 ? finger : QString());
        QCOMPARE(f->lbZhiwenState7->text(), tab == 7 ? finger : QString());
        // Paused after the match; only a watched field's focus-in (the login's hand-over) resumes it.
        QCOMPARE(f->timer->isActive(), polling);
        QCOMPARE(f.reader().calls("CaptureTemplate"), captures + (polling ? 1 : 0));
        // Which trace remains depends on the poll. A restarted capture wipes the status box; a
        // paused one leaves the success line as the last, with the user's id and the score.
        if (polling)
            QCOMPARE(f.statusText(), QString()); // cleared by the re-arm
        else
            QVERIFY2(QRegularExpression(QStringLiteral("^识别成功，用户id:%1\\(分数:\\d+\\)$").arg(f.uidOf(finger)))
                         .match(f.statusText().split(QLatin1Char('\n')).last())
                         .hasMatch(),
                     qPrintable(f.statusText()));

        switch (tab) {
        case 0:
            QCOMPARE(f->lbDenglu->text(), outcome);
            // Tab 5 becomes available only with a login, so an unsuccessful finger has to leave it
            // disabled as well as leaving the operator label empty.
            QCOMPARE(f->tabs->isTabEnabled(5), !outcome.isEmpty());
            QVERIFY(f.fakes.dialogs->shown.empty());
            break;
        case 5:
            QCOMPARE(f->tbReaderName->text(), outcome);
            QCOMPARE(f->tbReaderCode->text(), focused ? finger : QString());
            break;
        case 6:
            QCOMPARE(f->txtUserSCZDgh->text(), QString());
            if (focused) {
                // The later record is closed and the earlier one stays open, so the choice really
                // came from the finger and not from the order of the rows.
                QCOMPARE(f.server.queryText("select 状态 from jieyue where id=?", {second.toStdString()}), "0");
                QCOMPARE(f.server.queryText("select 状态 from jieyue where id=?", {first.toStdString()}), "1");
                QCOMPARE(f->tbJiluId->text(), second);
            } else {
                QCOMPARE(f->lbItemNumgh->text(), QString());
            }
            break;
        case 7:
            QCOMPARE(f->txtRSCJl->text(), outcome);
            QCOMPARE(f->lbNumJilu->text() != QStringLiteral("0"), focused);
            break;
        default:
            QCOMPARE(f->lbDenglu->text(), QString());
            break;
        }
    }

    // An operation started by a finger that fails unexpectedly: it ends as it would at the keyboard
    // (nothing logged in, looked up, closed or listed, no box), and the status box says why.
    void a_failed_routed_operation_is_reported_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("finger");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("nth"); // the failing request to the path; the identification is /select2's first
        // Login asks /selectusers, which the identification doesn't use, so its first request is
        // the one to fail. On /select2 the identification comes first and must succeed, hence 2 in
        // the other query rows.
        QTest::newRow("login") << 0 << "T9001"
                               << "/selectusers" << 1;
        QTest::newRow("reader lookup") << 5 << "S2023004"
                                       << "/select2" << 2;
        QTest::newRow("return narrowing") << 6 << "S2023002"
                                          << "/select2" << 2;
        QTest::newRow("return write") << 6 << "S2023002"
                                      << "/update2" << 1;
        QTest::newRow("record query") << 7 << "S2023001"
                                      << "/select2" << 2;
    }
    void a_failed_routed_operation_is_reported() {
        QFETCH(int, tab);
        QFETCH(QString, finger);
        QFETCH(QString, path);
        QFETCH(int, nth);
        FingerDesk f;
        FaultProxy proxy(f.server.port());
        // Set before connecting, so that the window talks to the server through the proxy. The
        // test's own calls on f.server go past it and are neither failed nor counted.
        f->txtIpPort->setText(proxy.address());
        f.show();
        QVERIFY(f.connect());
        if (tab != 0)
            QVERIFY(f.login("admin"));
        f->tabs->setCurrentIndex(tab);
        QString first, second;
        if (tab == 6) {
            first = lend(f, "FP00000001", "S2023001", "s2023001", "李娜");
            second = lend(f, "FP00000001", "S2023002", "s2023002", "王明");
            QTest::keyClicks(f->txtItemSCZDgh, QStringLiteral("FP00000001"));
            QTest::keyClick(f->txtItemSCZDgh, Qt::Key_Return);
            QVERIFY(f->txtUserSCZDgh->hasFocus());
        }
        QVERIFY(f->timer && f->timer->isActive());

        // Armed only after login and preparation, so that none of their requests meets the fault
        // or shifts the count.
        proxy.arm(path.toStdString(), FaultProxy::Fault::Status500, nth);
        f.identify(finger);
        // Proves that the chosen request was really made and failed; otherwise the checks below
        // could pass for an operation that never started.
        QCOMPARE(proxy.fired(), 1);
        QCOMPARE(f->lbZhiwenState->text(), finger);
        const QString last = f.statusText().split(QLatin1Char('\n')).last();
        // The fixed beginning is seven characters long, so a longer line means that a reason
        // follows it.
        QVERIFY2(last.startsWith(QStringLiteral("指纹操作错误:")) && last.size() > 7, qPrintable(f.statusText()));
        QVERIFY(f.fakes.dialogs->shown.empty());
        switch (tab) {
        case 0:
            QCOMPARE(f->lbDenglu->text(), QString());
            QVERIFY(!f->tabs->isTabEnabled(5));
            break;
        case 5:
            QCOMPARE(f->tbReaderName->text(), QString());
            QCOMPARE(f->tbReaderKejie->text(), QStringLiteral("查询读者"));
            break;
        case 6:
            // Both loans must still be open, whether the query that picks the record failed or the
            // write itself.
            for (const QString &id : {first, second})
                QCOMPARE(f.server.queryText("select 状态 from jieyue where id=?", {id.toStdString()}), "1");
            break;
        case 7:
            QCOMPARE(f->lbNumJilu->text(), QStringLiteral("0"));
            QCOMPARE(f->lbJiluTishi->text(), QString());
            break;
        }
    }

    // A return whose reply was lost (and the question after it too) stays open in the journal; the
    // operator tries again, by the item and then by the reader's finger, or by the finger at once.
    // The earlier return is settled and reported once; the other reader's record of the same item
    // is never closed by the retry.
    void a_finger_after_an_unknown_return_never_closes_another_record_data() {
        QTest::addColumn<bool>("itemFirst");
        QTest::newRow("the reader's finger at once") << false;
        QTest::newRow("the item again, then the reader's finger") << true;
    }
    void a_finger_after_an_unknown_return_never_closes_another_record() {
        QFETCH(bool, itemFirst);
        FingerDesk f;
        FaultProxy proxy(f.server.port());
        f->txtIpPort->setText(proxy.address());
        f.show();
        QVERIFY(f.connect());
        QVERIFY(f.login("admin"));
        f->tabs->setCurrentIndex(6);
        const QString first = lend(f, "FP00000001", "S2023001", "s2023001", "李娜");
        const QString second = lend(f, "FP00000001", "S2023002", "s2023002", "王明");
        // Reads the server's database directly, so checking a record neither uses up an armed
        // fault nor adds to the proxy's request count.
        const auto state = [&f](const QString &id) {
            return f.server.queryText("select 状态 from jieyue where id=?", {id.toStdString()});
        };
        QTest::keyClicks(f->txtItemSCZDgh, QStringLiteral("FP00000001"));
        QTest::keyClick(f->txtItemSCZDgh, Qt::Key_Return);
        QVERIFY(f->txtUserSCZDgh->hasFocus());

        // The write arrives and takes effect, but its answer is lost, so the window can't know the
        // result. The second fault then fails the question it asks to find out. That one is bound
        // to the exact query text, so other /select2 requests still get through.
        proxy.arm("/update2", FaultProxy::Fault::LoseReply);
        proxy.arm("/select2", FaultProxy::Fault::Status500, 1, "select id from jieyue where id=? and 状态=?");
        QTest::keyClicks(f->txtUserSCZDgh, QStringLiteral("S2023001"));
        QTest::keyClick(f->txtUserSCZDgh, Qt::Key_Return);
        QCOMPARE(proxy.fired(), 2);
        QCOMPARE(state(first), "0"); // written, unreported
        QCOMPARE(state(second), "1");
        QVERIFY(f->txtGuihuanJilu->toPlainText().isEmpty());
        // Drops the sounds of the failed attempt, so that the check near the end hears only those
        // of the retry.
        f.fakes.sound->events.clear();

        if (itemFirst) {
            f->txtItemSCZDgh->setFocus();
            f->txtItemSCZDgh->clear();
            // The dangerous moment: 李娜's record is already closed at the server, which leaves 王明's
            // as the item's only open one. An ordinary entry of the item wouldn't need to wait for
            // a reader, so it could close the wrong loan.
            QTest::keyClicks(f->txtItemSCZDgh, QStringLiteral("FP00000001"));
            QTest::keyClick(f->txtItemSCZDgh, Qt::Key_Return);
            QCOMPARE(state(second), "1");
        }
        f->txtUserSCZDgh->setFocus();
        QVERIFY(f->timer && f->timer->isActive());
        f.identify(QStringLiteral("S2023001"));
        QCOMPARE(f->lbZhiwenState->text(), QStringLiteral("S2023001"));

        QCOMPARE(state(first), "0");
        QCOMPARE(state(second), "1"); // 王明's loan stays open
        // The earlier return appears once, under 李娜's name, although it was tried twice.
        QCOMPARE(f->txtGuihuanJilu->toPlainText().count(QStringLiteral("归还：")), 1);
        QVERIFY(f->txtGuihuanJilu->toPlainText().contains(QStringLiteral("李娜")));
        QVERIFY(!f->txtGuihuanJilu->toPlainText().contains(QStringLiteral("王明")));
        QVERIFY(!f.fakes.sound->events.contains(QStringLiteral("mp3:lib/meichadao.mp3")));
        // Still the one write from the first attempt: the retry settles it by asking the server
        // and never sends a second update.
        QCOMPARE(proxy.requests("/update2"), 1);
    }

    void paused_until_a_watched_field_gains_focus() {
        FingerDesk f;
        f.show();
        QVERIFY(f.connect());
        // The password field isn't watched, so the match starts no login and nothing resumes the
        // capture by itself.
        f->tbCPassword->setFocus();
        f.identify(QStringLiteral("T9001"));
        QCOMPARE(f->lbZhiwenState->text(), QStringLiteral("T9001"));
        QVERIFY(!f->timer->isActive());
        const int captures = f.reader().calls("CaptureTemplate");
        // A paused timer gives the harness nothing to run and poll() returns 0; after the name
        // field gains the focus the same call returns 1.
        QCOMPARE(f.poll(), 0);

        f->txtIpPort->setFocus(); // not watched
        QVERIFY(!f->timer->isActive());
        QVERIFY(!shownImage(f).isNull());

        // The focus-in does the whole restart at once: timer on, a new capture, status text and
        // picture cleared. The prompt to press a finger comes only with the next poll.
        f->tbCUsername->setFocus();
        QVERIFY(f->timer->isActive());
        QCOMPARE(f.reader().calls("CaptureTemplate"), captures + 1);
        QCOMPARE(f.statusText(), QString());
        QVERIFY(shownImage(f).isNull());
        QCOMPARE(f.poll(), 1);
        QCOMPARE(f.statusText(), QStringLiteral("请按下手指"));
    }

    void threshold_score_data() {
        QTest::addColumn<int>("score");
        QTest::addColumn<bool>("match");
        // The limit itself is not a match: a score of 80 is refused and 81 accepted, so the
        // comparison has to stay strictly greater than 80.
        QTest::newRow("exactly 80") << 80 << false;
        QTest::newRow("81") << 81 << true;
    }
    void threshold_score() {
        QFETCH(int, score);
        QFETCH(bool, match);
        FingerDeskOptions options;
        // A single template means a single comparison, so the one score pushed below is certain to
        // be the one that decides.
        options.templates = TemplateRows{{"1", referenceOf("T9001")}};
        FingerDesk f(options);
        const int captures = f.reader().calls("CaptureTemplate");
        f.reader().pushScore(score);
        f.identify(QStringLiteral("T9001"));

        if (match) {
            QVERIFY(f.statusText().endsWith(QStringLiteral("识别成功，用户id:1(分数:81)")));
            QCOMPARE(f->lbZhiwenState->text(), QStringLiteral("T9001"));
            QVERIFY(!f->timer->isActive());
            return;
        }
        // Exactly the two lines, a fresh capture, and that capture's messages below them.
        QCOMPARE(f.statusText(), QStringLiteral("未找到匹配的指纹\n请按手指进行识别"));
        QVERIFY(shownImage(f).isNull());
        QCOMPARE(f->lbZhiwenState->text(), QString());
        QCOMPARE(f.reader().calls("CaptureTemplate"), captures + 1);
        // The next poll adds its prompt below the two lines instead of replacing them, so the
        // operator can still read that the last finger was not found.
        QCOMPARE(f.poll(), 1);
        QCOMPARE(f.statusText(), QStringLiteral("未找到匹配的指纹\n请按手指进行识别\n请按下手指"));
    }

    void first_matching_template_wins() {
        FingerDesk f;
        const TemplateRows library = demoTemplates(f.server);
        // Two scores are queued, and the first template tried gets 90. That is enough, so the
        // search stops there: the 95 is never used, the engine is asked once, and the first user
        // in the library is reported. The search takes the first sufficient score, not the best
        // one.
        f.reader().pushScore(90);
        f.reader().pushScore(95);
        f.identify(QStringLiteral("T9002"));
        QVERIFY2(f.statusText().endsWith(QStringLiteral("识别成功，用户id:%1(分数:90)").arg(library.front().first)),
                 qPrintable(f.statusText()));
        QCOMPARE(f.reader().calls("MatchTemplateOne"), 1);
        QCOMPARE(f->lbZhiwenState->text(),
                 QString::fromStdString(
                     f.server.queryText("select 编号 from users where id=?", {library.front().first.toStdString()})));
    }

    void unknown_user_keeps_capturing() {
        FingerDeskOptions options;
        // The template matches, but its user id has no row in the server's database, as after a
        // pupil has left. All four labels say so, whatever tab is open, and the capture goes on as
        // if nothing had been recognised.
        options.templates = TemplateRows{{"999999", referenceOf("a former pupil")}};
        FingerDesk f(options);
        const int captures = f.reader().calls("CaptureTemplate");
        f.identify(QStringLiteral("a former pupil"));
        for (QLabel *label : {f->lbZhiwenState, f->lbZhiwenState5, f->lbZhiwenState6, f->lbZhiwenState7})
            QCOMPARE(label->text(), QStringLiteral("未找到数据库用户"));
        QCOMPARE(f.statusText(), QString());
        QVERIFY(shownImage(f).isNull());
        QVERIFY(f->timer->isActive());
        QCOMPARE(f.reader().calls("CaptureTemplate"), captures + 1);
    }

    void captured_image_is_shown() {
        FingerDesk f;
        f.reader().place(QStringLiteral("S2023003"));
        // Ends when the engine has been asked for the picture, or as soon as a poll finds no
        // running timer, so a paused reader fails the checks below instead of looping for ever.
        while (f.reader().calls("GetRawImage") == 0 && f.poll() == 1) {
        }
        const QPixmap shown = shownImage(f);
        QCOMPARE(shown.size(), QSize(256, 288));
        // Row by row from the top, one grey byte per pixel.
        const QImage image = shown.toImage().convertToFormat(QImage::Format_Grayscale8);
        for (int y = 0; y < 288; ++y)
            QVERIFY(std::memcmp(image.constScanLine(y), f->raw_data.constData() + y * 256, 256) == 0);
        // The picture has 256 * 288 = 73728 bytes. Fewer than half may be pure white, so an empty
        // sheet can't pass for a fingerprint.
        QVERIFY(f->raw_data.count('\xff') < 73728 / 2);
    }

    // ---- disconnect ------------------------------------------------------------------------------

    void disconnect_data() {
        QTest::addColumn<bool>("library");
        QTest::addColumn<int>("open");
        QTest::newRow("no library") << false << 1;
        QTest::newRow("reader not opened") << true << 0;
        QTest::newRow("reader open") << true << 1;
    }
    void disconnect() {
        QFETCH(bool, library);
        QFETCH(int, open);
        FingerDeskOptions options;
        options.library = library;
        options.openResult = open;
        FingerDesk f(options);
        // Taken after start-up, so that the difference shows exactly what disconnecting asks of
        // the engine.
        const int calls = library ? f.reader().engineCalls() : 0;

        f->btCloseZWYi->click();
        QCOMPARE(f.statusText(), QStringLiteral("已断开指纹仪连接"));
        QCOMPARE(f->tbzwState->text(), QStringLiteral("指纹仪未连接"));
        QCOMPARE(f->tbzwState->styleSheet(), Red);
        QCOMPARE(f->lbLoadZwNum->text(), QStringLiteral("0"));
        QVERIFY(f->zhiwens.empty());
        QVERIFY(!f->isOpenZWY);
        QVERIFY(!f->timer);
        QCOMPARE(pollTimers(f), 0);
        QVERIFY(!f->finger);
        const bool wasOpen = library && open == 1;
        if (library) {
            // Disconnecting makes a single engine call, CloseDevice, and only for a reader that
            // was open. One that failed to open gets no call at all, though the window shows the
            // same disconnected state in the three rows.
            QCOMPARE(f.reader().engineCalls(), calls + (wasOpen ? 1 : 0));
            QCOMPARE(f.reader().calls("CloseDevice"), wasOpen ? 1 : 0);
        }

        // Connecting again builds a new connection.
        f->btLoadZWYi->click();
        // The outcome repeats that of start-up, as the options haven't changed. OpenDevice reaches
        // 2 even where opening fails, because the attempt counts and not the result.
        QCOMPARE(f->isOpenZWY, wasOpen);
        if (library)
            QCOMPARE(f.reader().calls("OpenDevice"), 2);
    }

    // ---- reload --------------------------------------------------------------------------------

    void reload_replaces_library() {
        FingerDeskOptions options;
        options.templates = TemplateRows{{"1", referenceOf("an old finger")}, {"77", referenceOf("T9002")}};
        FingerDesk f(options);
        QVERIFY(f.connect());
        // The answer is queued before the click, because the window asks its question while
        // handling it.
        f.fakes.dialogs->answers.push_back(true);
        // Created after the connection, so start-up output is left out and the reload's lines can
        // be compared as a complete list.
        ConsoleCapture console;
        f->btReLoadZWYi->click();

        const TemplateRows demo = demoTemplates(f.server);
        QCOMPARE(demo.size(), std::size_t(12));
        QCOMPARE(f.storedTemplates(), demo);
        QCOMPARE(f->zhiwens.entries(), demo);
        QCOMPARE(f->lbLoadZwNum->text(), QStringLiteral("12"));
        QCOMPARE(dialogLines(f),
                 (QStringList{QStringLiteral("question|重新加载指纹库|将删除客户端现有的指纹库，重新加载指纹库。确"
                                             "定要重新加载指纹库吗？"),
                              QStringLiteral("about|重新加载指纹库|已重新加载12条指纹数据。")}));
        QVERIFY(f.statusText().endsWith(
            QStringLiteral("成功解码12条指纹数据。\n已删除现有指纹库。\n成功加载12条指纹数据。")));
        // Rebuilds the reply to learn its expected size. The ordered type keeps the users in the
        // library's order, and the templates must be marked as binary: written as number arrays
        // they would take a different number of bytes.
        nlohmann::ordered_json map = nlohmann::ordered_json::object();
        for (const auto &[uid, bytes] : demo)
            map[uid.toStdString()] =
                nlohmann::ordered_json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        QCOMPARE(console.lines(),
                 (QStringList{QStringLiteral("HTTP状态码:200"),
                              QStringLiteral("响应大小:%1字节").arg(nlohmann::ordered_json::to_msgpack(map).size()),
                              QStringLiteral("成功解码12条指纹数据。")}));
        // The reload leaves the reader and the poll as they were.
        QCOMPARE(f.reader().calls("OpenDevice"), 1);
        QCOMPARE(pollTimers(f), 1);
    }

    void reload_keeps_library_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("lastStatus");
        const QString question = QStringLiteral(
            "question|重新加载指纹库|将删除客户端现有的指纹库，重新加载指纹库。确定要重新加载指纹库吗？");
        QTest::newRow("answered no") << "no" << QStringList{question} << QStringLiteral("指纹链接成功");
        QTest::newRow("empty body")
            << "empty" << QStringList{question, QStringLiteral("critical|请求错误|响应内容为空。无法重新加载指纹库。")}
            << QStringLiteral("响应内容为空。无法重新加载指纹库。");
        // A valid reply without entries is decoded without an error box, but the reload stops
        // there, before deleting anything. Otherwise an empty answer would wipe the working
        // library.
        QTest::newRow("zero entries") << "zero" << QStringList{question} << QStringLiteral("成功解码0条指纹数据。");
        QTest::newRow("fails part-way")
            << "fails"
            << QStringList{question,
                           QStringLiteral("critical|重新加载指纹库错误|重新加载指纹库错误:本机数据文件无法读写")}
            << QStringLiteral("成功解码12条指纹数据。");
    }
    void reload_keeps_library() {
        QFETCH(QString, situation);
        QFETCH(QStringList, boxes);
        QFETCH(QString, lastStatus);
        const TemplateRows before{{"1", referenceOf("T9001")}, {"2", referenceOf("T9002")}};
        FingerDeskOptions options;
        options.templates = before;
        FingerDesk f(options);
        QVERIFY(f.connect());
        f.fakes.dialogs->answers.push_back(situation != QLatin1String("no"));

        std::unique_ptr<TemplateServer> stub;
        if (situation == QLatin1String("empty"))
            f.server.execute("delete from fingerprints");
        if (situation == QLatin1String("zero")) {
            stub = std::make_unique<TemplateServer>(std::string(1, '\x80')); // an empty MessagePack map
            // The address is replaced in the window's variable after connecting, so only the
            // requests that follow, here the reload, go to the stub.
            f->ipport = stub->address();
        }
        // Once the old rows are deleted the table counts 0, so three inserts pass and the fourth
        // is aborted. The store must then hold the two old rows again, which requires the delete
        // and the inserts to be undone together.
        if (situation == QLatin1String("fails")) // the store gives out after the delete and three inserts
            f.executeOnStore("create trigger full before insert on zhiwens when (select count(*) from zhiwens) >= 3 "
                             "begin select raise(abort, 'disk is full'); end");

        f->btReLoadZWYi->click();
        QCOMPARE(dialogLines(f), boxes);
        // The start-up text ends with a line break, which would give an empty last part; skipping
        // empty parts makes the comparison see the last real line.
        QCOMPARE(f.statusText().split(QLatin1Char('\n'), Qt::SkipEmptyParts).last(), lastStatus);
        // Store, memory and the number on screen are checked separately, because a reload that
        // failed half-way could leave them disagreeing.
        QCOMPARE(f.storedTemplates(), before);
        QCOMPARE(f->zhiwens.entries(), before);
        QCOMPARE(f->lbLoadZwNum->text(), QStringLiteral("2"));
    }

    // ---- the demo --------------------------------------------------------------------------------

    // A person trying the demo: a fresh store, connect, reload the library, connect the reader, then
    // lay admin's finger with the fpsim command and be logged in.
    void demo_login_with_a_placed_finger() {
        FingerDeskOptions options;
        options.templates = TemplateRows{};
        FingerDesk f(options);
        f.show();
        QVERIFY(f.connect());
        f.fakes.dialogs->answers.push_back(true);
        f->btReLoadZWYi->click();
        QCOMPARE(f->lbLoadZwNum->text(), QStringLiteral("12"));
        // Start-up opened the reader with an empty library and so made no timer, and the reload
        // alone doesn't start one. Connecting again is a necessary step of the demo.
        QVERIFY(!f->timer);
        f->btLoadZWYi->click();
        QVERIFY(f->timer && f->timer->isActive());
        // A field that already has the focus gets no new focus-in from setFocus(), so it is taken
        // away first.
        f->tbCUsername->clearFocus();
        f->tbCUsername->setFocus();

        QProcess fpsim;
        // The finger is laid by a separate process, so this also covers the way from the command
        // to the engine loaded in the window. FPSIM_PROGRAM has to be defined by the build.
        fpsim.start(QStringLiteral(FPSIM_PROGRAM), {QStringLiteral("place"), QStringLiteral("T9001")});
        QVERIFY(fpsim.waitForFinished(10000));
        QCOMPARE(fpsim.exitCode(), 0);
        // At most ten polls, so a finger that is never recognised ends in a failed comparison and
        // not in an endless loop.
        for (int i = 0; i < 10 && f->lbDenglu->text().isEmpty(); ++i)
            f.poll();
        QCOMPARE(f->lbDenglu->text(), QStringLiteral("admin"));
        QVERIFY(f->tabs->isTabEnabled(1));
        QCOMPARE(f->lbZhiwenState->text(), QStringLiteral("T9001"));
    }

    // ---- offline ---------------------------------------------------------------------------------

    // Offline, a finger identifies the reader from the local templates and the snapshot, and the
    // reader is judged as the scanned code is offline (and as the finger is online, for a reader
    // the snapshot holds); a reader the snapshot does not hold (left the school) is "无读者". No
    // request reaches the server.
    void a_finger_identifies_a_reader_offline_data() {
        QTest::addColumn<QString>("finger");
        QTest::addColumn<bool>("inSnapshot");
        QTest::newRow("a reader in the snapshot") << "S2023001" << true;
        QTest::newRow("a reader who may borrow") << "S2023004" << true;
        QTest::newRow("a reader who left the school") << "S2023026" << false;
    }
    void a_finger_identifies_a_reader_offline() {
        QFETCH(QString, finger);
        QFETCH(bool, inSnapshot);
        FingerDesk f;
        f.show();
        QVERIFY(f.connect());
        QVERIFY(f.login("admin"));
        f->tabs->setCurrentIndex(5);
        // Reads the reader panel as a list in fixed order, for comparing it as a whole. The checks
        // below rely on the order: index 1 is the name and the last entry the verdict.
        const auto panel = [&f] {
            return QStringList{f->tbReaderId->text(),     f->tbReaderName->text(),  f->tbUserSCZDval->text(),
                               f->tbReaderDepart->text(), f->tbReaderWHShu->text(), f->tbReaderKJShu->text(),
                               f->tbReaderXJShu->text(),  f->tbReaderKejie->text()};
        };
        const auto fingerOnReaderField = [&f, &finger] {
            f->txtReaderCode->clearFocus();
            f->txtReaderCode->setFocus(); // the hand-over re-arms the capture
            QVERIFY(f->timer && f->timer->isActive());
            f.identify(finger);
        };
        fingerOnReaderField();
        const QStringList online = panel();
        // Holds for the reader who left as well: online the server still knows the name, so the
        // later "无读者" comes from the snapshot alone.
        QCOMPARE(online[1].isEmpty(), false);

        f->btOffline->click();
        QVERIFY(f->offline);
        // Emptied after the switch to offline, so that a request found at the end can only come
        // from the offline steps.
        f.server.clearReceived();
        // A marker that must disappear. Without it, a lookup that did nothing would leave the
        // online name in place and look right.
        f->tbReaderName->setText(QStringLiteral("<unchanged>"));
        fingerOnReaderField();
        const QStringList byFinger = panel();
        QCOMPARE(f->lbZhiwenState5->text(), inSnapshot ? finger : QStringLiteral("未找到数据库用户"));
        QVERIFY(f->timer);
        // "可借" hands the item field over; any other verdict the reader field, which re-arms the capture.
        QCOMPARE(f->timer->isActive(), byFinger.last() != QStringLiteral("可借"));

        f->txtReaderCode->clearFocus();
        f->txtReaderCode->setFocus();
        // Types the same code by hand and expects the same panel, so finger and scanned code can't
        // drift apart in how they judge a reader.
        QTest::keyClicks(f->txtReaderCode, finger);
        QTest::keyClick(f->txtReaderCode, Qt::Key_Return);
        QCOMPARE(byFinger, panel());
        if (inSnapshot) {
            QCOMPARE(byFinger, online);
        } else {
            QCOMPARE(byFinger.last(), QStringLiteral("无读者"));
            QCOMPARE(byFinger[1], QString());
        }
        QVERIFY(f.server.received().empty());
    }

    // Offline on the returns tab: an item two readers hold waits for the reader; the finger of one
    // narrows it from the snapshot and the return is kept for the upload, without the server.
    void a_finger_narrows_a_return_offline() {
        FingerDesk f;
        f.show();
        QVERIFY(f.connect());
        const QString first = lend(f, "FP00000001", "S2023001", "s2023001", "李娜");
        const QString second = lend(f, "FP00000001", "S2023002", "s2023002", "王明");
        QVERIFY(f.login("admin")); // takes the snapshot with both loans
        f->btOffline->click();
        QVERIFY(f->offline);
        f.server.clearReceived();
        f->tabs->setCurrentIndex(6);
        QTest::keyClicks(f->txtItemSCZDgh, QStringLiteral("FP00000001"));
        QTest::keyClick(f->txtItemSCZDgh, Qt::Key_Return);
        QVERIFY(f->txtUserSCZDgh->hasFocus());
        QVERIFY(f->timer && f->timer->isActive());

        f.identify(QStringLiteral("S2023002"));
        QCOMPARE(f->lbZhiwenState6->text(), QStringLiteral("S2023002"));
        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("1条未还项目+读者，已归还。（离线，待上传）"));
        QVERIFY(f->txtItemSCZDgh->hasFocus());
        // Opens the store file a second time and reads the journal from there, which shows that
        // the return was saved and not merely remembered by the window.
        const std::vector<JournalEntry> kept = LocalStore(f.run.storePath()).journalOffline();
        QCOMPARE(int(kept.size()), 1);
        QCOMPARE(kept[0].kind, QStringLiteral("return"));
        QCOMPARE(kept[0].reader, QStringLiteral("王明"));
        QVERIFY(f.server.received().empty());
        // Both loans are still open at the server, 王明's too, since the return exists only in the
        // local journal until it is uploaded.
        for (const QString &id : {first, second})
            QCOMPARE(f.server.queryText("select 状态 from jieyue where id=?", {id.toStdString()}), "1");
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because a class with Q_OBJECT is defined in this source and not in a header, and it has to come
// after the class.
QTEST_MAIN(FingerWindowTest)
#include "tst_fingerwindow.moc"
