/*
 * Drives the returns tab of the desk window against a test server and checks each outcome in the
 * widgets, in the jieyue rows, and in the recorded sounds and dialogs. A test builds its own
 * DeskFixture, passes through open() to be logged in as admin on the returns tab, and places
 * records with lend(), whose returned id lets column() read the same row back later. Input arrives
 * through scan() or a button click. One matching open record is closed at once; several leave a
 * pending search in GHselStr, which a reader search then narrows or a row button settles. The
 * fixture's clock is set by hand, so return times can be compared exactly.
 */
#include "support/DeskFixture.h"

#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

#include <string>

using desk::test::DeskFixture;

namespace {

// lend() stores code as 用户速查字段, login as 用户名 and name as 姓名, so a reader can be found by code or
// by name.
struct Reader {
    std::string code, login, name;
};

// Both names contain 小 but only the second contains 小红. The name search below relies on this: 小
// must find two readers, 小红 exactly one and 孙 none.
const Reader ReaderA{"RT-S01", "rt_a", "赵小明"};
const Reader ReaderB{"RT-S02", "rt_b", "钱小红"};

// One lending record written as the desk writes it; returns its id.
QString lend(DeskFixture &f, const std::string &code, const std::string &summary, const Reader &reader,
             const std::string &state = "1", const std::string &identifier = "RT-ZC") {
    // "returning" makes the statement yield a row, so the helper steps it exactly once.
    return QString::fromStdString(f.server.queryText(
        "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,借出时间,"
        "归还管理员,归还时间) values (?,?,?,?,?,?,'测试部',?,'desk','2024-09-01 09:00:00','','') returning id",
        {identifier, code, summary, reader.code, reader.login, reader.name, state}));
}

// The name is pasted into the statement, not bound, so an expression such as count(*) works as
// well as a column name. Pass only literals from the tests; the id is bound.
std::string column(DeskFixture &f, const char *name, const QString &id) {
    return f.server.queryText(std::string("select ") + name + " from jieyue where id=?", {id.toStdString()});
}

// Null while the view has no model, which is the state after a search that finds nothing.
// gridCell() copes with that; header() and rowButton() dereference the model, so call them only
// when a grid is showing.
QAbstractItemModel *grid(DeskFixture &f) {
    return f->dataGridSelItemgh->model();
}

QString header(DeskFixture &f, int c) {
    return grid(f)->headerData(c, Qt::Horizontal).toString();
}

// The text of a named column in a grid row.
QString gridCell(DeskFixture &f, int row, const QString &name) {
    // Columns are found by header text because their positions shift: with return buttons, column
    // 0 is 选择, otherwise it is id.
    QAbstractItemModel *model = grid(f);
    for (int c = 0; model && c < model->columnCount(); ++c)
        if (header(f, c) == name)
            return model->index(row, c).data().toString();
    // A missing column or grid yields this marker instead of an empty string, so a failing
    // comparison names the column that was not there.
    return QStringLiteral("<no column %1>").arg(name);
}

// The return buttons are widgets laid over column 0, not model data. The result is null when that
// cell carries no push button.
QPushButton *rowButton(DeskFixture &f, int row) {
    return qobject_cast<QPushButton *>(f->dataGridSelItemgh->indexWidget(grid(f)->index(row, 0)));
}

QStringList logLines(DeskFixture &f) {
    const QString text = f->txtGuihuanJilu->toPlainText();
    // Splitting an empty string gives a list with one empty entry, so an empty log is handled
    // apart to make its size 0.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// A scanner types codes key by key; Chinese words arrive as committed input-method text.
void scan(QLineEdit *field, const QString &text) {
    // Focus is put here first so that a later hasFocus() check tells where the search moved it.
    // The text is added to what the field already holds; clear the field beforehand if something
    // may be left in it.
    field->setFocus();
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    // One non-ASCII character sends the whole text through insert(): "第9版 量子" goes in as one
    // piece, "RT00000001" key by key. Return is a real key press in both cases, since that is what
    // starts the search.
    if (ascii)
        QTest::keyClicks(field, text);
    else
        field->insert(text);
    QTest::keyClick(field, Qt::Key_Return);
}

// The kind is the column name that the desk's messages also quote, so one string selects the field
// and builds the expected text. Anything but 项目标识 and 项目摘要 falls through to the code field.
QLineEdit *itemInput(DeskFixture &f, const QString &kind) {
    if (kind == QStringLiteral("项目标识"))
        return f->txtITEMBIAOSHIgh;
    return kind == QStringLiteral("项目摘要") ? f->txtIZhaiyaogh : f->txtItemSCZDgh;
}

} // namespace

// A slot with a _data partner runs once per row. Since the fixture is a local of the slot,
// records, sounds and the pending search do not carry over from one row to the next.
class ReturnsDeskTest : public QObject {
    Q_OBJECT

    // A logged-in desk on the returns tab.
    static bool open(DeskFixture &f) {
        // The window has to be shown before any focus check, because a widget in a hidden window
        // never has focus.
        f.show();
        if (!f.connectAndLogin("admin"))
            return false;
        f->tabs->setCurrentIndex(6);
        // Sounds made up to this point are dropped so that tests can compare the entire list, not
        // just its end.
        f.fakes.sound->events.clear();
        // The name shown here is the one later expected in 归还管理员, so a login under another name
        // fails early.
        return f->lbDenglu->text() == QStringLiteral("admin");
    }

private slots:
    void one_open_record_is_returned_by_one_scan_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("button");
        QTest::newRow("code, Return") << "项目速查字段"
                                      << "RT00000001" << false;
        // The blanks around the code must be trimmed, or RT00000001 would not be found.
        QTest::newRow("code, button") << "项目速查字段"
                                      << "  RT00000001 " << true;
        QTest::newRow("identifier") << "项目标识"
                                    << "RT-ZC-0001" << false;
        // The words are separated by a blank and matched as parts of the summary: 量子 and 第9版 both
        // occur, in that order, in 量子力学◇图书◇第9版.
        QTest::newRow("summary words") << "项目摘要"
                                       << "量子 第9版" << true;
    }
    void one_open_record_is_returned_by_one_scan() {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(bool, button);
        DeskFixture f;
        QVERIFY(open(f));
        const QString id = lend(f, "RT00000001", "量子力学◇图书◇第9版", ReaderA, "1", "RT-ZC-0001");
        // The log line and 归还时间 must both show this moment, which differs from the lending time
        // that lend() writes.
        f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 11, 12));
        // A marker in the summary field shows that a search by code or identifier leaves it alone.
        // In the summary row the field holds the search words instead, and those must survive too.
        if (kind != QStringLiteral("项目摘要"))
            f->txtIZhaiyaogh->setText(QStringLiteral("保留"));

        QLineEdit *field = itemInput(f, kind);
        if (button) {
            field->setText(input);
            (kind == QStringLiteral("项目摘要") ? f->btIZhaiyaogh : f->btItemSCZDgh)->click();
        } else {
            scan(field, input);
        }

        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("仅1条未还项目，已归还。"));
        QCOMPARE(f->tbJiluId->text(), id);
        QCOMPARE(logLines(f),
                 QStringList{QStringLiteral("归还：[2024-09-02 10:11:12]RT00000001,量子力学◇图书◇第9版,赵小明")});
        // Exactly one cue: a single match goes straight to the return, without the cue that asks
        // the operator to choose.
        QCOMPARE(f.fakes.sound->events, QStringList{QStringLiteral("mp3:lib/guihuan.mp3")});
        // The closed record, without buttons.
        QCOMPARE(grid(f)->rowCount(), 1);
        // With return buttons this header would be 选择, as in the test with two records.
        QCOMPARE(header(f, 0), QStringLiteral("id"));
        QCOMPARE(gridCell(f, 0, QStringLiteral("id")), id);
        QCOMPARE(gridCell(f, 0, QStringLiteral("状态")), QStringLiteral("0"));
        QCOMPARE(gridCell(f, 0, QStringLiteral("归还管理员")), QStringLiteral("admin"));
        QVERIFY(f->txtItemSCZDgh->hasFocus());
        QVERIFY(f->txtItemSCZDgh->text().isEmpty());
        QVERIFY(f->txtITEMBIAOSHIgh->text().isEmpty());
        QVERIFY(f->lbItemNumgh->text().isEmpty());
        QCOMPARE(f->txtIZhaiyaogh->text(), kind == QStringLiteral("项目摘要") ? input : QStringLiteral("保留"));
        // Nothing may stay pending after a return, or the next reader scan would narrow an item
        // search that is already settled.
        QVERIFY(f->GHselStr.isEmpty());

        // The row is read back from the database because the grid alone could show a closed record
        // that was never written.
        QCOMPARE(column(f, "状态", id), std::string("0"));
        QCOMPARE(column(f, "归还管理员", id), std::string("admin"));
        QCOMPARE(column(f, "归还时间", id), std::string("2024-09-02 10:11:12"));
        QVERIFY(f.fakes.dialogs->shown.empty());
    }

    void two_open_records_narrowed_by_reader_data() {
        QTest::addColumn<bool>("byName");
        // miss finds no reader, several finds both and hit finds only ReaderB. An empty several
        // skips that step; the reader code row has no code that would match both.
        QTest::addColumn<QString>("miss");
        QTest::addColumn<QString>("several");
        QTest::addColumn<QString>("hit");
        QTest::newRow("reader code") << false << "RT-S99"
                                     << ""
                                     << "RT-S02";
        QTest::newRow("reader name") << true << "孙"
                                     << "小"
                                     << " 小红 ";
    }
    void two_open_records_narrowed_by_reader() {
        QFETCH(bool, byName);
        QFETCH(QString, miss);
        QFETCH(QString, several);
        QFETCH(QString, hit);
        DeskFixture f;
        QVERIFY(open(f));
        // Same code, two readers: the item alone cannot decide which record to close, so the desk
        // must ask.
        const QString a = lend(f, "RT00000002", "数码相机◇器材◇DC-200", ReaderA);
        const QString b = lend(f, "RT00000002", "数码相机◇器材◇DC-200", ReaderB);
        const QString kind = byName ? QStringLiteral("姓名") : QStringLiteral("用户速查字段");
        QLineEdit *readerField = byName ? f->txtUserNamegh : f->txtUserSCZDgh;

        // An old reader code is planted to show that the item search empties this field before
        // moving the focus to it. Otherwise the next scan would be added to the old text.
        f->txtUserSCZDgh->setText(QStringLiteral("旧值"));
        scan(f->txtItemSCZDgh, QStringLiteral("RT00000002"));
        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("此项目查到2条未还记录。"));
        QCOMPARE(f->lbItemNumgh->text(), QStringLiteral("2"));
        QCOMPARE(grid(f)->rowCount(), 2);
        QCOMPARE(header(f, 0), QStringLiteral("选择"));
        QCOMPARE(rowButton(f, 0)->text(), QStringLiteral("归还"));
        QCOMPARE(rowButton(f, 1)->text(), QStringLiteral("归还"));
        // The ids stand in grid row order, so entry 0 belongs to the button in row 0. The
        // closed-record test depends on this.
        QCOMPARE(f->lstGuihuanId, QVariantList({a, b}));
        QCOMPARE(f.fakes.sound->events, QStringList{QStringLiteral("mp3:lib/qingxuanze.mp3")});
        QVERIFY(f->txtUserSCZDgh->hasFocus());
        QVERIFY(f->txtUserSCZDgh->text().isEmpty());
        // Kept for comparison: narrowing must start from the item search each time, not from the
        // previous reader's result. If a miss changed this string, the following hit could find
        // nothing.
        const QString pending = f->GHselStr;
        QVERIFY(!pending.isEmpty());

        // A reader without a record here: the pending search stays for the next reader.
        scan(readerField, miss);
        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("此项目没查到读者[%1][%2]的未还记录。").arg(kind, miss));
        QCOMPARE(f->lbItemNumgh->text(), QStringLiteral("0"));
        QVERIFY(readerField->hasFocus());
        QVERIFY(readerField->text().isEmpty());
        QCOMPARE(f->GHselStr, pending);

        if (!several.isEmpty()) {
            scan(readerField, several);
            QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("此项目查到2名读者的未还记录。"));
            QCOMPARE(grid(f)->rowCount(), 2);
            // The focus goes to the reader code field even when the search was by name.
            QVERIFY(f->txtUserSCZDgh->hasFocus());
            QCOMPARE(f->GHselStr, pending);
            // scan() adds to the existing text, so a leftover 小 would turn the next search into "小
            // 小红 ".
            readerField->clear();
        }

        scan(readerField, hit);
        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("1条未还项目+读者，已归还。"));
        // Both rows aim at ReaderB, the second record lent, so closing simply the first match
        // would be noticed here and in the two status checks.
        QCOMPARE(f->tbJiluId->text(), b);
        QCOMPARE(column(f, "状态", b), std::string("0"));
        QCOMPARE(column(f, "状态", a), std::string("1"));
        QCOMPARE(logLines(f).size(), 1);
        QVERIFY(f->GHselStr.isEmpty());
        QVERIFY(f->txtItemSCZDgh->hasFocus());
        // Narrowing never sounds; only the return cue follows the item search's cue.
        QCOMPARE(f.fakes.sound->events,
                 QStringList({QStringLiteral("mp3:lib/qingxuanze.mp3"), QStringLiteral("mp3:lib/guihuan.mp3")}));
    }

    void reader_search_needs_an_item_search_first_data() {
        QTest::addColumn<bool>("byName");
        QTest::newRow("reader code") << false;
        QTest::newRow("reader name") << true;
    }
    void reader_search_needs_an_item_search_first() {
        QFETCH(bool, byName);
        DeskFixture f;
        QVERIFY(open(f));
        // Taken after the login, so the comparison at the end covers only what the refused search
        // might write.
        const QByteArray before = f.server.databaseDigest();
        // A code merely typed into the item field does not count as an item search. All three
        // fields are filled to show that the refusal empties each of them.
        f->txtItemSCZDgh->setText(QStringLiteral("RT1"));
        f->txtUserNamegh->setText(QStringLiteral("张"));
        f->txtUserSCZDgh->setText(QStringLiteral("S2023001"));
        (byName ? f->btUserNamegh : f->btUserSCZDgh)->click();

        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("请先查询项目未还记录。"));
        QCOMPARE(f->lbItemNumgh->text(), QStringLiteral("0"));
        for (QLineEdit *field : {f->txtItemSCZDgh, f->txtUserSCZDgh, f->txtUserNamegh})
            QVERIFY(field->text().isEmpty());
        QVERIFY(f->txtItemSCZDgh->hasFocus());
        QVERIFY(f.fakes.sound->events.isEmpty());
        QCOMPARE(f.server.databaseDigest(), before);
    }

    void empty_item_input_is_refused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("code") << "项目速查字段";
        QTest::newRow("identifier") << "项目标识";
        QTest::newRow("summary") << "项目摘要";
    }
    void empty_item_input_is_refused() {
        QFETCH(QString, kind);
        DeskFixture f;
        QVERIFY(open(f));
        const QByteArray before = f.server.databaseDigest();
        // Three blanks count as empty, and the field is cleared afterwards so that they do not end
        // up in front of the next scan.
        scan(itemInput(f, kind), QStringLiteral("   "));

        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("[%1]不能为空。").arg(kind));
        QCOMPARE(f->lbItemNumgh->text(), QStringLiteral("0"));
        QVERIFY(itemInput(f, kind)->hasFocus());
        QVERIFY(itemInput(f, kind)->text().isEmpty());
        QVERIFY(f.fakes.sound->events.isEmpty());
        QCOMPARE(f.server.databaseDigest(), before);
    }

    // No open record: the status cue (when on), the message, every input but the summary emptied.
    void nothing_open_is_found_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("statusSound");
        QTest::newRow("code never lent") << "项目速查字段"
                                         << "RT-NONE" << true;
        QTest::newRow("returned record") << "项目速查字段"
                                         << "RT00000003" << true;
        QTest::newRow("returned record by identifier") << "项目标识"
                                                       << "RT-ZC-0003" << true;
        // Both words occur in the open record RT00000004, but 量子 comes before 第9版 there, so the
        // reversed order must not match.
        QTest::newRow("summary words out of order") << "项目摘要"
                                                    << "第9版 量子" << true;
        QTest::newRow("status sound off") << "项目速查字段"
                                          << "RT-NONE" << false;
    }
    void nothing_open_is_found() {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(bool, statusSound);
        DeskFixture f;
        QVERIFY(open(f));
        // State 0 marks a record already returned. It has the searched code and identifier, so
        // only its state can keep it from being found.
        lend(f, "RT00000003", "量子力学◇图书◇第9版", ReaderA, "0", "RT-ZC-0003");
        lend(f, "RT00000004", "量子力学◇图书◇第9版", ReaderB, "1", "RT-ZC-0004");
        f->cbSounGHState->setChecked(statusSound);
        // A pending search from before is dropped.
        lend(f, "RT00000005", "x", ReaderA);
        // Two readers are needed: with one open record the scan would return it at once and leave
        // no pending search to drop.
        lend(f, "RT00000005", "x", ReaderB);
        scan(f->txtItemSCZDgh, QStringLiteral("RT00000005"));
        QVERIFY(!f->GHselStr.isEmpty());
        // With the status sound on, the preparing search has played its own cue, which must not
        // mix with the one checked below.
        f.fakes.sound->events.clear();

        if (kind != QStringLiteral("项目摘要"))
            f->txtIZhaiyaogh->setText(QStringLiteral("保留"));
        f->txtUserNamegh->setText(QStringLiteral("张"));
        // The preparing search used the code field; clearing it keeps the scanned text from being
        // added to a remainder.
        itemInput(f, kind)->clear();
        scan(itemInput(f, kind), input);

        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("没查到[%1][%2]未还记录。").arg(kind, input.trimmed()));
        QCOMPARE(f.fakes.sound->events,
                 statusSound ? QStringList{QStringLiteral("mp3:lib/meichadao.mp3")} : QStringList());
        QVERIFY(f->lbItemNumgh->text().isEmpty());
        // The model is removed altogether rather than replaced by one with no rows, so code that
        // reads the grid after a failed search has to expect null.
        QVERIFY(f->dataGridSelItemgh->model() == nullptr);
        QVERIFY(f->GHselStr.isEmpty());
        for (QLineEdit *field : {f->txtItemSCZDgh, f->txtITEMBIAOSHIgh, f->txtUserSCZDgh, f->txtUserNamegh})
            QVERIFY(field->text().isEmpty());
        // The summary is emptied only when it was itself the failed search; after a search by
        // another field the marker stays.
        QCOMPARE(f->txtIZhaiyaogh->text(), kind == QStringLiteral("项目摘要") ? QString() : QStringLiteral("保留"));
        QVERIFY(itemInput(f, kind)->hasFocus());
        QVERIFY(logLines(f).isEmpty());
    }

    void summary_words_find_open_records_in_order() {
        DeskFixture f;
        QVERIFY(open(f));
        f->cbSounGHState->setChecked(false);
        // 力学 stands in the middle of the first summary and at the start of the second, and both
        // match. The third record has the same words but is already returned, so the count is 2.
        lend(f, "RT00000006", "量子力学◇图书◇第9版", ReaderA);
        lend(f, "RT00000007", "力学实验◇器材◇第9版", ReaderB);
        lend(f, "RT00000008", "力学实验◇器材◇第9版", ReaderB, "0");

        scan(f->txtIZhaiyaogh, QStringLiteral("力学 第9版"));
        QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("此项目查到2条未还记录。"));
        // The matches appear in the order in which they were lent.
        QCOMPARE(gridCell(f, 0, QStringLiteral("项目速查字段")), QStringLiteral("RT00000006"));
        QCOMPARE(gridCell(f, 1, QStringLiteral("项目速查字段")), QStringLiteral("RT00000007"));
        QVERIFY(f.fakes.sound->events.isEmpty()); // status sound off: no "请选择" cue
        QCOMPARE(f->txtIZhaiyaogh->text(), QStringLiteral("力学 第9版"));
    }

    // A record closed meanwhile (by an earlier press or by another desk) is never closed again.
    void a_closed_record_is_not_returned_twice_data() {
        QTest::addColumn<bool>("otherDesk");
        QTest::newRow("same row pressed twice") << false;
        QTest::newRow("closed by another desk after the search") << true;
    }
    void a_closed_record_is_not_returned_twice() {
        QFETCH(bool, otherDesk);
        DeskFixture f;
        QVERIFY(open(f));
        lend(f, "RT00000009", "投影仪◇器材◇PJ-10", ReaderA);
        lend(f, "RT00000009", "投影仪◇器材◇PJ-10", ReaderB);
        f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(10, 0, 0));
        scan(f->txtItemSCZDgh, QStringLiteral("RT00000009"));
        const QString id = f->lstGuihuanId.value(0).toString();
        // A successful return replaces the grid. QPointer turns null if the button is destroyed,
        // so the test can check that it still exists before pressing it again.
        QPointer<QPushButton> button = rowButton(f, 0);
        QVERIFY(button);
        f.fakes.sound->events.clear();

        // These values describe the first, valid return. The defaults fit a press at this desk;
        // the branch below replaces them when another desk closes the record.
        QString firstTime = QStringLiteral("2024-09-02 10:00:00");
        QString firstOperator = QStringLiteral("admin");
        int lines = 1;
        QString message = QStringLiteral("归还成功。");
        if (otherDesk) {
            firstTime = QStringLiteral("2024-09-02 09:30:00");
            firstOperator = QStringLiteral("desk");
            // Written straight to the database, so this desk's grid still offers the record as
            // open and its button can still be pressed.
            f.server.execute("update jieyue set 状态='0',归还管理员=?,归还时间=? where id=?",
                             {firstOperator.toStdString(), firstTime.toStdString(), id.toStdString()});
            // This desk returned nothing, so its log stays empty and the message is still the one
            // from the search.
            lines = 0;
            message = QStringLiteral("此项目查到2条未还记录。");
        } else {
            button->click();
            QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("归还成功。"));
            QCOMPARE(f->tbJiluId->text(), id);
            QCOMPARE(gridCell(f, 0, QStringLiteral("状态")), QStringLiteral("0"));
            QVERIFY(button); // the replaced grid's buttons go only once the click has been handled
        }

        // The press that comes too late: later clock, and for the other desk's record the first press.
        f.fakes.clock = QDateTime(QDate(2024, 9, 2), QTime(11, 0, 0));
        f.fakes.sound->events.clear();
        f->txtItemSCZDgh->setText(QStringLiteral("RT00000009"));
        button->click();

        // The clock now stands at 11:00:00, so a second write would show as that time in place of
        // 10:00:00 or 09:30:00.
        QCOMPARE(QString::fromStdString(column(f, "归还时间", id)), firstTime);
        QCOMPARE(QString::fromStdString(column(f, "归还管理员", id)), firstOperator);
        QCOMPARE(column(f, "状态", id), std::string("0"));
        QCOMPARE(column(f, "count(*)", id), std::string("1"));
        QCOMPARE(logLines(f).size(), lines);
        QCOMPARE(f->lbguihuanTishi->text(), message);
        QVERIFY(f.fakes.sound->events.isEmpty());
        QCOMPARE(f->txtItemSCZDgh->text(), QStringLiteral("RT00000009")); // the refused return keeps the input
        QVERIFY(f.fakes.dialogs->shown.empty());
    }

    // A return the server never receives ends silently and keeps the inputs; one it refuses for
    // want of a login logs out and says so.
    void a_failed_return_is_silent_data() {
        QTest::addColumn<bool>("serverGone");
        QTest::newRow("session lost: update refused") << false;
        QTest::newRow("server stopped") << true;
    }
    void a_failed_return_is_silent() {
        QFETCH(bool, serverGone);
        DeskFixture f;
        QVERIFY(open(f));
        const QString id = lend(f, "RT00000010", "篮球◇体育器材◇7号", ReaderA);
        // Taken after lend(), so the digest includes the open record and any write by the desk
        // changes it.
        const QByteArray before = f.server.databaseDigest();
        // Both breaks come after a good login. Either the desk's address is changed to one that
        // does not answer, or its connection is replaced by a fresh one that never logged in,
        // while the server itself keeps running.
        if (serverGone)
            f->ipport = QStringLiteral("http://127.0.0.1:1");
        else
            f->sessn = std::make_unique<desk::ServerConnection>(); // a server restart forgets the session
        f->txtUserNamegh->setText(QStringLiteral("赵"));
        scan(f->txtItemSCZDgh, QStringLiteral("RT00000010"));

        if (!serverGone) { // the server no longer knows the login: the operator is told to log in again
            QCOMPARE(f.server.databaseDigest(), before);
            QVERIFY(f->lbDenglu->text().isEmpty());
            QCOMPARE(f.fakes.dialogs->shown.back().text, QStringLiteral("服务器已不认此次登录，未写入。请重新登录。"));
            // What follows applies only to an unreachable server, where inputs are kept and the
            // desk may offer offline work.
            return;
        }
        QCOMPARE(f->txtItemSCZDgh->text(), QStringLiteral("RT00000010"));
        QCOMPARE(f->txtUserNamegh->text(), QStringLiteral("赵"));
        QVERIFY(f->tbJiluId->text().isEmpty());
        QVERIFY(logLines(f).isEmpty());
        QVERIFY(f.fakes.sound->events.isEmpty());
        // The one box: the offer of offline work (answered No), made once.
        QCOMPARE(int(f.fakes.dialogs->shown.size()), 1);
        QCOMPARE(f.fakes.dialogs->shown.back().title, QStringLiteral("无法连接服务器"));
        // Answering No must leave the desk online, and the second scan must fail without asking
        // again.
        QVERIFY(!f->offline);
        scan(f->txtItemSCZDgh, QStringLiteral("RT00000010"));
        QCOMPARE(int(f.fakes.dialogs->shown.size()), 1);
        // The fixture reads the database without using the desk's address, so the row can still be
        // checked although the desk cannot reach the server.
        QCOMPARE(column(f, "状态", id), std::string("1"));
        QCOMPARE(f.server.databaseDigest(), before);
        // The search itself answered when only the write was refused.
        QCOMPARE(f->lbguihuanTishi->text(), serverGone ? QString() : QStringLiteral("此项目查到1条未还记录。"));
    }
};

// Widgets need a full QApplication, which this macro creates before running the slots.
QTEST_MAIN(ReturnsDeskTest)
#include "tst_returnsdesk.moc"
