// Two readers of one name: each is judged by their own records, online and offline, and the desk
// shows them apart. The demo data hold two students called 王明 in different classes: S2023002 with
// an overdue loan, S2023029 with none.
#include "LendingDesk.h"

#include "desk/Offline.h"
#include "server/ServerConnection.h"
#include "store/LocalStore.h"
#include "support/ServerFixture.h"

#include <QLabel>
#include <QPushButton>

using namespace desk::test;

namespace {

// Times are counted back from now, so a loan meant to be overdue stays so on whatever day the test
// runs. The format is that of the lending record.
QString daysAgo(int days) {
    return QDateTime::currentDateTime().addDays(-days).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// An open loan of a record naming its reader by these values; a null QString writes NULL.
QString openLoan(const QString &item, const QString &code, const QString &login, const QString &name, int daysAgo_) {
    // NULL must go in without quotes, while an empty string becomes ''. The tests need both, as a
    // record can lack a code in either way. The values are placed between the quotes as they are,
    // so they must not contain a single quote.
    const auto value = [](const QString &v) { return v.isNull() ? QStringLiteral("NULL") : "'" + v + "'"; };
    // The item serves as identifier and as code, since %1 appears twice. All five texts are filled
    // in by one arg() call, so a % inside a value is not taken for a place to fill.
    return QStringLiteral(
               "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,"
               "借出时间,归还管理员,归还时间) values ('%1','%1','测试',%2,%3,%4,'','1','admin','%5','','')")
        .arg(item, value(code), value(login), value(name), daysAgo(daysAgo_));
}

// Takes the demo loan of S2023002 out of the count. Left open, it would make three added loans
// four, and being overdue it would decide the verdict before the limit is reached.
const QString CloseS2023002 = QStringLiteral("update jieyue set 状态='0' where 用户速查字段='S2023002'");

// Columns are found by their header text, so the tests do not depend on their order in the reply.
// A header that is not there gives -1.
int columnOf(const QAbstractItemModel *model, const QString &header) {
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == header)
            return c;
    return -1;
}

} // namespace

// The rule under test is who owns a record: a code decides, without one the login, and without
// both the name. The window tests start a desk from lendingDesk() for each row, change records on
// its server directly and read the verdict from the panel, first online and then from a snapshot.
// statementAndLedgerAgree leaves the window out and puts one record to the server statements and
// to the offline rule side by side.
class NamesakesTest : public QObject {
    Q_OBJECT

private slots:
    void judgedByTheirOwnRecords_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("setUp");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("remaining");

        // With a limit of 3, no open loan leaves 3. Matching by name alone would count the other
        // reader's loan and show 超期未还.
        QTest::newRow("no loans, the namesake's overdue loan is not his") << "S2023029" << QStringList{} << "可借"
                                                                          << "0"
                                                                          << "3";
        QTest::newRow("the namesake with the overdue loan") << "S2023002" << QStringList{} << "超期未还"
                                                            << "1"
                                                            << "2";
        // Three loans of yesterday reach the limit without being overdue, so the verdict can only
        // come from the count.
        const QStringList namesakeAtLimit{CloseS2023002, openLoan("NS-1", "S2023002", "s2023002", "王明", 1),
                                          openLoan("NS-2", "S2023002", "s2023002", "王明", 1),
                                          openLoan("NS-3", "S2023002", "s2023002", "王明", 1)};
        QTest::newRow("the namesake's loans do not bring him to the limit") << "S2023029" << namesakeAtLimit << "可借"
                                                                            << "0"
                                                                            << "3";
        // The same records as in the row before, seen from their owner: 3 - 3 leaves 0.
        QTest::newRow("the namesake at the limit with his own") << "S2023002" << namesakeAtLimit << "限借3次"
                                                                << "3"
                                                                << "0";
        // The login is enough to count the loan, so 1 is open and 2 remain; being a day old, it
        // does not block him.
        QTest::newRow("a record without a code is the reader of its login")
            << "S2023029" << QStringList{openLoan("NS-1", "", "s2023029", "王明", 1)} << "可借"
            << "1"
            << "2";
        // NULL has to be treated like an empty code. In SQL a comparison with NULL is never true,
        // so a test for '' alone would lose this record. At 20 days it is overdue.
        QTest::newRow("a record with a null code likewise, overdue")
            << "S2023029" << QStringList{openLoan("NS-1", QString(), "s2023029", "王明", 20)} << "超期未还"
            << "1"
            << "2";
        // Twenty days old and under the same name, but the login names the other reader. Had the
        // name been asked as well, this would read 超期未还.
        QTest::newRow("a record without a code, of the namesake's login")
            << "S2023029" << QStringList{openLoan("NS-1", "", "s2023002", "王明", 20)} << "可借"
            << "0"
            << "3";
        // Nothing but the name is left to go by, so the record counts for him although he shares
        // that name.
        QTest::newRow("a record without code or login falls back to the name")
            << "S2023029" << QStringList{openLoan("NS-1", QString(), "", "王明", 20)} << "超期未还"
            << "1"
            << "2";
    }
    // Online, then offline from a snapshot taken after the set-up: the same verdict and counts.
    void judgedByTheirOwnRecords() {
        QFETCH(QString, code);
        QFETCH(QStringList, setUp);
        QFETCH(QString, verdict);
        QFETCH(QString, open);
        QFETCH(QString, remaining);
        auto f = lendingDesk();
        // The set-up reaches the server before the window opens and before the snapshot is taken,
        // so both rounds judge the same records.
        for (const QString &sql : setUp)
            f->server.execute(sql.toStdString());
        MainWindow *w = f->window();

        // Online has to come first, because the snapshot is fetched from the server and the round
        // after it stays offline.
        for (const bool offline : {false, true}) {
            if (offline) {
                QVERIFY(w->refreshSnapshot());
                w->btOffline->click();
                QVERIFY(w->offline);
                // Requests made up to the switch are forgotten here, so the check at the end of
                // the round covers the offline scan alone.
                f->server.clearReceived();
            }
            scan(w->txtReaderCode, code);
            const QString where = offline ? QStringLiteral("offline") : QStringLiteral("online");
            // One data row runs both rounds, so the message names the round and the verdict that
            // was shown.
            QVERIFY2(w->tbReaderKejie->text() == verdict, qPrintable(where + ": " + w->tbReaderKejie->text()));
            QCOMPARE(w->tbReaderName->text(), QStringLiteral("王明"));
            QCOMPARE(w->tbReaderWHShu->text(), open);
            QCOMPARE(w->tbReaderKJShu->text(), remaining);
            if (offline)
                QVERIFY(f->server.received().empty());
        }
    }

    // The server's answer to the desk's statements and the offline ledger's rule agree, record by
    // record: a code decides, then a login, then the name; a reader's empty code or login never
    // matches the records that lack one.
    void statementAndLedgerAgree_data() {
        QTest::addColumn<QStringList>("record"); // 用户速查字段, 用户名, 姓名; "<null>" for NULL
        QTest::addColumn<QStringList>("reader"); // quick-lookup value, login, name
        QTest::addColumn<bool>("theirs");
        const QStringList reader{"X1", "x1", "甲"};
        QTest::newRow("same code") << QStringList{"X1", "x1", "甲"} << reader << true;
        // Once the codes agree, login and name no longer matter, as after a change of either.
        QTest::newRow("same code, other login and name") << QStringList{"X1", "old", "甲甲"} << reader << true;
        QTest::newRow("a namesake's code") << QStringList{"X2", "x2", "甲"} << reader << false;
        // A different code settles it: the login is not asked, even though it agrees.
        QTest::newRow("a namesake's code, same login") << QStringList{"X2", "x1", "甲"} << reader << false;
        QTest::newRow("no code, same login") << QStringList{"", "x1", "乙"} << reader << true;
        QTest::newRow("null code, same login") << QStringList{"<null>", "x1", "甲"} << reader << true;
        QTest::newRow("no code, a namesake's login") << QStringList{"", "x2", "甲"} << reader << false;
        QTest::newRow("neither, same name") << QStringList{"", "", "甲"} << reader << true;
        QTest::newRow("both null, same name") << QStringList{"<null>", "<null>", "甲"} << reader << true;
        QTest::newRow("neither, another name") << QStringList{"", "", "乙"} << reader << false;
        // Both codes are empty, which must not count as equal. The login decides, and it differs.
        QTest::newRow("a reader without a code: a record without one, other login")
            << QStringList{"", "x2", "乙"} << QStringList{"", "x1", "甲"} << false;
        QTest::newRow("a reader without a code: his login")
            << QStringList{"", "x1", "乙"} << QStringList{"", "x1", "甲"} << true;
        // The reader's login is empty but the record has one, so the record belongs to someone
        // else and the shared name is not asked.
        QTest::newRow("a reader without a code or login: a namesake's record with a login")
            << QStringList{"", "x2", "甲"} << QStringList{"", "", "甲"} << false;
        // Only with code and login missing in the record does the name decide.
        QTest::newRow("a reader without a code or login: a record with neither")
            << QStringList{"", "", "甲"} << QStringList{"", "", "甲"} << true;
    }
    // One record is put to the open-loans statement, both forms of the overdue statement,
    // recordOfReader and the ledger, and each must give the same answer. A change to the rule on
    // one side alone fails here.
    void statementAndLedgerAgree() {
        QFETCH(QStringList, record);
        QFETCH(QStringList, reader);
        QFETCH(bool, theirs);
        ServerFixture server;
        // Turns the marker back into a null QString, which openLoan writes as NULL. The same
        // conversion feeds the offline side, so both see the same kind of missing value.
        const auto value = [](const QString &v) { return v == QStringLiteral("<null>") ? QString() : v; };
        // Twenty days lie well beyond the cutoff of 7 used below, so whether the record counts as
        // overdue depends on its owner alone.
        server.execute(openLoan("NS-1", value(record[0]), value(record[1]), value(record[2]), 20).toStdString());
        const desk::ReaderKey key{reader[0], reader[1], reader[2]};
        desk::ServerConnection connection;
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        QCOMPARE(desk::openLoanCount(connection.select2(base, desk::openLoansQuery(key))), theirs ? 1 : 0);
        const QString cutoff = desk::overdueCutoff(QDate::currentDate(), 7);
        // The two forms select different columns, but their conditions must pick the same records.
        for (const bool student : {true, false})
            QCOMPARE(desk::countAboveZero(connection.selectisexit2(base, desk::overdueQuery(student, key, cutoff))),
                     theirs);
        QCOMPARE(desk::recordOfReader({value(record[0]), value(record[1]), value(record[2])}, key), theirs);
        // Built from the same three values and the same age as the row on the server, so the
        // ledger has nothing else to judge by.
        desk::SnapshotLoan loan{QStringLiteral("NS-1"), value(record[0]), value(record[1]), value(record[2]),
                                daysAgo(20)};
        desk::Snapshot snapshot;
        snapshot.loans = {loan};
        const desk::OfflineLedger ledger(snapshot, {});
        QCOMPARE(ledger.openCount(key), theirs ? 1 : 0);
        QCOMPARE(ledger.overdue(key, cutoff), theirs);
    }

    // An offline lend to S2023029 while his namesake reaches the limit elsewhere is no conflict; one
    // to S2023002 is.
    void theLimitAtUploadCountsThePersonOnly_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("state");
        QTest::newRow("the namesake's loans: written") << "S2023029" << desk::JournalWritten;
        QTest::newRow("his own loans: a conflict") << "S2023002" << desk::JournalConflict;
    }
    void theLimitAtUploadCountsThePersonOnly() {
        QFETCH(QString, code);
        QFETCH(QString, state);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // Closed before the snapshot, so that S2023002 too is shown as 可借 offline and both rows
        // can go through the same lend.
        f->server.execute(CloseS2023002.toStdString());
        QVERIFY(w->refreshSnapshot());
        const QString item = f->freeItems(1).front();
        w->btOffline->click();
        QVERIFY(w->offline);
        scan(w->txtReaderCode, code);
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        // Scanning the item with a lendable reader on the panel makes the lend, which stays in the
        // journal until the desk goes online.
        scan(w->txtSelItem, item);
        // Meanwhile another desk lends S2023002 three things.
        for (const char *other : {"NS-1", "NS-2", "NS-3"})
            f->server.execute(openLoan(QString::fromLatin1(other), "S2023002", "s2023002", "王明", 0).toStdString());
        // The answer must be ready before the click, since going online is what brings up the
        // question.
        f->fakes.dialogs->answers = {true};
        w->btOffline->click();
        QVERIFY(!w->offline);
        // The journal is read from the file through a store of its own, so the state checked is
        // the one saved, not one held by the window.
        const std::vector<desk::JournalEntry> entries = desk::LocalStore(f->run.storePath()).journalOffline();
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(entries.back().state, state);
        // The three loans are from today, so none is overdue. Three open out of 3 allowed is the
        // only obstacle, and the note has to say so.
        if (state == desk::JournalConflict)
            QVERIFY2(entries.back().note.startsWith(QStringLiteral("超出限借")), qPrintable(entries.back().note));
        // The server must agree with the journal: a conflict leaves no row for this item and
        // reader, a written entry exactly one.
        QCOMPARE(std::stoi(f->server.queryText("select count(*) from jieyue where 项目速查字段=? and 用户速查字段=?",
                                               Json::array({item.toStdString(), code.toStdString()}))),
                 state == desk::JournalWritten ? 1 : 0);
    }

    // A name search that finds both never picks one: the list shows each one's class and code whole.
    void theNameSearchListsBothWithClassAndCode() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        w->rbAnUserName->click();
        for (const bool offline : {false, true}) {
            if (offline) {
                w->btOffline->click();
                QVERIFY(w->offline);
                // The name search is chosen again after the switch, so the scan is taken as a name
                // in this round as well.
                w->rbAnUserName->click();
            }
            scan(w->txtReaderCode, QStringLiteral("王明"));
            // With two matches the panel must stay empty. A name or count shown here would belong
            // to a reader nobody has chosen.
            QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("请选择读者"));
            QCOMPARE(w->tbReaderName->text(), QString());
            QCOMPARE(w->tbReaderWHShu->text(), QString());
            QVERIFY(f->fakes.sound->events.isEmpty());
            const QAbstractItemModel *model = w->dataGridReader->model();
            QVERIFY(model);
            QCOMPARE(model->rowCount(), 2);
            // The list keeps every column of the reply; beside it, the prompt names each reader with
            // code and class, whole on the screen, since the narrow list cannot show them all.
            QStringList listed;
            for (int r = 0; r < 2; ++r)
                listed << model->index(r, columnOf(model, QStringLiteral("编号"))).data().toString() + ' ' +
                              model->index(r, columnOf(model, QStringLiteral("部门"))).data().toString();
            // The order of the two rows is not part of the rule, so they are sorted before the
            // comparison.
            listed.sort();
            QCOMPARE(listed, (QStringList{"S2023002 高一(2)班", "S2023029 高二(2)班"}));
            const QLabel *prompt = w->lbJiechuTishi;
            QCOMPARE(prompt->text(), QStringLiteral("王明 S2023002 高一(2)班；王明 S2023029 高二(2)班"));
            // Gives the event loop a moment to lay out the window; the widths measured below mean
            // nothing before that.
            QTest::qWait(20);
            QVERIFY(prompt->isVisible());
            // The prompt counts as whole if it may wrap or if its text, measured in its own font,
            // fits the label's width. The message gives both widths in pixels.
            QVERIFY2(prompt->wordWrap() ||
                         prompt->contentsRect().width() >= prompt->fontMetrics().horizontalAdvance(prompt->text()),
                     qPrintable(QStringLiteral("the prompt is cut: %1 of %2 px")
                                    .arg(prompt->contentsRect().width())
                                    .arg(prompt->fontMetrics().horizontalAdvance(prompt->text()))));
            // Keeps the check above from being met by shrinking the font.
            QVERIFY(prompt->fontInfo().pixelSize() >= 12);
            // Choosing one clears the prompt; the panel shows the chosen reader's code and class.
            const int code = columnOf(model, QStringLiteral("编号"));
            // There are exactly two rows, as checked above, so if the first is not S2023029 the
            // second is.
            const int row = model->index(0, code).data().toString() == QStringLiteral("S2023029") ? 0 : 1;
            // The button that chooses a reader is a widget set on the first cell of the row, so it
            // is fetched from the view and not from the model.
            qobject_cast<QPushButton *>(w->dataGridReader->indexWidget(model->index(row, 0)))->click();
            QCOMPARE(w->tbUserSCZDval->text(), QStringLiteral("S2023029"));
            QCOMPARE(w->tbReaderDepart->text(), QStringLiteral("高二(2)班"));
            QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
            QCOMPARE(prompt->text(), QString());
            // Choosing a reader may add sounds, and the next round expects none after its search.
            f->fakes.sound->events.clear();
        }
    }
};

// The tests open real widgets, so they need the full application object, unlike the tests of the
// pure functions.
QTEST_MAIN(NamesakesTest)
#include "tst_namesakes.moc"
