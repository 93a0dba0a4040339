// One round at the desk as an operator makes it, in the order of a working day: the window shows,
// connects to the reference server, the operator logs in by keyboard, a reader and an item are
// scanned in one burst and the item is lent, then the item is scanned on the returns tab and its
// record is closed. Keys go to the window, as a scanner's do, and reach whichever field holds the
// focus, so every focus hand-over on the way is part of the check.
#include "support/DeskFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QtTest>

using namespace desk::test;

namespace {

void postKeys(QWindow *window, const QString &keys) {
    for (const QChar c : keys) {
        const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QCoreApplication::postEvent(window, new QKeyEvent(type, key, Qt::NoModifier, QString(c)));
    }
}

QString focusName() {
    const QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("none");
}

QString text(const std::string &value) { return QString::fromStdString(value); }

} // namespace

class DeskRoundTest : public QObject {
    Q_OBJECT

private slots:
    void lend_and_return_one_item_by_scanner() {
        DeskFixture f;
        MainWindow *w = f.window();
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QWindow *window = w->windowHandle();

        QVERIFY(f.connect());
        QCOMPARE(focusName(), QStringLiteral("tbCUsername"));
        postKeys(window, QStringLiteral("desk\rdemo\r"));
        QTRY_COMPARE_WITH_TIMEOUT(w->lbDenglu->text().isEmpty(), false, 30000);

        // A student who may borrow and an item that is free and alone under its code.
        const QString reader = QStringLiteral("S2023004");
        const QString item = text(f.server.queryText(
            "select 条码 from item i where 有效='1' and length(条码)=10 and "
            "(select count(*) from item k where k.条码=i.条码)=1 and not exists "
            "(select 1 from jieyue j where j.项目速查字段=i.条码 and j.状态='1') order by 条码 limit 1"));
        QCOMPARE(item.size(), 10);
        const std::string openLoan =
            "select count(*) from jieyue where 用户速查字段=? and 项目速查字段=? and 状态='1' and 借出管理员='desk'";
        const Json loan = Json::array({reader.toStdString(), item.toStdString()});

        w->tabs->setCurrentIndex(5);
        QTRY_COMPARE(focusName(), QStringLiteral("txtReaderCode"));
        postKeys(window, reader + QLatin1Char('\r') + item + QLatin1Char('\r'));
        QTRY_COMPARE_WITH_TIMEOUT(f.server.queryText(openLoan, loan), std::string("1"), 30000);
        QTRY_COMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QCOMPARE(w->lbJiechuTishi->text(), QStringLiteral("项目首条已借出。"));
        QVERIFY(f.fakes.sound->events.contains(QStringLiteral("mp3:lib/jiechu.mp3")));

        w->tabs->setCurrentIndex(6);
        QTRY_COMPARE(focusName(), QStringLiteral("txtItemSCZDgh"));
        postKeys(window, item + QLatin1Char('\r'));
        QTRY_COMPARE_WITH_TIMEOUT(
            f.server.queryText("select 状态||','||归还管理员 from jieyue where 用户速查字段=? and 项目速查字段=? "
                               "order by id desc limit 1",
                               loan),
            std::string("0,desk"), 30000);
        QCOMPARE(f.server.queryText(openLoan, loan), std::string("0"));
        QCOMPARE(w->lbguihuanTishi->text(), QStringLiteral("仅1条未还项目，已归还。"));
        QCOMPARE(f.fakes.sound->events.last(), QStringLiteral("mp3:lib/guihuan.mp3"));
    }
};

QTEST_MAIN(DeskRoundTest)
#include "tst_deskround.moc"
