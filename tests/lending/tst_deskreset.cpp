// A change of operator or of connection starts the desk afresh: a reader judged, items found or a
// return search left pending under one operator or one connection are never acted on under the next.
#include "lending/LendingDesk.h"

#include <QLineEdit>
#include <QPushButton>

using namespace desk::test;

namespace {

enum Change { OtherOperator, SameOperatorAgain, NewConnection };

void changeHands(DeskFixture &f, int change) {
    MainWindow *w = f.window();
    switch (change) {
    case OtherOperator:
        w->btUserExit->click();
        QVERIFY(f.login(QStringLiteral("desk")));
        break;
    case SameOperatorAgain:
        w->btUserExit->click();
        QVERIFY(f.login(QStringLiteral("admin")));
        break;
    case NewConnection:
        QVERIFY(f.connect());
        break;
    }
}

void changeRows() {
    QTest::addColumn<int>("change");
    QTest::newRow("logout, then another operator's login") << int(OtherOperator);
    QTest::newRow("logout, then the same operator's login") << int(SameOperatorAgain);
    QTest::newRow("a new connection") << int(NewConnection);
}

} // namespace

class DeskResetTest : public QObject {
    Q_OBJECT

private slots:
    void aJudgedReaderIsGone_data() { changeRows(); }
    // The reader judged "可借" before the change is not lent to: the item scan asks for a reader.
    void aJudgedReaderIsGone() {
        QFETCH(int, change);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        w->cbShoutiaoJiechu->setChecked(false); // list mode: the item grid and the code stay
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        scan(w->txtSelItem, QStringLiteral("2024000010"));
        QCOMPARE(w->dataGridSelItem_2->model()->rowCount(), 1);
        const int before = recordCount(*f);

        changeHands(*f, change);
        // The tabs read as after a lend: no reader, no item, no grids.
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("查询读者"));
        QCOMPARE(w->tbReaderKejie->styleSheet(), QStringLiteral("color: red; "));
        QVERIFY(w->tbReaderName->text().isEmpty());
        QVERIFY(w->tbUserSCZDval->text().isEmpty());
        QCOMPARE(w->tbReaderYouxiao->text(), QStringLiteral("0"));
        QVERIFY(w->dataGridSelItem_2->model() == nullptr);
        QVERIFY(w->txtSelItem->text().isEmpty());
        QVERIFY(w->lbITEMBIAOSHI_3val->text().isEmpty());
        QCOMPARE(w->lbSelItemNum->text(), QStringLiteral("0"));

        w->tabs->setCurrentIndex(5);
        scan(w->txtSelItem, QStringLiteral("2024000011"));
        QCOMPARE(recordCount(*f), before);
        QCOMPARE(w->lbJiechuTishi->text(), QStringLiteral("请先查询可借读者。"));
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QVERIFY(!f->fakes.sound->events.contains(QStringLiteral("mp3:lib/jiechu.mp3")));

        // The desk works on: a fresh lookup, then the lend (of an item that is not out: one that
        // is would first ask to be taken back) under the operator now logged in.
        w->cbShoutiaoJiechu->setChecked(true);
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        scan(w->txtSelItem, text(f->server.queryText(
                                "select 条码 from item i where 有效='1' and length(条码)>=9 and not exists "
                                "(select 1 from jieyue where 状态='1' and 项目速查字段=i.条码) "
                                "group by 条码 having count(*)=1 order by min(id) limit 1")));
        QCOMPARE(recordCount(*f), before + 1);
        QCOMPARE(text(f->server.queryText("select 借出管理员 from jieyue order by id desc limit 1")),
                 change == OtherOperator ? QStringLiteral("desk") : QStringLiteral("admin"));
    }

    void aReaderListIsGone_data() { changeRows(); }
    // A list of several readers from before the change cannot be picked from afterwards.
    void aReaderListIsGone() {
        QFETCH(int, change);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        w->rbAnUserName->click();
        scan(w->txtReaderCode, QStringLiteral("陈"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("请选择读者"));
        QVERIFY(w->Readermodel != nullptr);
        changeHands(*f, change);
        QVERIFY(w->Readermodel == nullptr);
        QVERIFY(w->dataGridReader->model() == nullptr);
        QVERIFY(w->txtReaderCode->text().isEmpty());
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("查询读者"));
    }

    void aPendingReturnSearchIsGone_data() { changeRows(); }
    // A return search left with several open records is not narrowed under the next operator.
    void aPendingReturnSearchIsGone() {
        QFETCH(int, change);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        scan(w->txtSelItem, QStringLiteral("2024000012"));
        // The desk never lends an item that is out; an old double loan comes from elsewhere.
        f->server.execute("insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,"
                          "借出时间,归还管理员,归还时间) select 项目标识,项目速查字段,项目摘要,编号,u.用户名,u.姓名,u.部门,"
                          "'1','admin',借出时间,'','' from jieyue j, users u where u.编号='S2023005' and "
                          "j.id=(select max(id) from jieyue)");
        w->tabs->setCurrentIndex(6);
        scan(w->txtItemSCZDgh, QStringLiteral("2024000012"));
        QCOMPARE(w->lbguihuanTishi->text(), QStringLiteral("此项目查到2条未还记录。"));
        QVERIFY(!w->GHselStr.isEmpty());

        changeHands(*f, change);
        QVERIFY(w->GHselStr.isEmpty());
        QVERIFY(w->dataGridSelItemgh->model() == nullptr);
        QVERIFY(w->lbItemNumgh->text().isEmpty());
        w->tabs->setCurrentIndex(6);
        scan(w->txtUserSCZDgh, QStringLiteral("S2023004"));
        QCOMPARE(w->lbguihuanTishi->text(), QStringLiteral("请先查询项目未还记录。"));
        QCOMPARE(text(f->server.queryText("select count(*) from jieyue where 项目速查字段='2024000012' and 状态='1'")),
                 QStringLiteral("2"));
        QCOMPARE(focusName(), QStringLiteral("txtItemSCZDgh"));
    }
};

QTEST_MAIN(DeskResetTest)
#include "tst_deskreset.moc"
