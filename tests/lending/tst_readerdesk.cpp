// The reader side of the lending tab against the reference server: lookups, the verdicts with their
// limits and overdue test, and the order of speech, cue and focus.
#include "LendingDesk.h"

#include <QPushButton>
#include <QStandardItemModel>

using namespace desk::test;

namespace {

// The fake sound device records speech as "say:" plus the text and a played file as "mp3:" plus
// its path. Tests compare whole lists of these events, so an extra, missing or swapped sound fails
// them.
const QString Say陈晨 = QStringLiteral("say:陈晨");
const QString Kejie = QStringLiteral("mp3:lib/kejie.mp3");
const QString Bunengjie = QStringLiteral("mp3:lib/bunengjie.mp3");

// The button sits in column 0 of the row as an index widget, not as model data. The grid must
// already have its model, and callers use the result without a null check, so pass only a row that
// exists.
QPushButton *readerButton(MainWindow *w, int row) {
    return qobject_cast<QPushButton *>(w->dataGridReader->indexWidget(w->dataGridReader->model()->index(row, 0)));
}

// One open loan of 刘志强 (T1004), lent at the given time; his other loans are closed. The id is
// given so that running the insert twice leaves one row.
QStringList onlyLoanOf刘志强(const char *lentAt) {
    // The update must come first: it closes all loans under this name, and the insert then adds
    // the one open row with 状态 '1'. In the other order the new loan would be closed as well.
    return {
        "update jieyue set 状态='0' where 姓名='刘志强'",
        QStringLiteral("insert or replace into jieyue (id,项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,"
                       "状态,借出管理员,借出时间,归还管理员,归还时间) values (100000,'ZC-000001','2024000001',"
                       "'高等数学','T1004','t1004','刘志强','物理组','1','admin','%1','','')")
            .arg(QString::fromUtf8(lentAt))};
}

} // namespace

// Each test builds its own desk with lendingDesk(), drives the real widgets through scan, typeInto
// or click, and then compares the labels, the focus and what the fakes recorded. The checks follow
// the action directly, without waiting for a signal, so a lookup has to be finished when the call
// that started it returns.
class ReaderDeskTest : public QObject {
    Q_OBJECT

private slots:
    // One row is one lookup on a new desk. The focus column holds the object name of the widget
    // expected to have the focus afterwards, and readerField the text expected to be left in the
    // reader field.
    void typedLookups_data() {
        QTest::addColumn<bool>("byName");
        QTest::addColumn<bool>("viaButton");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("gridRows"); // -1: no grid
        QTest::addColumn<QStringList>("sounds");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("readerField");

        // The blanks are ignored for the search only: the reader is found, yet the field still
        // shows the text exactly as typed.
        QTest::newRow("code with blanks, Return") << false << false << "  S2023004 "
                                                  << "可借"
                                                  << "陈晨" << -1 << QStringList{Say陈晨, Kejie} << "txtSelItem"
                                                  << "  S2023004 ";
        QTest::newRow("code, button") << false << true << "S2023004"
                                      << "可借"
                                      << "陈晨" << -1 << QStringList{Say陈晨, Kejie} << "txtSelItem"
                                      << "S2023004";
        // The words match parts of the name, since the reader is found with the surname left out.
        // The reader is known but refused, so the panel shows the name while the field is emptied
        // for the next try.
        QTest::newRow("name in two words") << true << false << "秀 英"
                                           << "超期未还"
                                           << "张秀英" << -1 << QStringList{Bunengjie} << "txtReaderCode"
                                           << "";
        // Chinese input methods type U+3000 for a blank, so it has to split words just as the
        // ASCII blank does.
        QTest::newRow("name apart by a full-width space") << true << false << "秀\u3000英"
                                                          << "超期未还"
                                                          << "张秀英" << -1 << QStringList{Bunengjie}
                                                          << "txtReaderCode"
                                                          << "";
        // Input of blanks alone counts as empty. It gets its own verdict without a cue, and the
        // blanks are removed from the field.
        QTest::newRow("blank code") << false << false << "   "
                                    << "字段为空"
                                    << "" << -1 << QStringList{} << "txtReaderCode"
                                    << "";
        QTest::newRow("blank name") << true << true << " "
                                    << "姓名为空"
                                    << "" << -1 << QStringList{} << "txtReaderCode"
                                    << "";
        QTest::newRow("unknown code") << false << false << "S9999999"
                                      << "无读者"
                                      << "" << -1 << QStringList{} << "txtReaderCode"
                                      << "";
        // This code does exist in users, as chooseFromGrid shows by fetching its id, but a typed
        // lookup answers as if it were unknown.
        QTest::newRow("invalid reader by code") << false << false << "S2023030"
                                                << "无读者"
                                                << "" << -1 << QStringList{} << "txtReaderCode"
                                                << "";
        // With two matches nobody is picked: the name stays empty, nothing sounds, and the typed
        // text remains while the operator chooses from the grid.
        QTest::newRow("two readers of one name") << true << false << "王 明"
                                                 << "请选择读者"
                                                 << "" << 2 << QStringList{} << "txtReaderCode"
                                                 << "王 明";
    }
    void typedLookups() {
        QFETCH(bool, byName);
        QFETCH(bool, viaButton);
        QFETCH(QString, typed);
        QFETCH(QString, verdict);
        QFETCH(QString, name);
        QFETCH(int, gridRows);
        QFETCH(QStringList, sounds);
        QFETCH(QString, focus);
        QFETCH(QString, readerField);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // The window starts in code mode. This is checked before the click below, which would hide
        // a wrong starting mode.
        QVERIFY(w->tbUserSCZD->text() == QStringLiteral("编号"));
        (byName ? w->rbAnUserName : w->rbAnUserSCZD)->click();
        // The item field gets a text first, so that finding it empty later proves that the lookup
        // cleared it. This is expected of failed lookups too.
        w->txtSelItem->setText(QStringLiteral("leftover"));

        if (viaButton) {
            typeInto(w->txtReaderCode, typed);
            w->btReaderCode->click();
        } else {
            scan(w->txtReaderCode, typed);
        }

        QCOMPARE(w->tbReaderKejie->text(), verdict);
        // The style sheet is compared as a whole string, trailing blank included. Only 可借 is
        // green; the other verdicts, such as 请选择读者, are red.
        QCOMPARE(w->tbReaderKejie->styleSheet(),
                 verdict == QStringLiteral("可借") ? QStringLiteral("color: green; ") : QStringLiteral("color: red; "));
        QCOMPARE(w->tbReaderName->text(), name);
        QCOMPARE(f->fakes.sound->events, sounds);
        QCOMPARE(focusName(), focus);
        QCOMPARE(w->txtReaderCode->text(), readerField);
        QCOMPARE(w->txtSelItem->text(), QString());
        // Without a list to choose from, the grid must have no model at all; an empty model would
        // fail here.
        if (gridRows < 0) {
            QVERIFY(!w->dataGridReader->model());
            return;
        }
        // The grid has to show the window's own Readermodel, because chooseFromGrid edits cells
        // through that pointer. Column 0 is the button, column 1 the id and column 2 the name.
        QCOMPARE(w->dataGridReader->model(), w->Readermodel);
        QCOMPARE(w->Readermodel->rowCount(), gridRows);
        QCOMPARE(w->Readermodel->headerData(0, Qt::Horizontal).toString(), QStringLiteral("选择"));
        QCOMPARE(w->Readermodel->headerData(1, Qt::Horizontal).toString(), QStringLiteral("id"));
        QCOMPARE(w->Readermodel->index(0, 2).data().toString(), QStringLiteral("王明"));
        QCOMPARE(readerButton(w, 0)->text(), QStringLiteral("选择"));
    }

    // Server texts and typed codes with markup show as they are: every label of the window is plain
    // text, so an <img> in a department loads no file and <b> changes no look.
    void markupShowsAsTyped() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        const QString department = QStringLiteral("<b>高一</b><img src=\"/etc/hostname\">");
        // The markup is stored on the server first, so it reaches the label through a real lookup.
        // Binding it as a parameter avoids escaping its quotes in the SQL.
        f->server.execute("update users set 部门=? where 编号='S2023004'", desk::Json::array({department.toStdString()}));
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        QCOMPARE(w->tbReaderDepart->text(), department);
        // A widget on a hidden tab page cannot hold the keyboard focus, so the tab with the return
        // field is brought up before the scan.
        w->tabs->setCurrentIndex(6);
        scan(w->txtItemSCZDgh, QStringLiteral("<i>X</i>"));
        QCOMPARE(w->lbguihuanTishi->text(), QStringLiteral("没查到[项目速查字段][<i>X</i>]未还记录。"));
        // findChildren searches the whole widget tree. A label added later with Qt's default
        // Qt::AutoText fails here, and the message gives its object name.
        for (const QLabel *label : w->findChildren<QLabel *>())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    }

    // Picking from the grid looks the reader up by id, keeps the list, and finds readers who are
    // no longer valid (an edited id cell is used as it stands).
    void chooseFromGrid() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        w->rbAnUserName->click();
        scan(w->txtReaderCode, QStringLiteral("王 明"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("请选择读者"));

        // The id is read before the click, so the panel is compared with what the list offered and
        // not with a value read after the lookup.
        const QString secondId = w->Readermodel->index(1, 1).data().toString();
        readerButton(w, 1)->click();
        QCOMPARE(w->tbReaderId->text(), secondId);
        QCOMPARE(w->tbReaderName->text(), QStringLiteral("王明"));
        // Each 王明 is judged by his own loans: S2023002 has an overdue one, S2023029 none.
        QCOMPARE(w->tbReaderCode->text(), QStringLiteral("S2023029"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        QCOMPARE(w->tbReaderWHShu->text(), QStringLiteral("0"));
        QCOMPARE(w->Readermodel->rowCount(), 2);
        QCOMPARE(f->fakes.sound->events, (QStringList{QStringLiteral("say:王明"), Kejie}));

        // The id is asked from the server, as the list cannot supply it: a typed lookup does not
        // return this reader.
        const QString invalidId = text(f->server.queryText("select id from users where 编号='S2023030'"));
        // Row 0 gets another id after its button was made. That the click then shows the reader of
        // the new id proves that the id is read from the cell at click time and not stored with
        // the button.
        w->Readermodel->setData(w->Readermodel->index(0, 1), invalidId);
        readerButton(w, 0)->click();
        QCOMPARE(w->tbReaderName->text(), QStringLiteral("董悦"));
        // 有效 is 0 and the verdict is still 可借: the lookup by id neither filters on validity nor
        // refuses for it.
        QCOMPARE(w->tbReaderYouxiao->text(), QStringLiteral("0"));
        QCOMPARE(w->tbUserSCZDval->text(), QStringLiteral("S2023030"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
    }

    void verdicts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("setUp");
        QTest::addColumn<QDateTime>("clock");
        QTest::addColumn<bool>("loanDays");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<bool>("loanDaysAfter");

        // Going through whole seconds drops the milliseconds from the clock.
        const QDateTime today = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        // A fixed day makes the cut-off predictable: with 7 loan days, 15 June 2030 gives 8 June.
        const QDateTime june15(QDate(2030, 6, 15), QTime(10, 0, 0));
        // Three allowed and three open leave 0, so the limit refuses. The verdict text carries the
        // limit itself.
        QTest::newRow("student at the limit") << "S2023001" << QStringList{} << today << true << "限借3次"
                                              << "3"
                                              << "3"
                                              << "0" << true;
        // The box starts unchecked and ends checked: looking up a student switches the overdue
        // test on.
        QTest::newRow("student without loans, overdue test run")
            << "S2023004" << QStringList{"update jieyue set 状态='0' where 姓名='陈晨'"} << today << false << "可借"
            << "3"
            << "0"
            << "3" << true;
        // Of the lookup's requests only the overdue test names 借出时间: without that column just
        // this request fails, which shows that the test runs for a student without open loans.
        QTest::newRow("student without loans, overdue test failing")
            << "S2023004"
            << QStringList{"update jieyue set 状态='0' where 姓名='陈晨'",
                           "alter table jieyue rename column 借出时间 to 借出日期"}
            << today << false << "查询读者"
            << "3"
            << "0"
            << "3" << true;
        // One open loan of three leaves 2, so the limit would still allow a loan; the refusal
        // comes from the overdue test alone.
        QTest::newRow("student overdue") << "S2023003" << QStringList{} << today << true << "超期未还"
                                         << "3"
                                         << "1"
                                         << "2" << true;
        // A non-student has no limit, so both the limit and the remaining number read 不限 although
        // two loans are open.
        QTest::newRow("non-student overdue, days checked") << "T1001" << QStringList{} << today << true << "超期未还"
                                                           << "不限"
                                                           << "2"
                                                           << "不限" << true;
        // Same reader and same loans as the row above. For a non-student the box decides:
        // unchecked, it skips the overdue test, and the lookup leaves it unchecked.
        QTest::newRow("non-student overdue, days unchecked") << "T1001" << QStringList{} << today << false << "可借"
                                                             << "不限"
                                                             << "2"
                                                             << "不限" << false;
        // From 8 June 08:00 to 15 June 10:00 is seven days and two hours, yet the loan is not
        // overdue: the test compares calendar days, not elapsed hours.
        QTest::newRow("lent on the cut-off day")
            << "T1004" << onlyLoanOf刘志强("2030-06-08 08:00:00") << june15 << true << "可借"
            << "不限"
            << "1"
            << "不限" << true;
        // This loan is only 8 hours and 1 second older than the one above, but it falls on 7 June,
        // before the cut-off day, and so counts as overdue.
        QTest::newRow("lent the day before")
            << "T1004" << onlyLoanOf刘志强("2030-06-07 23:59:59") << june15 << true << "超期未还"
            << "不限"
            << "1"
            << "不限" << true;
        // S2023029 王明 holds nothing; the overdue loan of S2023002 王明, another student, is not his.
        QTest::newRow("a namesake's overdue loan is not his") << "S2023029" << QStringList{} << today << true << "可借"
                                                              << "3"
                                                              << "0"
                                                              << "3" << true;
        QTest::newRow("the namesake with the overdue loan")
            << "S2023002" << QStringList{} << today << true << "超期未还"
            << "3"
            << "1"
            << "2" << true;
    }
    // The panel, the verdict, and the confirmation: speech, then the cue (the focus still in the
    // reader field), then the focus move.
    void verdicts() {
        QFETCH(QString, code);
        QFETCH(QStringList, setUp);
        QFETCH(QDateTime, clock);
        QFETCH(bool, loanDays);
        QFETCH(QString, verdict);
        QFETCH(QString, limit);
        QFETCH(QString, open);
        QFETCH(QString, remaining);
        QFETCH(bool, loanDaysAfter);
        // The row's clock goes into the desk, so the cut-off day follows from the row and not from
        // the day of the run.
        auto f = lendingDesk(clock);
        MainWindow *w = f->window();
        for (const QString &sql : setUp)
            f->server.execute(sql.toStdString());
        // The box is set before the scan because the lookup reads it, and may change it, while it
        // runs.
        w->cbXTianshu->setChecked(loanDays);

        scan(w->txtReaderCode, code);

        QCOMPARE(w->tbReaderKejie->text(), verdict);
        QCOMPARE(w->tbReaderCode->text(), code);
        QCOMPARE(w->tbUserSCZDval->text(), code);
        QCOMPARE(w->tbReaderXJShu->text(), limit);
        QCOMPARE(w->tbReaderWHShu->text(), open);
        QCOMPARE(w->tbReaderKJShu->text(), remaining);
        // The loan days are 7 for all rows, students or not. The dates of the two cut-off rows
        // depend on this number.
        QCOMPARE(w->tbReaderTShu->text(), QStringLiteral("7"));
        QCOMPARE(w->cbXTianshu->isChecked(), loanDaysAfter);
        if (verdict == QStringLiteral("查询读者")) { // the lookup ended at a failed request: no lend possible
            QVERIFY(f->fakes.sound->events.isEmpty());
            QCOMPARE(w->tbReaderName->text(), QStringLiteral("陈晨"));
            // A failed request keeps the code in the field, unlike a refusal, which empties it.
            // The panel is already filled by then, as the name above shows.
            QCOMPARE(w->txtReaderCode->text(), code);
            return;
        }
        // A list with one entry also proves that exactly one cue was played. Had the focus moved
        // before the cue, the entry would name another widget.
        QCOMPARE(sound(*f).focusAtCue, QStringList{QStringLiteral("txtReaderCode")});
        if (verdict == QStringLiteral("可借")) {
            QCOMPARE(w->tbReaderKejie->styleSheet(), QStringLiteral("color: green; "));
            QCOMPARE(f->fakes.sound->events, (QStringList{QStringLiteral("say:") + w->tbReaderName->text(), Kejie}));
            QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
        } else {
            QCOMPARE(w->tbReaderKejie->styleSheet(), QStringLiteral("color: red; "));
            // A refusal is not spoken: the cue is its only sound, and the reader's name appears on
            // the panel alone.
            QCOMPARE(f->fakes.sound->events, QStringList{Bunengjie});
            QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
            QCOMPARE(w->txtReaderCode->text(), QString());
        }
    }

    // A student lookup checks cbXTianshu again after the operator unchecked it.
    void studentChecksLoanDaysAgain() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        w->cbXTianshu->setChecked(false);
        scan(w->txtReaderCode, QStringLiteral("T1001"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        QVERIFY(w->cbXTianshu->isChecked());
        scan(w->txtReaderCode, QStringLiteral("T1001"));
        // This is the reader who was allowed two scans earlier, with the same loans. Only the box
        // has changed, switched on by the student in between, and it stays on for the readers that
        // follow.
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("超期未还"));
    }

    // The boxes column is the number of message boxes expected when the speech engine does not
    // work.
    void failingSpeech_data() {
        QTest::addColumn<bool>("speech");
        QTest::addColumn<int>("boxes");
        QTest::newRow("speech on: the box, then cue and focus") << true << 1;
        QTest::newRow("speech off: no box") << false << 0;
    }
    void failingSpeech() {
        QFETCH(bool, speech);
        QFETCH(int, boxes);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // The engine is broken in both rows. With speech switched off it must not be noticed,
        // because nothing asks for it.
        f->fakes.sound->speechWorks = false;
        w->cbSoundR->setChecked(speech);

        scan(w->txtReaderCode, QStringLiteral("S2023004"));

        // The cast is needed because QCOMPARE wants the same type on both sides, and size() need
        // not return an int.
        QCOMPARE(int(f->fakes.dialogs->shown.size()), boxes);
        if (boxes) {
            QCOMPARE(f->fakes.dialogs->shown[0].kind, QStringLiteral("critical"));
            QCOMPARE(f->fakes.dialogs->shown[0].title, QStringLiteral("错误"));
            QVERIFY(f->fakes.dialogs->shown[0].text.startsWith(QStringLiteral("初始化语音引擎失败:")));
            // The text must be longer than the fixed prefix, so that the box also gives a reason
            // and does not end at the colon.
            QVERIFY(f->fakes.dialogs->shown[0].text.size() > QStringLiteral("初始化语音引擎失败:").size());
        }
        // The cue is expected with and without the error box: failed speech must not stop the rest
        // of the confirmation, and the reader stays accepted.
        QCOMPARE(f->fakes.sound->events, QStringList{Kejie});
        QCOMPARE(sound(*f).focusAtCue, QStringList{QStringLiteral("txtReaderCode")});
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
    }

    // With both lending-tab sound boxes off nothing sounds and the desk behaves the same.
    void silentDesk() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // The two boxes are separate: failingSpeech still hears the cue with cbSoundR off, so
        // silence needs both unchecked.
        w->cbSoundR->setChecked(false);
        w->cbSounJCState->setChecked(false);
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
        // The second scan takes the refusing path on the same desk. The event list is checked once
        // at the end and so covers both outcomes.
        scan(w->txtReaderCode, QStringLiteral("S2023001"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("限借3次"));
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QVERIFY(f->fakes.sound->events.isEmpty());
    }

    void photo_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("shown");
        QTest::newRow("photo") << "S2023004" << true;
        QTest::newRow("path with backslashes") << "T1003" << true;
        QTest::newRow("no photo") << "T1008" << false;
    }
    void photo() {
        QFETCH(QString, code);
        QFETCH(bool, shown);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        scan(w->txtReaderCode, code);
        // The reader is checked first, so that a missing photo in the last row cannot come from a
        // lookup that found nobody.
        QCOMPARE(w->tbReaderCode->text(), code);
        // Qt::ReturnByValue picks the overload that returns a QPixmap and not a pointer. A label
        // without a picture then gives a null pixmap, which isNull() can test.
        const QPixmap photo = w->lbSelReaderImg->pixmap(Qt::ReturnByValue);
        QCOMPARE(!photo.isNull(), shown);
        if (shown)
            QVERIFY(photo.width() <= 100 && photo.height() <= 135);
        // The label keeps its size with or without a photo, so the picture has to be fitted to the
        // label and never the other way round.
        QCOMPARE(w->lbSelReaderImg->size(), QSize(100, 135));
    }

    // " X↓" empties the field; the radio buttons hand the focus back and keep the text.
    void readerFieldControls() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // The text is typed before the mode changes, so that the checks can tell keeping it (radio
        // button) from emptying it (clear button).
        typeInto(w->txtReaderCode, QStringLiteral("王"));
        w->rbAnUserName->click();
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QCOMPARE(w->txtReaderCode->text(), QStringLiteral("王"));
        w->btReaderNameClear->click();
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QCOMPARE(w->txtReaderCode->text(), QString());
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates in this program. The .moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ReaderDeskTest)
#include "tst_readerdesk.moc"
