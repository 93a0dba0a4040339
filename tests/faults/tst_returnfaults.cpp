// Returns, the record query and the template reload against a server that fails one request at
// a time.
#include "faults/FaultDesk.h"

#include "store/LocalStore.h"

using namespace desk::test;

namespace {

const QString ItemA = QStringLiteral("FT00000001");
const QString ItemB = QStringLiteral("FT00000002");

enum Outcome {
    FindFailed,    // the search ended: nothing shown, nothing closed
    NoneFound,     // the reply read as "no open record"
    NotReturned,   // the record was found but not closed; it stays on the grid
    ReturnedAsked, // the server closed it, its reply went missing, and asked, it showed the record closed
    ReturnedShown, // closed and reported; only the closed record could not be shown
    QueryFailed,   // record query: labels and grid as the query's first step left them
    QueryEmpty,    // record query: "没查到记录。"
    QueryOneRow,   // record query: one (short) row shown
    ReloadFailed,  // reload: its error box; the local templates stay
    ReloadEmpty,   // reload: the empty-reply box; the local templates stay
};

// An open record as the desk writes it; returns its id.
QString openRecord(FaultDesk &d, const QString &code) {
    return QString::fromStdString(d.f.server.queryText(
        "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,借出时间,"
        "归还管理员,归还时间) values ('FT-ZC',?,'故障测试','S2023004','s2023004','陈晨','高二(2)班','1','admin',"
        "'2024-09-01 09:00:00','','') returning id",
        {code.toStdString()}));
}

std::string returnTime(FaultDesk &d, const QString &id) {
    return d.f.server.queryText("select 状态 || ' ' || 归还时间 from jieyue where id=?", {id.toStdString()});
}

bool heard(const DeskFixture &f, const QString &event) {
    return f.fakes.sound->events.contains(event);
}

} // namespace

class ReturnFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void a_return_fault_closes_nothing_twice_and_the_next_scan_returns_data() {
        faultColumns();
        transportRows("find", "/select2", "状态='1'", FindFailed);
        transportRows("update", "/update2", "", NotReturned, ReturnedAsked);
        otherRow("update: reply lost after writing", "/update2", "", Fault::LoseReply, ReturnedAsked);
        transportRows("read back", "/select2", "where id= ?", ReturnedShown);
        shapeRow("find: table as object", "/select2", "状态='1'", R"({"id":1})", NoneFound);
        shapeRow("find: row shorter than header", "/select2", "状态='1'", R"([["id","项目标识"],[]])", NotReturned);
        shapeRow("update: count as text", "/update2", "", R"({"i":"1"})", NotReturned);
        shapeRow("update: no count", "/update2", "", R"({})", NotReturned);
        shapeRow("update: table instead of count", "/update2", "", R"([["i"],[1]])", NotReturned);
        shapeRow("read back: table as object", "/select2", "where id= ?", R"({"id":1})", ReturnedShown);
        shapeRow("read back: row shorter than header", "/select2", "where id= ?", R"([["id","状态"],["1"]])",
                 ReturnedShown);
    }
    void a_return_fault_closes_nothing_twice_and_the_next_scan_returns() {
        QFETCH(int, expected);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(6);
        const QString idA = openRecord(d, ItemA);
        const QString idB = openRecord(d, ItemB);
        const int records = d.records();
        d.f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 0, 0));
        armRow(d.proxy);

        scan(d->txtItemSCZDgh, ItemA);
        QCOMPARE(d.proxy.fired(), 1);
        const bool closed = expected == ReturnedAsked || expected == ReturnedShown;
        QCOMPARE(returnTime(d, idA), std::string(closed ? "0 2024-09-02 10:00:00" : "1 "));
        QCOMPARE(heard(d.f, "mp3:lib/guihuan.mp3"), closed);
        switch (expected) {
        case FindFailed:
            QVERIFY(d->lbguihuanTishi->text().isEmpty());
            QCOMPARE(d->lbItemNumgh->text(), QStringLiteral("0"));
            QVERIFY(d->dataGridSelItemgh->model() == nullptr);
            QVERIFY(d->GHselStr.isEmpty());
            break;
        case NoneFound:
            QCOMPARE(d->lbguihuanTishi->text(), QStringLiteral("没查到[项目速查字段][") + ItemA + "]未还记录。");
            break;
        case NotReturned:
            // Nothing reported; the record stays on the grid with its button, the code selected in
            // its field.
            QCOMPARE(d->lbguihuanTishi->text(), QStringLiteral("此项目查到1条未还记录。"));
            QCOMPARE(d->txtItemSCZDgh->text(), ItemA);
            QCOMPARE(d->txtItemSCZDgh->selectedText(), ItemA);
            QVERIFY(d->txtGuihuanJilu->toPlainText().isEmpty());
            break;
        case ReturnedAsked:
        case ReturnedShown:
            QCOMPARE(d->lbguihuanTishi->text(), QStringLiteral("仅1条未还项目，已归还。"));
            QCOMPARE(d->tbJiluId->text(), idA);
            QCOMPARE(d->txtGuihuanJilu->toPlainText().count(QStringLiteral("归还：")), 1);
            break;
        }
        // An update that lost its reply is never sent again by itself (libcurl resends a request
        // whose reused connection closed before any reply byte; see the lend faults).
        QVERIFY(d.proxy.requests("/update2") <= 1);
        QVERIFY(criticalBoxes(d.f) == 0);

        // The server is well again: the next scans close what is still open, each exactly once.
        d.proxy.lift();
        d.f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 5, 0));
        scan(d->txtItemSCZDgh, ItemA);
        if (closed)
            QCOMPARE(d->lbguihuanTishi->text(), QStringLiteral("没查到[项目速查字段][") + ItemA + "]未还记录。");
        else
            QCOMPARE(d->lbguihuanTishi->text(), QStringLiteral("仅1条未还项目，已归还。"));
        QCOMPARE(returnTime(d, idA), std::string(closed ? "0 2024-09-02 10:00:00" : "0 2024-09-02 10:05:00"));
        scan(d->txtItemSCZDgh, ItemB);
        QCOMPARE(d->lbguihuanTishi->text(), QStringLiteral("仅1条未还项目，已归还。"));
        QCOMPARE(d->tbJiluId->text(), idB);
        QCOMPARE(returnTime(d, idB), std::string("0 2024-09-02 10:05:00"));
        QCOMPARE(focusName(), QStringLiteral("txtItemSCZDgh"));
        QCOMPARE(d.records(), records);
    }

    // A return whose reply does not say whether the record was closed ends as the server's table
    // says: reported once when it is closed by this return, silent (and ready for Enter) when not.
    void a_return_without_a_clear_reply_ends_as_the_server_holds_it_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("narrowed");
        QTest::newRow("reply lost after the write") << int(Fault::LoseReply) << true << false;
        QTest::newRow("connection cut mid-reply") << int(Fault::CloseMidReply) << true << false;
        QTest::newRow("silent past the limit after the write") << int(Fault::PassThenHang) << true << false;
        QTest::newRow("silent past the limit, nothing passed on") << int(Fault::Hang) << false << false;
        QTest::newRow("error status, nothing passed on") << int(Fault::Status500) << false << false;
        QTest::newRow("narrowed by reader, reply lost after the write") << int(Fault::LoseReply) << true << true;
        QTest::newRow("narrowed by reader, error status") << int(Fault::Status500) << false << true;
    }
    void a_return_without_a_clear_reply_ends_as_the_server_holds_it() {
        QFETCH(int, fault);
        QFETCH(bool, written);
        QFETCH(bool, narrowed);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(6);
        const QString id = openRecord(d, ItemA);
        if (narrowed) // a second open record of the item, lent to another reader
            d.f.server.execute("update jieyue set 用户速查字段='S2023005' where id=?",
                               Json::array({std::stoll(openRecord(d, ItemA).toStdString())}));
        const int records = d.records();
        d.f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 0, 0));
        QLineEdit *field = narrowed ? d->txtUserSCZDgh : d->txtItemSCZDgh;
        const QString code = narrowed ? QStringLiteral("S2023004") : ItemA;
        const QString message =
            narrowed ? QStringLiteral("1条未还项目+读者，已归还。") : QStringLiteral("仅1条未还项目，已归还。");
        if (narrowed) {
            scan(d->txtItemSCZDgh, ItemA);
            QCOMPARE(focusName(), QStringLiteral("txtUserSCZDgh"));
        }
        d.proxy.arm("/update2", Fault(fault));
        scan(field, code);
        QCOMPARE(d.proxy.fired(), 1);
        QCOMPARE(d.proxy.requests("/update2"), 1);

        if (written) {
            QCOMPARE(returnTime(d, id), std::string("0 2024-09-02 10:00:00"));
            QCOMPARE(d.f.fakes.sound->events.filter(QStringLiteral("guihuan")).size(), 1);
            QCOMPARE(d->lbguihuanTishi->text(), message);
            QCOMPARE(d->tbJiluId->text(), id);
            QCOMPARE(d->txtGuihuanJilu->toPlainText(),
                     QStringLiteral("归还：[2024-09-02 10:00:00]") + ItemA + QStringLiteral(",故障测试,陈晨"));
            QCOMPARE(d->dataGridSelItemgh->model()->rowCount(), 1); // the closed record
            QCOMPARE(focusName(), QStringLiteral("txtItemSCZDgh"));
            QVERIFY(d->txtItemSCZDgh->text().isEmpty());
        } else {
            // The Part's silent end: the record stays open on the grid, the code selected.
            QCOMPARE(returnTime(d, id), std::string("1 "));
            QVERIFY(!heard(d.f, "mp3:lib/guihuan.mp3"));
            QVERIFY(d->txtGuihuanJilu->toPlainText().isEmpty());
            QCOMPARE(focusName(), field->objectName());
            QCOMPARE(field->selectedText(), code);
            // Enter tries it again and closes it once.
            d.f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 0, 30));
            QTest::keyClick(field, Qt::Key_Return);
            QCOMPARE(returnTime(d, id), std::string("0 2024-09-02 10:00:30"));
            QCOMPARE(d->lbguihuanTishi->text(), message);
            QCOMPARE(d->txtGuihuanJilu->toPlainText().count(QStringLiteral("归还：")), 1);
        }
        QVERIFY(criticalBoxes(d.f) == 0);
        QCOMPARE(d.records(), records);
        QCOMPARE(d.f.server.queryText("select count(*) from jieyue where 状态='1' and 项目速查字段=?",
                                      Json::array({ItemA.toStdString()})),
                 std::string(narrowed ? "1" : "0"));
    }

    void a_record_query_fault_shows_nothing_and_the_next_query_works_data() {
        faultColumns();
        transportRows("record query", "/select2", "select * from jieyue", QueryFailed);
        shapeRow("record query: table as object", "/select2", "select * from jieyue", R"({"id":1})", QueryEmpty);
        shapeRow("record query: row shorter than header", "/select2", "select * from jieyue",
                 R"([["id","项目标识","项目速查字段"],[7]])", QueryOneRow);
        shapeRow("record query: header not an array", "/select2", "select * from jieyue", R"([{"id":1},[7,"x"]])",
                 QueryOneRow);
    }
    void a_record_query_fault_shows_nothing_and_the_next_query_works() {
        QFETCH(int, expected);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(7);
        const QByteArray digest = d.f.server.databaseDigest();
        armRow(d.proxy);
        d->btNoZDSel->click();
        QCOMPARE(d.proxy.fired(), 1);
        QVERIFY(d.f.fakes.dialogs->shown.empty());
        switch (expected) {
        case QueryFailed:
            QVERIFY(d->lbJiluTishi->text().isEmpty());
            QCOMPARE(d->lbNumJilu->text(), QStringLiteral("0"));
            QVERIFY(d->dataGridJilu->model() == nullptr);
            break;
        case QueryEmpty:
            QCOMPARE(d->lbJiluTishi->text(), QStringLiteral("没查到记录。"));
            QVERIFY(d->dataGridJilu->model() == nullptr);
            break;
        case QueryOneRow:
            QCOMPARE(d->lbJiluTishi->text(), QStringLiteral("查到1条记录。"));
            QCOMPARE(d->dataGridJilu->model()->rowCount(), 1);
            break;
        }

        d.proxy.lift();
        d->btNoZDSel->click();
        const int all = d.records();
        QCOMPARE(d->lbJiluTishi->text(), QStringLiteral("查到%1条记录。").arg(all));
        QCOMPARE(d->dataGridJilu->model()->rowCount(), all);
        QCOMPARE(d.f.server.databaseDigest(), digest);
    }

    void a_reload_fault_keeps_the_local_templates_and_the_next_reload_works_data() {
        faultColumns();
        transportRows("reload", "/loadzhiweis", "", ReloadFailed);
        shapeRow("reload: an array, not a map", "/loadzhiweis", "", QByteArray("\x91\x01", 2), ReloadFailed);
        shapeRow("reload: a number where a template belongs", "/loadzhiweis", "", QByteArray("\x81\xa1\x37\x05", 4),
                 ReloadFailed);
        shapeRow("reload: JSON instead of MessagePack", "/loadzhiweis", "", R"({"7":"AAAA"})", ReloadFailed);
        shapeRow("reload: an empty body", "/loadzhiweis", "", QByteArray(), ReloadEmpty);
    }
    void a_reload_fault_keeps_the_local_templates_and_the_next_reload_works() {
        QFETCH(int, expected);
        FaultDesk d;
        QVERIFY(d.f.connect());
        const desk::LocalStore store(d.f.run.storePath());
        store.replaceTemplates({{QStringLiteral("old"), QByteArray(512, '\x07')}});
        armRow(d.proxy);
        d.f.fakes.dialogs->answers.push_back(true);
        d->btReLoadZWYi->click();
        QCOMPARE(d.proxy.fired(), 1);
        const auto &shown = d.f.fakes.dialogs->shown;
        QCOMPARE(int(shown.size()), 2); // the question, then the failure
        if (expected == ReloadFailed) {
            QCOMPARE(shown[1].title, QStringLiteral("重新加载指纹库错误"));
            QVERIFY(shown[1].text.startsWith(QStringLiteral("重新加载指纹库错误:")));
        } else {
            QCOMPARE(shown[1].title, QStringLiteral("请求错误"));
        }
        QCOMPARE(int(store.templates().size()), 1);
        QCOMPARE(store.templates()[0].first, QStringLiteral("old"));

        d.proxy.lift();
        d.f.fakes.dialogs->answers.push_back(true);
        d->btReLoadZWYi->click();
        QCOMPARE(shown.back().kind, QStringLiteral("about"));
        const int loaded = int(store.templates().size());
        QVERIFY(loaded > 1);
        QCOMPARE(shown.back().text, QStringLiteral("已重新加载%1条指纹数据。").arg(loaded));
        QCOMPARE(d->lbLoadZwNum->text(), QString::number(loaded));
    }
};

QTEST_MAIN(ReturnFaultsTest)
#include "tst_returnfaults.moc"
