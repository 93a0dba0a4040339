// Continuous lending: one reader scan, then as many items as the reader may borrow. Each lend is
// reported as usual, then the same reader is judged again (the new loan counted) without the name
// being spoken again; the reader field ends the turn.
#include "lending/LendingDesk.h"

#include <QLineEdit>
#include <QPushButton>

using namespace desk::test;

namespace {

const QString Jiechu = QStringLiteral("mp3:lib/jiechu.mp3");
const QString Kejie = QStringLiteral("mp3:lib/kejie.mp3");
const QString Bunengjie = QStringLiteral("mp3:lib/bunengjie.mp3");

// The first reader of a category (valid, not an operator) who holds no open loan and shares their
// name with nobody, since open loans are counted by name.
QString readerWithoutLoans(const DeskFixture &f, const char *category) {
    return text(f.server.queryText(
        "select 编号 from users u where 类别=? and 有效='1' and 权限=1"
        " and not exists (select 1 from jieyue where 状态='1' and 姓名=u.姓名)"
        " and (select count(*) from users v where v.姓名=u.姓名)=1 order by id limit 1",
        Json::array({category})));
}

int openLoansOf(const DeskFixture &f, const QString &code) {
    return std::stoi(f.server.queryText("select count(*) from jieyue where 状态='1' and 用户速查字段=?",
                                        Json::array({code.toStdString()})));
}

// Reader lookups the server received, split into typed ones (by the quick-lookup code) and the
// re-judgements by id.
struct ReaderLookups {
    int typed = 0;
    int byId = 0;
};
ReaderLookups readerLookups(const DeskFixture &f) {
    ReaderLookups seen;
    for (const auto &request : f.server.received()) {
        if (request.path != "/select2" || request.statement.rfind("SELECT id,姓名,编号,部门", 0) != 0)
            continue;
        if (request.statement.find(" where id=?") != std::string::npos)
            ++seen.byId;
        else
            ++seen.typed;
    }
    return seen;
}

std::unique_ptr<DeskFixture> continuousDesk() {
    auto f = lendingDesk();
    (*f)->cbLianxuJiechu->setChecked(true);
    (*f)->txtReaderCode->setFocus(Qt::OtherFocusReason);
    return f;
}

enum Ending { Unchecked, Logout, NewConnection };

} // namespace

class ContinuousLendingTest : public QObject {
    Q_OBJECT

private slots:
    void optionAtStart() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        QCOMPARE(w->cbLianxuJiechu->text(), QStringLiteral("连续借出"));
        QVERIFY(!w->cbLianxuJiechu->isChecked());
        QVERIFY(!w->cbLianxuJiechu->toolTip().isEmpty());
        QCOMPARE(w->cbLianxuJiechu->parentWidget(), w->cbNoDbJiechu->parentWidget());
        // Not stored: a restart of the desk starts without it.
        w->cbLianxuJiechu->setChecked(true);
        f->reopen();
        QVERIFY(!(*f)->cbLianxuJiechu->isChecked());
    }

    // A teacher takes three items with one reader scan: three records, three log lines, the name
    // spoken and the verdict cue once, and the item field ready after every lend.
    void teacherTakesThree() {
        auto f = continuousDesk();
        MainWindow *w = f->window();
        const QString teacher = readerWithoutLoans(*f, "教师");
        const QStringList items = f->freeItems(3);
        QCOMPARE(items.size(), 3);
        const int before = recordCount(*f);
        f->server.clearReceived();
        f->fakes.sound->events.clear();

        scan(w->txtReaderCode, teacher);
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        const QString name = w->tbReaderName->text();
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
            scan(w->txtSelItem, items[i]);
            QCOMPARE(recordCount(*f), before + i + 1);
            QCOMPARE(newestRecord(*f)[1], items[i]);
            QCOMPARE(newestRecord(*f)[3], teacher);
            QCOMPARE(w->lbJiechuTishi->text(), QStringLiteral("项目首条已借出。"));
            // The reader is still there, judged again with the new loan counted.
            QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
            QCOMPARE(w->tbReaderName->text(), name);
            QCOMPARE(w->tbReaderWHShu->text(), QString::number(i + 1));
            QCOMPARE(w->txtSelItem->text(), QString());
            QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
            // The newest record stays in the grid.
            QCOMPARE(w->dataGridSelItem_2->model()->index(0, 2).data().toString(), items[i]);
        }
        QCOMPARE(openLoansOf(*f, teacher), 3);
        QCOMPARE(w->txtJiechuJilu->toPlainText().count(QStringLiteral("借出记录：")), 3);
        QCOMPARE(f->fakes.sound->events,
                 (QStringList{QStringLiteral("say:") + name, Kejie, Jiechu, Jiechu, Jiechu}));
        const ReaderLookups lookups = readerLookups(*f);
        QCOMPARE(lookups.typed, 1);
        QCOMPARE(lookups.byId, 3);

        // Esc in the item field hands the reader field back; the next reader starts as usual.
        QTest::keyClick(w->txtSelItem, Qt::Key_Escape);
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QCOMPARE(w->txtReaderCode->text(), QString());
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        QCOMPARE(w->tbReaderName->text(), QStringLiteral("陈晨"));
        QCOMPARE(f->fakes.sound->events.mid(5), (QStringList{QStringLiteral("say:陈晨"), Kejie}));
    }

    // A student at a limit of two: the second lend leaves the reader at the limit, whose cue plays
    // and whose turn ends in the reader field; a third item scan lends nothing.
    void studentReachesTheLimit() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        f->server.execute("update settings set value=2 where name='cishu'");
        QVERIFY(f->connectAndLogin(QStringLiteral("admin")));
        w->tabs->setCurrentIndex(5);
        w->cbLianxuJiechu->setChecked(true);
        const QString student = readerWithoutLoans(*f, "学生");
        const QStringList items = f->freeItems(3);
        const int before = recordCount(*f);

        scan(w->txtReaderCode, student);
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        scan(w->txtSelItem, items[0]);
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        QCOMPARE(w->tbReaderKJShu->text(), QStringLiteral("1"));
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
        f->fakes.sound->events.clear();

        scan(w->txtSelItem, items[1]);
        QCOMPARE(recordCount(*f), before + 2);
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("限借2次"));
        QCOMPARE(w->tbReaderKJShu->text(), QStringLiteral("0"));
        QCOMPARE(f->fakes.sound->events, (QStringList{Jiechu, Bunengjie}));
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QCOMPARE(w->txtReaderCode->text(), QString());

        scan(w->txtSelItem, items[2]);
        QCOMPARE(recordCount(*f), before + 2);
        QCOMPARE(w->lbJiechuTishi->text(), QStringLiteral("请先查询可借读者。"));
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QCOMPARE(openLoansOf(*f, student), 2);
    }

    // A scanner's burst of reader, item, item, item, typed ahead of the desk, ends in three
    // correct records for that reader.
    void scannerBurst() {
        auto f = continuousDesk();
        MainWindow *w = f->window();
        const QString teacher = readerWithoutLoans(*f, "教师");
        const QStringList items = f->freeItems(3);
        const std::int64_t lastId = std::stoll(f->server.queryText("select max(id) from jieyue"));
        postKeys(w->windowHandle(), teacher + "\r" + items.join("\r") + "\r");
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        QCOMPARE(f->server.queryText("select count(*) from jieyue where id > ?", Json::array({lastId})),
                 std::string("3"));
        for (const QString &item : items)
            QCOMPARE(f->server.queryText("select count(*) from jieyue where id > ? and 用户速查字段=? and "
                                         "项目速查字段=? and 状态='1'",
                                         Json::array({lastId, teacher.toStdString(), item.toStdString()})),
                     std::string("1"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
    }

    void backToOneItemPerReader_data() {
        QTest::addColumn<int>("ending");
        QTest::newRow("option unchecked") << int(Unchecked);
        QTest::newRow("logout and login") << int(Logout);
        QTest::newRow("a new connection") << int(NewConnection);
    }
    // Unchecking the option, a logout or a new connection brings back a reset after every lend;
    // Esc in the item field does nothing then.
    void backToOneItemPerReader() {
        QFETCH(int, ending);
        auto f = continuousDesk();
        MainWindow *w = f->window();
        switch (ending) {
        case Unchecked:
            w->cbLianxuJiechu->setChecked(false);
            break;
        case Logout:
            w->btUserExit->click();
            QVERIFY(f->login(QStringLiteral("admin")));
            break;
        case NewConnection:
            QVERIFY(f->connect());
            break;
        }
        QVERIFY(!w->cbLianxuJiechu->isChecked());
        w->tabs->setCurrentIndex(5);
        const QStringList items = f->freeItems(1);
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        QTest::keyClick(w->txtSelItem, Qt::Key_Escape);
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
        scan(w->txtSelItem, items[0]);
        QCOMPARE(newestRecord(*f)[1], items[0]);
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("查询读者"));
        QVERIFY(w->tbReaderName->text().isEmpty());
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
    }
};

QTEST_MAIN(ContinuousLendingTest)
#include "tst_continuous.moc"
