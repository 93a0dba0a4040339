// Reader lookup and lending against a server that fails one request at a time: the desk never
// crashes, ends the step as the desk rules say, takes the next scan, and the server holds exactly
// the records that were written.
#include "faults/FaultDesk.h"

using namespace desk::test;

namespace {

const QString Reader = QStringLiteral("S2023004"); // 陈晨, a student who may borrow
const QString Item = QStringLiteral("2024000002");

enum Outcome {
    ReaderNotJudged,  // the lookup ended early: no verdict, so no lend is possible
    NoReader,         // the reply read as "nothing found"
    MayBorrowNoPhoto, // only the photo failed: the lookup went on
    NotLent,          // the lend ended before anything was written; the reader stays judged
    LentAsked,        // the server wrote the record, its reply went missing, and asked, it showed the record
    LentNoNewest,     // written and reported; reading the newest record failed
    LentEmptyNewest,  // written and reported; the newest record read as nothing
};

const QByteArray ReaderHeader = R"(["id","姓名","编号","部门","用户名","性别","类别","查阅次数","有效","图片","序号"])";

bool heard(const DeskFixture &f, const QString &event) {
    return f.fakes.sound->events.contains(event);
}

} // namespace

class LendFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void a_failing_request_ends_the_step_and_the_next_scan_lends_once_data() {
        faultColumns();
        transportRows("reader", "/select2", "FROM users", ReaderNotJudged);
        otherRow("photo: refused", "/static/", "", Fault::Refuse, ReaderNotJudged); // the server is down from then on
        otherRow("photo: closed mid-reply", "/static/", "", Fault::CloseMidReply, MayBorrowNoPhoto);
        otherRow("photo: 500", "/static/", "", Fault::Status500, MayBorrowNoPhoto);
        // A photo that went silent ends the lookup: the next request would wait the whole limit again.
        otherRow("photo: never answers", "/static/", "", Fault::Hang, ReaderNotJudged);
        transportRows("open loans", "/select2", "select id from jieyue", ReaderNotJudged);
        transportRows("overdue test", "/selectisexit2", "借出时间", ReaderNotJudged);
        transportRows("items", "/select2", "FROM item", NotLent);
        transportRows("insert", "/insert2", "insert into jieyue", NotLent, LentAsked);
        otherRow("insert: reply lost after writing", "/insert2", "", Fault::LoseReply, LentAsked);
        transportRows("newest record", "/select2", "order by id desc limit 1", LentNoNewest);

        shapeRow("reader: table as object", "/select2", "FROM users", R"({"id":5})", NoReader);
        shapeRow("reader: row shorter than header", "/select2", "FROM users", "[" + ReaderHeader + R"(,["5"]])",
                 ReaderNotJudged);
        shapeRow("reader: header without the code column", "/select2", "FROM users", R"([["id"],[5]])",
                 ReaderNotJudged);
        shapeRow("open loans: table as object", "/select2", "select id from jieyue", R"({"id":[]})", ReaderNotJudged);
        shapeRow("overdue test: count as text", "/selectisexit2", "", R"({"i":"0"})", ReaderNotJudged);
        shapeRow("overdue test: no count", "/selectisexit2", "", R"({})", ReaderNotJudged);
        shapeRow("overdue test: table instead of count", "/selectisexit2", "", R"([["i"],[0]])", ReaderNotJudged);
        shapeRow("items: table as object", "/select2", "FROM item", R"({"error":"busy"})", NotLent);
        shapeRow("items: row shorter than header", "/select2", "FROM item", R"([["id","条码","资产编号"],[2]])",
                 NotLent);
        shapeRow("items: row not an array", "/select2", "FROM item", R"([["id","条码","资产编号"],"2"])", NotLent);
        shapeRow("insert: count as text", "/insert2", "", R"({"i":"1"})", NotLent);
        shapeRow("insert: no count", "/insert2", "", R"({"ok":true})", NotLent);
        shapeRow("insert: table instead of count", "/insert2", "", R"([["i"],[1]])", NotLent);
        shapeRow("newest record: table as object", "/select2", "limit 1", R"({"id":1})", LentEmptyNewest);
        shapeRow("newest record: row shorter than header", "/select2", "limit 1", R"([["id","项目标识"],[]])",
                 LentEmptyNewest);
    }
    void a_failing_request_ends_the_step_and_the_next_scan_lends_once() {
        QFETCH(int, expected);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        const int before = d.records();
        armRow(d.proxy);

        scan(d->txtReaderCode, Reader);
        const bool lendStep = expected >= NotLent;
        if (lendStep) {
            QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
            scan(d->txtSelItem, Item);
        }
        QCOMPARE(d.proxy.fired(), 1);
        // A record reaches the server at most once, whatever happened to its reply: the desk never
        // sends a lend again by itself.
        const int written = expected >= LentAsked ? 1 : 0;
        // libcurl would send a request again on a new connection when a reused one closes before
        // any reply byte, writing the lend twice; writes therefore go out on a connection of their own.
        QVERIFY(d.proxy.requests("/insert2") <= 1);
        QCOMPARE(d.records(), before + written);
        QVERIFY(criticalBoxes(d.f) == 0);

        switch (expected) {
        case ReaderNotJudged:
        case NoReader:
            QCOMPARE(d->tbReaderKejie->text(),
                     expected == NoReader ? QStringLiteral("无读者") : QStringLiteral("查询读者"));
            QVERIFY(!heard(d.f, "mp3:lib/kejie.mp3"));
            break;
        case MayBorrowNoPhoto:
            QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
            QVERIFY(d->lbSelReaderImg->pixmap(Qt::ReturnByValue).isNull());
            QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
            break;
        case LentAsked:
        case LentNoNewest:
        case LentEmptyNewest:
            QVERIFY(heard(d.f, "mp3:lib/jiechu.mp3"));
            QCOMPARE(d->lbJiechuTishi->text(), QStringLiteral("项目首条已借出。"));
            QCOMPARE(d->txtJiechuJilu->toPlainText().count(QStringLiteral("借出记录：")), 1);
            QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("查询读者"));
            QVERIFY(d->dataGridSelItem_2->model() == nullptr || d->dataGridSelItem_2->model()->rowCount() <= 1);
            // A failed read leaves the focus in the item field, as the lend rules say.
            QCOMPARE(focusName(),
                     expected == LentNoNewest ? QStringLiteral("txtSelItem") : QStringLiteral("txtReaderCode"));
            break;
        default:
            // Nothing reported: no cue, no log line, the reader still judged, so the operator can scan
            // again; the code stays selected, so Enter tries it again and a new scan replaces it.
            QVERIFY(!heard(d.f, "mp3:lib/jiechu.mp3"));
            QVERIFY(d->txtJiechuJilu->toPlainText().isEmpty());
            QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
            QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
            QCOMPARE(d->txtSelItem->selectedText(), Item);
            break;
        }
        if (expected == ReaderNotJudged) { // a lookup that ended early keeps the code, selected
            QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
            QCOMPARE(d->txtReaderCode->selectedText(), Reader);
        }
        if (expected == LentAsked) { // a rescan of the item after the lost reply writes nothing more
            scan(d->txtSelItem, Item);
            QCOMPARE(d->lbJiechuTishi->text(), QStringLiteral("请先查询可借读者。"));
            QCOMPARE(d.records(), before + 1);
        }

        // The server is well again: the next scans lend exactly one more record (of another item
        // when the first is out now: an item out is never lent again). A write that went silent
        // may still arrive until the silence limit has passed, and so may one that failed in any
        // other way after it was sent, so the desk waits that long.
        d.proxy.lift();
        QFETCH(QString, path);
        if (path == QStringLiteral("/insert2"))
            d.f.fakes.clock = d.f.fakes.clock.addSecs(120);
        d.f.fakes.sound->events.clear();
        if (d->tbReaderKejie->text() != QStringLiteral("可借"))
            scan(d->txtReaderCode, Reader);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        const std::string next = written ? d.f.server.queryText(
                                               "select 条码 from item i where 有效='1' and length(条码)>=9 and 条码<>? "
                                               "and not exists (select 1 from jieyue where 状态='1' and 项目速查字段=i.条码) "
                                               "group by 条码 having count(*)=1 order by min(id) limit 1",
                                               Json::array({Item.toStdString()}))
                                         : Item.toStdString();
        scan(d->txtSelItem, QString::fromStdString(next));
        QCOMPARE(d->lbJiechuTishi->text(), QStringLiteral("项目首条已借出。"));
        QCOMPARE(d.records(), before + written + 1);
        QCOMPARE(d.f.server.queryText("select 项目速查字段 || '/' || 姓名 from jieyue order by id desc limit 1"),
                 next + "/陈晨");
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
    }

    // A lend whose reply does not say whether it was written ends as the server's table says:
    // reported exactly once when the record is there, silent (and ready for Enter) when it is not.
    void a_lend_without_a_clear_reply_ends_as_the_server_holds_it_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("nonLibrary");
        QTest::newRow("reply lost after the write") << int(Fault::LoseReply) << true << false;
        QTest::newRow("connection cut mid-reply") << int(Fault::CloseMidReply) << true << false;
        QTest::newRow("silent past the limit after the write") << int(Fault::PassThenHang) << true << false;
        QTest::newRow("silent past the limit, nothing passed on") << int(Fault::Hang) << false << false;
        QTest::newRow("error status, nothing passed on") << int(Fault::Status500) << false << false;
        QTest::newRow("non-library lend, reply lost after the write") << int(Fault::LoseReply) << true << true;
        QTest::newRow("non-library lend, error status") << int(Fault::Status500) << false << true;
    }
    void a_lend_without_a_clear_reply_ends_as_the_server_holds_it() {
        QFETCH(int, fault);
        QFETCH(bool, written);
        QFETCH(bool, nonLibrary);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        d.f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 0, 0));
        const QString code = nonLibrary ? QStringLiteral("NK20240901") : Item;
        if (nonLibrary) {
            d->cbNoDbJiechu->setChecked(true);
            d->txtNoDbJiechu->setText(QStringLiteral("自带笔记本"));
        }
        const int before = d.records();
        scan(d->txtReaderCode, Reader);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        d.proxy.arm("/insert2", Fault(fault));
        scan(d->txtSelItem, code);
        QCOMPARE(d.proxy.fired(), 1);
        QCOMPARE(d.proxy.requests("/insert2"), 1);
        QCOMPARE(d.records(), before + (written ? 1 : 0));
        const QString message = nonLibrary ? QStringLiteral("非库项目已借出。") : QStringLiteral("项目首条已借出。");
        const QString logLine = QStringLiteral("借出记录：[2024-09-02 10:00:00]") + code;

        if (written) {
            // Exactly as a lend with its reply: cue, message, log line, reset, newest record, focus.
            QCOMPARE(d.f.fakes.sound->events.filter(QStringLiteral("jiechu")).size(), 1);
            QCOMPARE(d->lbJiechuTishi->text(), message);
            QCOMPARE(d->txtJiechuJilu->toPlainText().count(QStringLiteral("借出记录：")), 1);
            QVERIFY(d->txtJiechuJilu->toPlainText().startsWith(logLine));
            QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("查询读者"));
            QCOMPARE(d->dataGridSelItem_2->model()->rowCount(), 1);
            QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
            // The operator, having heard the cue, scans the item again: no second record.
            scan(d->txtSelItem, code);
            QCOMPARE(d->lbJiechuTishi->text(), QStringLiteral("请先查询可借读者。"));
            QCOMPARE(d.records(), before + 1);
            QCOMPARE(d.proxy.requests("/insert2"), 1);
            return;
        }

        // The Part's silent end: the reader stays judged, the code stays selected with the focus.
        QVERIFY(!heard(d.f, "mp3:lib/jiechu.mp3"));
        QVERIFY(d->txtJiechuJilu->toPlainText().isEmpty());
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
        QCOMPARE(d->txtSelItem->selectedText(), code);
        QVERIFY(criticalBoxes(d.f) == 0);
        if (fault == int(Fault::Hang)) {
            // A write that went silent may still arrive: until the silence limit has passed since,
            // Enter sends nothing and the desk says that a write waits.
            QTest::keyClick(d->txtSelItem, Qt::Key_Return);
            QCOMPARE(d.proxy.requests("/insert2"), 1);
            QVERIFY(d->lbJiechuTishi->text().contains(QStringLiteral("待服务器确认")));
        }
        // Any failure after the write was sent leaves it able to arrive until the silence limit.
        d.f.fakes.clock = d.f.fakes.clock.addSecs(120);
        // Enter tries the same code again and lends it once.
        QTest::keyClick(d->txtSelItem, Qt::Key_Return);
        QCOMPARE(d.records(), before + 1);
        QCOMPARE(d->lbJiechuTishi->text(), message);
        QCOMPARE(d->txtJiechuJilu->toPlainText().count(QStringLiteral("借出记录：")), 1);
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
    }

    // When the server cannot even be asked, the lend ends silently and stays unsettled: the desk
    // sends nothing more for it until the server tells whether the first write took effect.
    void a_lend_the_server_cannot_be_asked_about_is_settled_before_the_next_try_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("written");
        QTest::newRow("reply lost after the write") << int(Fault::LoseReply) << true;
        QTest::newRow("error status, nothing passed on") << int(Fault::Status500) << false;
    }
    void a_lend_the_server_cannot_be_asked_about_is_settled_before_the_next_try() {
        QFETCH(int, fault);
        QFETCH(bool, written);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        const int before = d.records();
        d.f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 0, 0));
        scan(d->txtReaderCode, Reader);
        const char *check = "select id from jieyue where 项目速查字段=?";
        d.proxy.arm("/insert2", Fault(fault));
        d.proxy.arm("/select2", Fault::Status500, 1, check);
        scan(d->txtSelItem, Item);
        QCOMPARE(d.proxy.fired(), 2);
        QCOMPARE(d.records(), before + (written ? 1 : 0));
        QVERIFY(!heard(d.f, "mp3:lib/jiechu.mp3"));
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        QCOMPARE(d->txtSelItem->selectedText(), Item);

        // Enter while the server still cannot answer the question: nothing is sent.
        d.f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 0, 20));
        d.proxy.arm("/select2", Fault::CloseMidReply, 1, check);
        QTest::keyClick(d->txtSelItem, Qt::Key_Return);
        QCOMPARE(d.proxy.fired(), 3);
        QCOMPARE(d.proxy.requests("/insert2"), 1);
        QVERIFY(!heard(d.f, "mp3:lib/jiechu.mp3"));
        QCOMPARE(d->txtSelItem->selectedText(), Item);

        // The server answers again: the first write is found (and reported with its own time), or
        // it is found missing and the lend is written now.
        d.f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 0, 40));
        QTest::keyClick(d->txtSelItem, Qt::Key_Return);
        QCOMPARE(d.records(), before + 1);
        QCOMPARE(d.proxy.requests("/insert2"), written ? 1 : 2);
        QCOMPARE(d.f.fakes.sound->events.filter(QStringLiteral("jiechu")).size(), 1);
        const QString time = written ? QStringLiteral("10:00:00") : QStringLiteral("10:00:40");
        QCOMPARE(d->txtJiechuJilu->toPlainText(),
                 QStringLiteral("借出记录：[2024-09-02 %1]2024000002,").arg(time) +
                     QString::fromStdString(
                         d.f.server.queryText("select 项目摘要 || ',' || 姓名 from jieyue order by id desc limit 1")));
        QCOMPARE(d.f.server.queryText("select 借出时间 from jieyue order by id desc limit 1"),
                 "2024-09-02 " + time.toStdString());
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("查询读者"));
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
    }

    // A reader at the student limit must never be let through by a reply that is no table.
    void a_garbled_open_loan_count_never_lets_a_reader_at_the_limit_borrow() {
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        d.proxy.arm("/select2", Fault::Body, 1, "select id from jieyue", R"({"i":0})");
        scan(d->txtReaderCode, QStringLiteral("S2023001")); // 李娜: 3 open loans, the limit
        QVERIFY(d->tbReaderKejie->text() != QStringLiteral("可借"));
        d.proxy.lift();
        scan(d->txtReaderCode, QStringLiteral("S2023001"));
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("限借3次"));
    }

    // With non-library lending on, a garbled item reply must not turn into a non-library loan.
    void a_garbled_item_reply_is_no_reason_for_a_non_library_lend() {
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(5);
        d->cbNoDbJiechu->setChecked(true);
        const int before = d.records();
        scan(d->txtReaderCode, Reader);
        QCOMPARE(d->tbReaderKejie->text(), QStringLiteral("可借"));
        d.proxy.arm("/select2", Fault::Body, 1, "FROM item", R"({"error":"database is locked"})");
        scan(d->txtSelItem, Item);
        QCOMPARE(d.records(), before);
        QVERIFY(d->txtJiechuJilu->toPlainText().isEmpty());
        d.proxy.lift();
        scan(d->txtSelItem, Item);
        QCOMPARE(d.records(), before + 1);
        QCOMPARE(d.f.server.queryText("select 项目标识 from jieyue order by id desc limit 1"),
                 std::string("ZC-000002"));
    }
};

QTEST_MAIN(LendFaultsTest)
#include "tst_lendfaults.moc"
