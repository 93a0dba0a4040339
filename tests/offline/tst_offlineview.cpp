// What the operator sees of offline work: the banner across the window above the tabs, whole on the
// screens schools have; a desk resumed offline after a restart in the server's own words; and an
// operator who cannot resume offline told why.
#include "lending/LendingDesk.h"
#include "store/LocalStore.h"
#include "support/ServerProcess.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <sqlite3.h>

using namespace desk::test;

namespace {

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Everything the server's configuration and field tables put into the form.
QStringList serverWords(MainWindow *w) {
    QStringList words{w->windowTitle(), w->lbdatype->text(), w->groupBox_4->title(), w->lbdanwName->text()};
    for (const QLabel *label : {w->tbUserSCZD, w->tbUserSCZDgh, w->tbUserSCZDjl, w->tbItemSCZD, w->tbItemSCZDgh,
                                w->tbItemSCZDjl, w->lbITEMBIAOSHI_3})
        words << label->objectName() + QLatin1Char('=') + label->text();
    for (int column = 0; column < w->lyCBZhaiyao->columnCount(); ++column)
        if (QLayoutItem *item = w->lyCBZhaiyao->itemAtPosition(0, column))
            if (const auto *box = qobject_cast<const QCheckBox *>(item->widget()))
                words << QStringLiteral("summary %1:%2:%3").arg(column).arg(box->text()).arg(box->isChecked());
    words << QStringLiteral("summaries on: %1").arg(w->cbZhaiyao->isChecked());
    return words;
}

// A desk whose server is a real process: connected and logged in as admin (the snapshot and the
// offline login are kept), then the server process is killed.
struct DeskWithDeadServer {
    std::unique_ptr<DeskFixture> f = std::make_unique<DeskFixture>();
    ServerProcess server{f->server.databasePath(), f->server.staticDir()};
    desk::TimeLimits limits{1000, 3};
    QStringList onlineWords;

    bool start() {
        if (!server.start())
            return false;
        f->reopen();
        useShortLimits();
        (*f)->txtIpPort->setText(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        f->show();
        if (!f->connectAndLogin(QStringLiteral("admin")))
            return false;
        settle();
        onlineWords = serverWords(f->window());
        return true;
    }
    void useShortLimits() { (*f)->sessn = std::make_unique<desk::ServerConnection>(limits); }
    // The desk started again on the same store while the server is away.
    void restart() {
        f->reopen();
        useShortLimits();
        f->show();
        settle();
    }
};

int openRecordsOf(const DeskFixture &f, const QString &item) {
    return std::stoi(f.server.queryText("select count(*) from jieyue where 状态='1' and 项目速查字段=?",
                                        desk::Json::array({item.toStdString()})));
}

// The server stopped with a lost connection; the next step offers offline work, which is taken.
void goOfflineByAStep(DeskWithDeadServer &desk, const QString &reader) {
    DeskFixture &f = *desk.f;
    desk.server.stop(SIGKILL);
    f.fakes.dialogs->answers = {true};
    f->tabs->setCurrentIndex(5);
    scan(f->txtReaderCode, reader);
    scan(f->txtReaderCode, reader); // judged again, now from the snapshot
}

} // namespace

class OfflineView : public QObject {
    Q_OBJECT

private slots:
    void the_banner_spans_the_window_above_the_tabs_data();
    void the_banner_spans_the_window_above_the_tabs();
    void a_desk_resumed_after_a_restart_shows_the_servers_words_data();
    void a_desk_resumed_after_a_restart_shows_the_servers_words();
    void an_operator_who_cannot_resume_offline_is_told_why_data();
    void an_operator_who_cannot_resume_offline_is_told_why();
    void an_item_lent_just_before_the_server_died_comes_back_offline();
    void scans_kept_for_another_address_are_named_until_sent();
    void a_store_that_cannot_be_written_refuses_the_lend_aloud_data();
    void a_store_that_cannot_be_written_refuses_the_lend_aloud();
};

void OfflineView::the_banner_spans_the_window_above_the_tabs_data() {
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1280 x 1024") << QSize(1280, 1024);
    QTest::newRow("1366 x 768") << QSize(1366, 768);
}

void OfflineView::the_banner_spans_the_window_above_the_tabs() {
    QFETCH(QSize, screen);
    auto f = lendingDesk();
    const QStringList items = f->freeItems(2);
    QCOMPARE(items.size(), 2);
    // A maximized window: the screen less a panel and the title bar.
    (*f)->resize(screen.width(), screen.height() - 70);
    (*f)->btOffline->click();
    QVERIFY((*f)->offline);
    // Some scans waiting, as the banner then counts them.
    for (int i = 0; i < 2; ++i) {
        scan((*f)->txtReaderCode, QStringLiteral("S2023004"));
        scan((*f)->txtSelItem, items[i]);
    }
    settle();

    const QLabel *banner = (*f)->offlineBanner;
    QVERIFY(banner->isVisible());
    QVERIFY2(banner->text().contains(QStringLiteral("待上传借出")), qPrintable(banner->text()));
    // Everything in the window's coordinates.
    MainWindow *window = f->window();
    const auto rectOf = [window](const QWidget *widget) {
        return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    };
    QWidget *central = window->centralWidget();
    const QRect area = central->layout()->contentsRect().translated(central->mapTo(window, QPoint(0, 0)));
    const QRect bannerRect = rectOf(banner);
    const QRect tabsRect = rectOf((*f)->tabs);
    const QRect panelRect = rectOf((*f)->widget_35);
    const QRect titleRow = central->layout()->itemAt(0)->geometry().translated(central->mapTo(window, QPoint(0, 0)));
    const QString where = QStringLiteral("banner %1,%2 %3x%4 in %5,%6 %7x%8")
                              .arg(bannerRect.x())
                              .arg(bannerRect.y())
                              .arg(bannerRect.width())
                              .arg(bannerRect.height())
                              .arg(area.x())
                              .arg(area.y())
                              .arg(area.width())
                              .arg(area.height());
    // Across the whole central area, above both the tabs and the fingerprint panel beside them.
    QVERIFY2(bannerRect.left() == area.left() && bannerRect.right() == area.right(), qPrintable(where));
    QVERIFY2(bannerRect.bottom() < tabsRect.top() && bannerRect.bottom() < panelRect.top(), qPrintable(where));
    QVERIFY2(bannerRect.top() > titleRow.bottom(), qPrintable(where));
    // Every line whole on one line of its own, and every line shown.
    const QFontMetrics metrics = banner->fontMetrics();
    const QStringList lines = banner->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    const int room = banner->contentsRect().width(); // inside the style sheet's padding
    for (const QString &line : lines)
        QVERIFY2(
            metrics.horizontalAdvance(line) <= room,
            qPrintable(QStringLiteral("%1 px > %2 px: %3").arg(metrics.horizontalAdvance(line)).arg(room).arg(line)));
    QVERIFY2(banner->height() >= lines.size() * metrics.lineSpacing(), qPrintable(where));
    // The tabs are still whole inside the window.
    QVERIFY2(tabsRect.bottom() <= area.bottom(), qPrintable(QStringLiteral("tabs end at %1").arg(tabsRect.bottom())));

    // Online again, the banner takes no room.
    (*f)->btOffline->click();
    settle();
    QVERIFY(!banner->isVisible());
}

void OfflineView::a_desk_resumed_after_a_restart_shows_the_servers_words_data() {
    QTest::addColumn<bool>("olderStore");
    QTest::newRow("snapshot of this version") << false;
    QTest::newRow("snapshot of an older version") << true;
}

void OfflineView::a_desk_resumed_after_a_restart_shows_the_servers_words() {
    QFETCH(bool, olderStore);
    DeskWithDeadServer desk;
    QVERIFY(desk.start());
    DeskFixture &f = *desk.f;
    const QStringList placeholders = [] {
        DeskFixture fresh;
        return serverWords(fresh.window());
    }();
    QVERIFY(desk.onlineWords != placeholders);
    QVERIFY(desk.onlineWords.filter(QStringLiteral("summary ")).size() >= 2);
    if (olderStore) {
        // A store written before the server's words were kept with the snapshot.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(f.run.storePath()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "DROP TABLE snapshot_vocabulary", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    desk.server.stop(SIGKILL);

    desk.restart();
    QVERIFY(!f.connect());
    f.fakes.dialogs->answers = {true};
    QVERIFY(f.login(QStringLiteral("admin"), QStringLiteral("demo")));
    QVERIFY(f->offline);
    settle();
    if (!olderStore) {
        QCOMPARE(serverWords(f.window()), desk.onlineWords);
        QVERIFY(!f->offlineBanner->text().contains(QStringLiteral("旧版本")));
    } else {
        // Still offline, judged from the snapshot; the banner says why the form's words show.
        QVERIFY2(f->offlineBanner->text().contains(QStringLiteral("离线数据由旧版本取得")),
                 qPrintable(f->offlineBanner->text()));
        scan(f->txtReaderCode, QStringLiteral("S2023004"));
        QVERIFY(!f->tbReaderName->text().isEmpty());
    }
}

void OfflineView::an_operator_who_cannot_resume_offline_is_told_why_data() {
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("told");
    const QString refused = QStringLiteral("不能离线工作");
    const QString nothingKept = QStringLiteral("本机没有desk的离线登录信息");
    // The same box as online, which does not tell which of name and password was wrong.
    const QString wrongLogin = QStringLiteral("用户不存在");
    const QString wrongPassword = QStringLiteral("密码错误");
    QTest::newRow("another operator at the connected desk") << false << "desk"
                                                            << "demo" << refused << nothingKept;
    QTest::newRow("another operator after a restart") << true << "desk"
                                                      << "demo" << refused << nothingKept;
    QTest::newRow("a wrong password at the connected desk") << false << "admin"
                                                            << "wrong" << wrongLogin << wrongPassword;
    QTest::newRow("a wrong password after a restart") << true << "admin"
                                                      << "wrong" << wrongLogin << wrongPassword;
}

void OfflineView::an_operator_who_cannot_resume_offline_is_told_why() {
    QFETCH(bool, restarted);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, title);
    QFETCH(QString, told);
    DeskWithDeadServer desk;
    QVERIFY(desk.start());
    DeskFixture &f = *desk.f;
    f->btUserExit->click();
    desk.server.stop(SIGKILL);
    if (restarted)
        desk.restart();
    f.fakes.dialogs->shown.clear();
    f.fakes.dialogs->answers = {true};
    QVERIFY(!f.login(name, password));
    QVERIFY(!f->offline);
    QCOMPARE(f.fakes.dialogs->shown.size(), size_t(1));
    QCOMPARE(f.fakes.dialogs->shown[0].title, title);
    QVERIFY2(f.fakes.dialogs->shown[0].text.contains(told), qPrintable(f.fakes.dialogs->shown[0].text));
    // The operator whose login is kept still can.
    f.fakes.dialogs->answers = {true};
    QVERIFY(f.login(QStringLiteral("admin"), QStringLiteral("demo")));
    QVERIFY(f->offline);
}

// A lend made online after the last snapshot, then the server dies: the offline desk knows the loan
// as its own, so the item comes back offline, no other reader can take it meanwhile, it counts
// against the reader, and the upload closes the server's record.
void OfflineView::an_item_lent_just_before_the_server_died_comes_back_offline() {
    DeskWithDeadServer desk;
    QVERIFY(desk.start());
    DeskFixture &f = *desk.f;
    const QString reader = QStringLiteral("S2023004");
    const QString namesake = QStringLiteral("S2023029"); // no loans: may borrow
    const QStringList items = f.freeItems(1);
    QCOMPARE(items.size(), 1);
    f->tabs->setCurrentIndex(5);
    scan(f->txtReaderCode, reader);
    QCOMPARE(f->tbReaderKejie->text(), QStringLiteral("可借"));
    const int openBefore = f->tbReaderWHShu->text().toInt();
    scan(f->txtSelItem, items[0]);
    QCOMPARE(openRecordsOf(f, items[0]), 1);

    goOfflineByAStep(desk, reader);
    QVERIFY(f->offline);
    QCOMPARE(f->tbReaderWHShu->text().toInt(), openBefore + 1);
    scan(f->txtReaderCode, namesake);
    QCOMPARE(f->tbReaderKejie->text(), QStringLiteral("可借"));
    scan(f->txtSelItem, items[0]);
    QVERIFY2(f->lbJiechuTishi->text().contains(QStringLiteral("离线时不能借出")), qPrintable(f->lbJiechuTishi->text()));

    f->tabs->setCurrentIndex(6);
    scan(f->txtItemSCZDgh, items[0]);
    QVERIFY2(f->lbguihuanTishi->text().startsWith(QStringLiteral("仅1条未还项目，已归还。")),
             qPrintable(f->lbguihuanTishi->text()));
    QVERIFY(f->offlineBanner->text().contains(QStringLiteral("待上传借出0笔、归还1笔")));

    QVERIFY(desk.server.start(desk.server.port()));
    f.fakes.dialogs->answers = {true};
    f->btOffline->click();
    QVERIFY(!f->offline);
    QVERIFY2(f.fakes.dialogs->shown.back().text.startsWith(QStringLiteral("已写入1笔，冲突0笔")),
             qPrintable(f.fakes.dialogs->shown.back().text));
    QCOMPARE(openRecordsOf(f, items[0]), 0);
}

// Offline scans kept for the server at an address it no longer has (a moved server, another port):
// named with count and address in the banner and at login, online too, and sent to the server as
// now reached once the operator says it is the same one.
void OfflineView::scans_kept_for_another_address_are_named_until_sent() {
    DeskWithDeadServer desk;
    QVERIFY(desk.start());
    DeskFixture &f = *desk.f;
    const QStringList items = f.freeItems(1);
    QCOMPARE(items.size(), 1);
    const QString oldAddress = QStringLiteral("http://127.0.0.1:%1").arg(desk.server.port());
    goOfflineByAStep(desk, QStringLiteral("S2023004"));
    QVERIFY(f->offline);
    scan(f->txtSelItem, items[0]);
    QCOMPARE(f->lbJiechuTishi->text(), QStringLiteral("项目已离线借出，待上传。"));

    // The server comes back on another port; the operator logs out, connects to it and logs in.
    QVERIFY(desk.server.start());
    const QString newAddress = QStringLiteral("http://127.0.0.1:%1").arg(desk.server.port());
    QVERIFY(newAddress != oldAddress);
    f->btUserExit->click();
    f->txtIpPort->setText(newAddress);
    QVERIFY(f.connect());
    settle();
    const auto named = [&](const QString &text) {
        return text.contains(QStringLiteral("1笔离线借还记录待上传至%1").arg(oldAddress));
    };
    QVERIFY2(f->offlineBanner->isVisible() && named(f->offlineBanner->text()), qPrintable(f->offlineBanner->text()));
    // Not the same server, says the operator: they keep waiting and stay named.
    f.fakes.dialogs->shown.clear();
    f.fakes.dialogs->answers = {false};
    QVERIFY(f.login(QStringLiteral("admin"), QStringLiteral("demo")));
    QVERIFY(!f.fakes.dialogs->shown.empty());
    QVERIFY2(f.fakes.dialogs->shown.front().text.startsWith(QStringLiteral("有1笔离线借还记录待上传至%1").arg(oldAddress)),
             qPrintable(f.fakes.dialogs->shown.front().text));
    settle();
    QVERIFY2(f->offlineBanner->isVisible() && named(f->offlineBanner->text()), qPrintable(f->offlineBanner->text()));
    QCOMPARE(openRecordsOf(f, items[0]), 0);
    // It is: sent once confirmed, and the banner goes.
    f->btUserExit->click();
    f.fakes.dialogs->answers = {true, true};
    QVERIFY(f.login(QStringLiteral("admin"), QStringLiteral("demo")));
    QVERIFY2(f.fakes.dialogs->shown.back().text.startsWith(QStringLiteral("已写入1笔，冲突0笔")),
             qPrintable(f.fakes.dialogs->shown.back().text));
    QCOMPARE(openRecordsOf(f, items[0]), 1);
    settle();
    QVERIFY(!f->offlineBanner->isVisible());
}

void OfflineView::a_store_that_cannot_be_written_refuses_the_lend_aloud_data() {
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("told");
    QTest::newRow("online") << false << QStringLiteral("本机记录无法写入（磁盘已满或不可写），未借出。");
    QTest::newRow("offline") << true << QStringLiteral("离线借出未能记入本机，未借出。");
}

// A store that takes no more writes (a full disk): the lend is refused with a message and the
// refusal's cue, nothing reaches the server, and the next reader is asked for.
void OfflineView::a_store_that_cannot_be_written_refuses_the_lend_aloud() {
    QFETCH(bool, offline);
    QFETCH(QString, told);
    auto f = lendingDesk();
    const QStringList items = f->freeItems(2);
    QCOMPARE(items.size(), 2);
    if (offline) {
        f->window()->btOffline->click();
        QVERIFY((*f)->offline);
    }
    // One lend while the disk has room, which also makes the journal.
    scan((*f)->txtReaderCode, QStringLiteral("S2023004"));
    scan((*f)->txtSelItem, items[1]);
    {
        // Every new journal entry fails as on a full disk (the store refuses the insert); root, as the
        // tests run in CI, would write through a read-only file.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(f->run.storePath()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "CREATE TRIGGER disk_full BEFORE INSERT ON journal "
                              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }
    scan((*f)->txtReaderCode, QStringLiteral("S2023004"));
    QCOMPARE((*f)->tbReaderKejie->text(), QStringLiteral("可借"));
    sound(*f).events.clear();
    scan((*f)->txtSelItem, items[0]);
    QCOMPARE((*f)->lbJiechuTishi->text(), told);
    QVERIFY2(sound(*f).events.contains(QStringLiteral("mp3:lib/bunengjie.mp3")), qPrintable(sound(*f).events.join(' ')));
    QVERIFY(!sound(*f).events.contains(QStringLiteral("mp3:lib/jiechu.mp3")));
    QCOMPARE(openRecordsOf(*f, items[0]), 0);
}

QTEST_MAIN(OfflineView)
#include "tst_offlineview.moc"
