// The record query on the records tab, against the reference server with the small demo.
#include "records/RecordsFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <algorithm>

using namespace desk::test;
using Json = nlohmann::ordered_json;

namespace {

// The full header in display order. kindsFind compares it as one list, so a column added, renamed
// or moved in the grid fails there until this list follows.
const QStringList JieyueColumns = {"id",   "项目标识", "项目速查字段", "项目摘要", "用户速查字段", "用户名",  "姓名",
                                   "部门", "状态",     "借出管理员",   "借出时间", "归还管理员",   "归还时间"};

// Types the value into the kind's field (the department is chosen; "" chooses nothing) and runs
// the query by the kind's button or by Return in its field.
void query(DeskFixture &f, const QString &kind, const QString &value, bool byReturn = false) {
    MainWindow *w = f.window();
    // Built anew on each call, because the pointers belong to the window of the fixture passed in.
    // 部门 and 无字段 are handled apart below, as they have no line edit to pair with a button.
    const std::map<QString, std::pair<QLineEdit *, QPushButton *>> triggers = {
        {"用户速查字段", {w->txtRSCJl, w->btRSCJl}},
        {"姓名", {w->txtRNameJl, w->btRNameJl}},
        {"项目速查字段", {w->txtISCJl, w->btISCJl}},
        {"项目标识", {w->txtIBiaoshiJl, w->btIBiaoshiJl}},
        {"项目摘要", {w->txtIZhaiyaoJl, w->btIZhaiyaoJl}}};
    if (kind == "部门") {
        // findText gives -1 for a text the box does not hold, and setCurrentIndex(-1) leaves
        // nothing selected. The "no department chosen" row relies on this; a misspelt department
        // in a row would end up the same way.
        w->cbRDepartJl->setCurrentIndex(w->cbRDepartJl->findText(value));
        w->btRDepartJl->click();
    } else if (kind == "无字段") {
        // This kind has no input of its own, so value and byReturn are ignored.
        w->btNoZDSel->click();
    } else {
        // at() throws for a kind that is not in the map, so a typo in a test row fails instead of
        // running no query.
        const auto [field, button] = triggers.at(kind);
        // setText also replaces what an earlier query left in the field, where typed keys would be
        // added to it.
        field->setText(value); // keyClicks types ASCII only
        if (byReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            button->click();
    }
}

// Keeps the grid's row order, which order() depends on when it checks the sorting.
QList<int> gridIds(const QTableView *grid) {
    QList<int> ids;
    for (const QString &id : gridColumn(grid, "id"))
        ids << id.toInt();
    return ids;
}

} // namespace

// Each test builds its own DeskFixture and adds the records it needs before opening the records
// tab; only then does it touch the widgets.
class QueryWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Each kind finds what the server holds for its condition, through its button or its field.
    void kindsFind_data() {
        // QtTest runs this before kindsFind and pairs them by the _data suffix. The values of a
        // row must follow the order and types of these columns, and QFETCH must use the same
        // names.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<bool>("exactName");
        QTest::addColumn<QString>("state"); // "all", "open", "returned"
        // An SQL condition handed to serverCount, so the expected number comes from the server's
        // table and not from the window's own query.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("pattern"); // every shown value of `column` matches it

        // The value has a space at both ends while the condition has none, so the row passes only
        // if the spaces are dropped before the search.
        QTest::newRow("reader code by Return") << "用户速查字段"
                                               << " S2023001 " << true << false << "all"
                                               << "where 用户速查字段='S2023001'"
                                               << "用户速查字段"
                                               << "^S2023001$";
        QTest::newRow("exact name") << "姓名"
                                    << "王明" << false << true << "all"
                                    << "where 姓名='王明'"
                                    << "姓名"
                                    << "^王明$";
        // Of the three names added in kindsFind only 欧阳春晓 fits: 春晓欧阳 has both words in the wrong
        // order, and 欧阳明 has no 晓.
        QTest::newRow("fuzzy name, two words in order") << "姓名"
                                                        << "欧阳 晓" << true << false << "all"
                                                        << "where 姓名='欧阳春晓'"
                                                        << "姓名"
                                                        << "^欧阳春晓$";
        // The brackets are part of the name, so the pattern escapes them; unescaped they would be
        // a regex group and match 高一1班 instead.
        QTest::newRow("department") << "部门"
                                    << "高一(1)班" << false << false << "all"
                                    << "where 部门='高一(1)班'"
                                    << "部门"
                                    << "^高一\\(1\\)班$";
        QTest::newRow("item code by Return") << "项目速查字段"
                                             << "2024009999" << true << false << "all"
                                             << "where 项目速查字段='2024009999'"
                                             << "项目速查字段"
                                             << "^2024009999$";
        QTest::newRow("identifier") << "项目标识"
                                    << "ZC-999999" << false << false << "all"
                                    << "where 项目标识='ZC-999999'"
                                    << "项目标识"
                                    << "^ZC-999999$";
        // With 精确 chosen the summary is still searched by words in order: 数码相机◇器材◇DC-200 is found,
        // DC-200◇数码相机 is not.
        QTest::newRow("summary words, fuzzy even with 精确") << "项目摘要"
                                                             << "数码 DC" << true << true << "all"
                                                             << "where 项目摘要 like '%数码%DC%'"
                                                             << "项目摘要"
                                                             << "数码.*DC";
        QTest::newRow("open records") << "无字段"
                                      << "" << false << false << "open"
                                      << "where 状态='1'"
                                      << "状态"
                                      << "^1$";
        // The state option and the name must both hold. The pattern checks only the state; the
        // name is covered by the count.
        QTest::newRow("returned records of a name") << "姓名"
                                                    << "王明" << false << true << "returned"
                                                    << "where 姓名='王明' and 状态='0'"
                                                    << "状态"
                                                    << "^0$";
    }
    void kindsFind() {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(bool, byReturn);
        QFETCH(bool, exactName);
        QFETCH(QString, state);
        QFETCH(QString, where);
        QFETCH(QString, column);
        QFETCH(QString, pattern);

        DeskFixture f;
        // The last two names are near misses for the fuzzy search; a search that ignored word
        // order or needed one word only would count too many.
        for (const char *name : {"欧阳春晓", "春晓欧阳", "欧阳明"})
            addRecord(f, {{"姓名", name}, {"状态", "0"}, {"项目摘要", "高等数学◇图书◇第7版"}});
        addRecord(f, {{"项目速查字段", "2024009999"}, {"项目标识", "ZC-999999"}, {"项目摘要", "数码相机◇器材◇DC-200"}});
        addRecord(f, {{"项目速查字段", "2024009999"}, {"项目摘要", "DC-200◇数码相机"}});
        QVERIFY(openRecordsTab(f));

        // In an exclusive group a checked radio button cannot be unchecked by setChecked(false),
        // so both are set and the one given true does the switching.
        f->rbRNjingqueJl->setChecked(exactName);
        f->rbRNmohuJl->setChecked(!exactName);
        (state == "open" ? f->rbWeihuanJilu : state == "returned" ? f->rbYihuanJilu : f->rbAllJilu)->setChecked(true);
        query(f, kind, value, byReturn);

        const int expected = serverCount(f, where.toStdString());
        // Without this a condition that matches nothing could pass with 0 equal to 0 and the
        // pattern loop below never entered.
        QVERIFY(expected > 0);
        QCOMPARE(f->lbNumJilu->text(), QString::number(expected));
        QCOMPARE(f->lbJiluTishi->text(), QString("查到%1条记录。").arg(expected));
        QCOMPARE(gridHeader(f->dataGridJilu), JieyueColumns);
        const QStringList shown = gridColumn(f->dataGridJilu, column);
        QCOMPARE(shown.size(), expected);
        for (const QString &text : shown)
            QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
        QVERIFY(f.fakes.dialogs->shown.empty());
    }

    // 降序 asks for the newest first; 升序 asks for no order and the rows come as the server keeps them.
    void order() {
        DeskFixture f;
        QVERIFY(openRecordsTab(f));
        const int newest = std::stoi(f.server.queryText("select max(id) from jieyue"));

        f->rbJiangxuJl->setChecked(true);
        query(f, "无字段", "");
        QList<int> ids = gridIds(f->dataGridJilu);
        QCOMPARE(ids.first(), newest);
        // Walking the list from its end, ascending order means the shown ids descend.
        QVERIFY(std::is_sorted(ids.rbegin(), ids.rend()));

        f->rbShengxuJl->setChecked(true);
        query(f, "无字段", "");
        ids = gridIds(f->dataGridJilu);
        // The count is compared first, since a short or empty list would also pass as sorted.
        QCOMPARE(ids.size(), serverCount(f, ""));
        QVERIFY(std::is_sorted(ids.begin(), ids.end()));
    }

    // Both ends of the range are excluded; the picker writes its time into the field, X empties it.
    void dateRange() {
        DeskFixture f;
        // With the limits set to 10:00 and 12:00, the first and last record lie exactly on them,
        // so only 11:00 may remain.
        for (const char *time : {"2001-01-01 10:00:00", "2001-01-01 11:00:00", "2001-01-01 12:00:00"})
            addRecord(f, {{"姓名", "时间"}, {"借出时间", time}});
        QVERIFY(openRecordsTab(f));

        // The range applies only with this box off; otherwise the date fields are ignored.
        f->cbNolimitRiqiJl->setChecked(false);
        f->datepickerJlStart->setDateTime(QDateTime(QDate(2001, 1, 1), QTime(10, 0)));
        QCOMPARE(f->txtJhStartValue->text(), QString("2001-01-01 10:00:00"));
        // Typed with a space at each end, which must not spoil the date or shift the limit.
        QTest::keyClicks(f->txtJhEndValue, " 2001-01-01 12:00:00 ");
        query(f, "无字段", "");
        QCOMPARE(gridColumn(f->dataGridJilu, "借出时间"), QStringList{"2001-01-01 11:00:00"});
        QCOMPARE(f->lbNumJilu->text(), QString("1"));

        f->btJlClearStart->click();
        f->btJlClearEnd->click();
        QVERIFY(f->txtJhStartValue->text().isEmpty() && f->txtJhEndValue->text().isEmpty());
    }

    // Checks stop the query before anything is sent: dates first, then the value.
    void checks_data() {
        QTest::addColumn<bool>("noDateLimit");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("30 February stops no field") << false << "2024-02-30 00:00:00"
                                                    << "无字段"
                                                    << ""
                                                    << "起始日期或截止日期无效。";
        // Both the date and the value are bad here, and the expected text is the date's, which
        // fixes the order of the checks.
        QTest::newRow("date message before empty value") << false << "2024-02-30 00:00:00"
                                                         << "用户速查字段"
                                                         << ""
                                                         << "起始日期或截止日期无效。";
        // Three spaces count as empty. The date limit is off, so the empty start date is not what
        // stops the query.
        QTest::newRow("empty reader code") << true << ""
                                           << "用户速查字段"
                                           << "   "
                                           << "读者速查字段 不能为空。";
        QTest::newRow("no department chosen") << true << ""
                                              << "部门"
                                              << ""
                                              << "[部门]不能为空。";
        QTest::newRow("empty name") << true << ""
                                    << "姓名"
                                    << ""
                                    << "[姓名]不能为空。";
    }
    void checks() {
        QFETCH(bool, noDateLimit);
        QFETCH(QString, start);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, message);
        DeskFixture f;
        QVERIFY(openRecordsTab(f));
        // Needed so that the missing model at the end shows a stopped query clears the old result,
        // not that none was ever shown.
        query(f, "无字段", ""); // a result to be cleared
        QVERIFY(f->dataGridJilu->model());

        f->cbNolimitRiqiJl->setChecked(noDateLimit);
        f->txtJhStartValue->setText(start);
        // A valid end date, so that only the start date can be at fault.
        f->txtJhEndValue->setText("2030-01-01 00:00:00");
        query(f, kind, value);
        // Exactly one dialog: the first failed check ends the query, and no second message
        // follows.
        QCOMPARE(f.fakes.dialogs->shown.size(), std::size_t(1));
        QCOMPARE(f.fakes.dialogs->shown[0].kind, QString("critical"));
        QCOMPARE(f.fakes.dialogs->shown[0].title, QString("错误"));
        QCOMPARE(f.fakes.dialogs->shown[0].text, message);
        QVERIFY(!f->dataGridJilu->model());
        QCOMPARE(f->lbNumJilu->text(), QString("0"));
        QVERIFY(f->lbJiluTishi->text().isEmpty());
    }

    // With the range off, malformed date texts are ignored.
    void malformedDatesIgnoredWithoutRange() {
        DeskFixture f;
        QVERIFY(openRecordsTab(f));
        // The day does not exist and the time is missing, yet the query must still return the
        // whole table. The no-limit box is left as the window starts.
        f->txtJhStartValue->setText("2024-02-30");
        query(f, "无字段", "");
        QCOMPARE(f->lbNumJilu->text(), QString::number(serverCount(f, "")));
    }

    // Quotes in a value must reach the server as plain text. The name holds both kinds and has to
    // be found as it stands. The second value would make the condition true for every row if it
    // were pasted into the SQL, so finding nothing shows that it was compared as a reader code.
    void quoteTravelsUnchanged() {
        DeskFixture f;
        addRecord(f, {{"姓名", "O'Neil \"乔\""}});
        QVERIFY(openRecordsTab(f));
        f->rbRNjingqueJl->setChecked(true);
        query(f, "姓名", "O'Neil \"乔\"");
        QCOMPARE(gridColumn(f->dataGridJilu, "姓名"), QStringList{"O'Neil \"乔\""});
        query(f, "用户速查字段", "' or '1'='1");
        QCOMPARE(f->lbJiluTishi->text(), QString("没查到记录。"));
        QCOMPARE(f->lbNumJilu->text(), QString("0"));
        // A query without a match leaves the grid with no model at all, not with an empty one.
        QVERIFY(!f->dataGridJilu->model());
    }

    // Clearing empties the five inputs, the count and the grid; dates, department and options stay.
    void clearResults() {
        DeskFixture f;
        QVERIFY(openRecordsTab(f));
        for (QLineEdit *field : {f->txtRSCJl, f->txtRNameJl, f->txtISCJl, f->txtIBiaoshiJl, f->txtIZhaiyaoJl})
            field->setText("x");
        f->txtJhStartValue->setText("2024-01-01 00:00:00");
        // Entry 1 and not 0, so that a reset to the first entry or to no entry would show in the
        // comparison below.
        f->cbRDepartJl->setCurrentIndex(1);
        const QString department = f->cbRDepartJl->currentText();
        f->rbJiangxuJl->setChecked(true);
        query(f, "无字段", "");
        QVERIFY(f->dataGridJilu->model());

        f->btQuxiaoJilu->click();
        for (QLineEdit *field : {f->txtRSCJl, f->txtRNameJl, f->txtISCJl, f->txtIBiaoshiJl, f->txtIZhaiyaoJl})
            QVERIFY(field->text().isEmpty());
        QCOMPARE(f->lbNumJilu->text(), QString("0"));
        // The leading space belongs to the expected text.
        QCOMPARE(f->lbJiluTishi->text(), QString(" 清除查询结果"));
        QVERIFY(!f->dataGridJilu->model());
        QCOMPARE(f->txtJhStartValue->text(), QString("2024-01-01 00:00:00"));
        QCOMPARE(f->cbRDepartJl->currentText(), department);
        QVERIFY(f->rbJiangxuJl->isChecked());
    }
};

// Supplies main(), which creates the application and runs the private slots. The .moc include
// after it is needed because a class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_MAIN(QueryWindowTest)
#include "tst_querywindow.moc"
