// The item side of the lending tab against the reference server: the reader check, the code checks,
// item lookup and lending, non-library lends, summaries, and what every lend leaves behind.
#include "LendingDesk.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>

using namespace desk::test;

namespace {

// The fake sound player keeps a list of events, a file as "mp3:" plus its path and a spoken text
// as "say:" plus the words, so a test can compare cues as plain strings.
const QString Jiechu = QStringLiteral("mp3:lib/jiechu.mp3");
// Expected twice in readerCheck: as the text of the message label and, with "say:" in front, as
// the only sound.
const QString NoReaderPrompt = QStringLiteral("请先查询可借读者。");

// 陈晨 (S2023004), a student who may borrow, as the panel shows her.
const QStringList Reader陈晨 = {"S2023004", "s2023004", "陈晨", "高二(2)班"};

// Builds the twelve values in the order newestRecord returns them: 0 to 2 identifier, code and
// summary, 3 to 6 the reader, 7 the state "1", 8 the lending operator, 9 the lending time, 10 and
// 11 the empty return fields. checkLent picks values by these positions, so a change of order here
// must be followed there.
QStringList expectedRecord(const QString &identifier, const QString &code, const QString &summary,
                           const QDateTime &time, const QStringList &reader = Reader陈晨) {
    return QStringList{identifier, code, summary} + reader +
           QStringList{"1", "admin", time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), "", ""};
}

// The lend buttons are widgets laid over column 0, not model data, so they are fetched through the
// index. The grid must have a model when this is called; a cell without a button gives null.
QPushButton *itemButton(MainWindow *w, int row) {
    return qobject_cast<QPushButton *>(w->dataGridSelItem_2->indexWidget(w->dataGridSelItem_2->model()->index(row, 0)));
}

// Finds a box by its caption, which is the server's field name. A field without a box gives null,
// and summaries uses the result directly, so its rows may name only fields that have one.
QCheckBox *summaryBox(MainWindow *w, const QString &field) {
    for (QCheckBox *box : w->PnlCBZhaiyao->findChildren<QCheckBox *>())
        if (box->text() == field)
            return box;
    return nullptr;
}

// The summary of a demo item with all three summary fields checked, in server order.
QString demoSummary(const DeskFixture &f, int id) {
    // In SQL a null operand makes the whole || result null, and empty values at the ends would
    // keep their separators here, while the desk is expected to drop them. Use it only for items
    // whose three fields are filled.
    return text(f.server.queryText("select 名称||'◇'||类别||'◇'||型号 from item where id=?", Json::array({id})));
}

// The newest log entry is the last text block, so an entry must stay a single block for this to
// return it whole.
QString lastLogLine(MainWindow *w) {
    return w->txtJiechuJilu->document()->lastBlock().text();
}

// What every written lend leaves: exactly one new record holding the twelve values, the cue, the
// message, the log line, the reset panel, the newest record in the grid, and an empty reader field
// with the focus.
void checkLent(DeskFixture &f, int recordsBefore, const QStringList &record, const QString &message) {
    // A failing QCOMPARE returns from this helper only; the calling test then runs on with its
    // next statement.
    MainWindow *w = f.window();
    // The count comes first: with exactly one more record, the newest one compared next must be
    // the one this lend wrote.
    QCOMPARE(recordCount(f), recordsBefore + 1);
    QCOMPARE(newestRecord(f), record);
    // Only the last event is compared, because the reader lookup before the lend has left its own
    // sounds in the list.
    QCOMPARE(f.fakes.sound->events.last(), Jiechu);
    QCOMPARE(w->lbJiechuTishi->text(), message);
    // From the record this takes the time (9), code (1), summary (2) and reader's name (5), as in
    // "借出记录：[time]2024000150,summary,陈晨".
    QCOMPARE(lastLogLine(w),
             QStringLiteral("借出记录：[") + record[9] + "]" + record[1] + "," + record[2] + "," + record[5]);
    // Back to the verdict of a desk without a lookup, with which readerCheck shows that the next
    // item is refused. One lookup therefore serves one lend.
    QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("查询读者"));
    // QString() equals any empty string, so these checks ask for no text, whether null or merely
    // empty.
    for (const QLabel *label :
         {w->tbReaderId, w->tbReaderName, w->tbReaderUser, w->tbUserSCZDval, w->tbReaderWHShu, w->lbITEMBIAOSHI_3val})
        QCOMPARE(label->text(), QString());
    // The two counters go back to "0" rather than to an empty text.
    QCOMPARE(w->tbReaderYouxiao->text(), QStringLiteral("0"));
    QCOMPARE(w->lbSelItemNum->text(), QStringLiteral("0"));
    QVERIFY(!w->dataGridReader->model());
    // The model is read from the view here, after the lend, since the list of found items has
    // given way to the grid of lending records.
    const QAbstractItemModel *grid = w->dataGridSelItem_2->model();
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), 1);
    // Thirteen columns are the record's id and its twelve values. Grid column n+1 thus holds
    // record[n], which is why record[1] is looked for in column 2.
    QCOMPARE(grid->columnCount(), 13);
    QCOMPARE(grid->headerData(1, Qt::Horizontal).toString(), QStringLiteral("项目标识"));
    // Row 0 has to be the record just written, so its id is the highest in the table.
    QCOMPARE(grid->index(0, 0).data().toString(), text(f.server.queryText("select max(id) from jieyue")));
    QCOMPARE(grid->index(0, 2).data().toString(), record[1]);
    QCOMPARE(w->txtSelItem->text(), QString());
    QCOMPARE(w->txtReaderCode->text(), QString());
    // The next scan must start with a reader. scannerBurst depends on this, as its second reader
    // code is typed with no click in between.
    QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
}

} // namespace

// Each test builds its own desk with lendingDesk(), so records, options and sounds do not carry
// over from one test or data row to the next. A slot ending in _data supplies the rows for the
// slot of the same name.
class ItemDeskTest : public QObject {
    Q_OBJECT

private slots:
    // One row for each verdict other than "可借" that the item side must refuse. An empty readerMode
    // means that no lookup is made at all.
    void readerCheck_data() {
        QTest::addColumn<QString>("readerMode");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("no lookup yet") << ""
                                       << ""
                                       << "查询读者";
        QTest::newRow("blank code") << "code"
                                    << "  "
                                    << "字段为空";
        QTest::newRow("blank name") << "name"
                                    << " "
                                    << "姓名为空";
        QTest::newRow("no reader") << "code"
                                   << "S9999999"
                                   << "无读者";
        // The lookup succeeds here but leaves a choice open, and an open choice must block a lend
        // just as a missing reader does.
        QTest::newRow("several readers") << "name"
                                         << "王 明"
                                         << "请选择读者";
        QTest::newRow("overdue") << "code"
                                 << "S2023003"
                                 << "超期未还";
        QTest::newRow("at the limit") << "code"
                                      << "S2023001"
                                      << "限借3次";
    }
    // Item lookup and the non-library button alike refuse without a reader who may borrow.
    void readerCheck() {
        QFETCH(QString, readerMode);
        QFETCH(QString, reader);
        QFETCH(QString, verdict);
        // Both ways of lending run on a fresh desk, because the first refusal already empties the
        // fields and moves the focus the second pass checks.
        for (const bool nonLibraryButton : {false, true}) {
            auto f = lendingDesk();
            MainWindow *w = f->window();
            // Skipped for the row without a lookup, which tests the verdict the desk starts with.
            if (!readerMode.isEmpty()) {
                (readerMode == QStringLiteral("name") ? w->rbAnUserName : w->rbAnUserSCZD)->click();
                scan(w->txtReaderCode, reader);
            }
            QCOMPARE(w->tbReaderKejie->text(), verdict);
            const int before = recordCount(*f);
            // The lookup may have made sounds of its own; clearing them lets the list below be
            // compared as a whole.
            f->fakes.sound->events.clear();

            if (nonLibraryButton) {
                // The code has nine characters and the summary is filled, so the missing reader is
                // the only ground left for refusing.
                w->txtSelItem->setText(QStringLiteral("FK2024009"));
                w->txtNoDbJiechu->setText(QStringLiteral("自带书"));
                w->btNoDbJiechu->click();
            } else {
                // This code belongs to a valid item, so the refusal cannot come from the item
                // lookup.
                scan(w->txtSelItem, QStringLiteral("2024000010"));
            }

            QCOMPARE(w->lbJiechuTishi->text(), NoReaderPrompt);
            QCOMPARE(f->fakes.sound->events, QStringList{QStringLiteral("say:") + NoReaderPrompt});
            // The item code is dropped as well: after finding a reader, the operator has to scan
            // the item again.
            QCOMPARE(w->txtSelItem->text(), QString());
            QCOMPARE(w->txtReaderCode->text(), QString());
            QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
            QCOMPARE(recordCount(*f), before);
            QVERIFY(f->fakes.dialogs->shown.empty());
        }
    }

    // The column nine sets the option cbItem9str, which demands at least nine characters before a
    // lookup is made.
    void codeChecks_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("nine");
        QTest::addColumn<QString>("prompt");
        // Blanks are trimmed before the length is judged, so three of them count as empty and not
        // as too short.
        QTest::newRow("empty") << "   " << true << "项目不能为空。";
        QTest::newRow("8 characters, rule on") << "20240001" << true << "项目不能少于9个字符。";
        // The same eight characters as in the row above: with the rule off they get as far as the
        // server, and the prompt changes from too short to not found.
        QTest::newRow("8 characters, rule off: looked up") << "20240001" << false << "没查询到[20240001]";
        // The prompt quotes the code without its outer blanks, which shows that the trimmed text
        // is searched.
        QTest::newRow("unknown code") << " 2099999999 " << true << "没查询到[2099999999]";
        // This code differs from an unknown one only in the database; the desk gives the same
        // answer for both.
        QTest::newRow("invalid item") << "2024000201" << true << "没查询到[2024000201]";
    }
    // Refused and unknown codes: a prompt, no sound, an empty item field with the focus, no lend.
    void codeChecks() {
        QFETCH(QString, code);
        QFETCH(bool, nine);
        QFETCH(QString, prompt);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        w->cbItem9str->setChecked(nine);
        // The reader has to be judged first, or every row would end at the prompt for a reader
        // instead of its own.
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        const int before = recordCount(*f);
        f->fakes.sound->events.clear();

        scan(w->txtSelItem, code);

        QCOMPARE(w->lbJiechuTishi->text(), prompt);
        QCOMPARE(w->lbSelItemNum->text(), QStringLiteral("0"));
        QVERIFY(!w->dataGridSelItem_2->model());
        QCOMPARE(w->txtSelItem->text(), QString());
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));
        // A bad code does not cost the reader the verdict: the next code can be scanned without a
        // new lookup.
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        QVERIFY(f->fakes.sound->events.isEmpty());
        QCOMPARE(recordCount(*f), before);
    }

    // Two valid items share a code: the newer is listed first and the first-row lend takes it.
    void firstRowLend() {
        // The first-row option is left as the desk starts with it, which is on; rowButtonLend has
        // to switch it off.
        auto f = lendingDesk();
        MainWindow *w = f->window();
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        const int before = recordCount(*f);
        scan(w->txtSelItem, QStringLiteral("2024000150"));
        // Items 150 and 151 share the code 2024000150. The newer, 151, is in the first row, so its
        // identifier ZC-000151 and its summary must be in the record.
        checkLent(*f, before,
                  expectedRecord(QStringLiteral("ZC-000151"), QStringLiteral("2024000150"), demoSummary(*f, 151),
                                 f->fakes.clock),
                  QStringLiteral("项目首条已借出。"));
        // The sounds were never cleared, so this is the whole sequence: the reader's name, the cue
        // for the verdict, the cue for the lend, and nothing for the item lookup.
        QCOMPARE(f->fakes.sound->events, (QStringList{"say:陈晨", "mp3:lib/kejie.mp3", Jiechu}));
    }

    // Without the first-row option the list stays; a row button lends that row's item.
    void rowButtonLend() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // Must be set before the item scan, which would otherwise lend the first row at once.
        w->cbShoutiaoJiechu->setChecked(false);
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        const int before = recordCount(*f);
        scan(w->txtSelItem, QStringLiteral("2024000150"));

        QCOMPARE(w->lbJiechuTishi->text(), QStringLiteral("[2024000150]有2条。"));
        QCOMPARE(w->lbSelItemNum->text(), QStringLiteral("2"));
        // Here column 0 holds the buttons, so the item's id is in column 1, unlike in the record
        // grid that replaces this one after a lend.
        const QAbstractItemModel *grid = w->dataGridSelItem_2->model();
        QCOMPARE(grid->headerData(0, Qt::Horizontal).toString(), QStringLiteral("选择"));
        QCOMPARE(grid->headerData(3, Qt::Horizontal).toString(), QStringLiteral("资产编号"));
        QCOMPARE(grid->index(0, 1).data().toString(), QStringLiteral("151"));
        QCOMPARE(grid->index(1, 1).data().toString(), QStringLiteral("150"));
        QCOMPARE(itemButton(w, 1)->text(), QStringLiteral("借出"));
        // Listing the items must not write anything; only the button does.
        QCOMPARE(recordCount(*f), before);
        QCOMPARE(focusName(), QStringLiteral("txtSelItem"));

        // Row 1 is item 150, the older of the two. The message counts rows from one and so speaks
        // of "第(2)条". The pointer grid should not be used after this click, since the lend puts
        // another model in place.
        itemButton(w, 1)->click();
        checkLent(*f, before,
                  expectedRecord(QStringLiteral("ZC-000150"), QStringLiteral("2024000150"), demoSummary(*f, 150),
                                 f->fakes.clock),
                  QStringLiteral("第(2)条项目已借出。"));
    }

    // The columns option and nine set the check boxes for non-library lending and for the
    // nine-character rule. An empty box means that no dialog may appear.
    void nonLibrary_data() {
        QTest::addColumn<bool>("option");
        QTest::addColumn<bool>("nine");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("focus");
        // The code belongs to an invalid item, so the lookup finds nothing and the option turns
        // the scan into a non-library lend. The blanks around the summary must not reach the
        // record.
        QTest::newRow("invalid item lent as non-library") << true << true << "2024000201"
                                                          << " 自带书 "
                                                          << "非库项目已借出。"
                                                          << ""
                                                          << "txtReaderCode";
        QTest::newRow("option off") << false << true << "2024000201"
                                    << "自带书"
                                    << "没查询到[2024000201]"
                                    << ""
                                    << "txtSelItem";
        // The prompt appears on the label and in a dialog, and the focus goes to the summary, the
        // field to be filled in, instead of the item code.
        QTest::newRow("empty summary") << true << true << "FK2024009"
                                       << "  "
                                       << "非库项目摘要不能为空。"
                                       << "非库项目摘要不能为空。"
                                       << "txtNoDbJiechu";
        // The general rule is off so that the eight characters get past it; the refusal then comes
        // from the non-library lend, which keeps its own minimum of nine.
        QTest::newRow("8 characters") << true << false << "FK202400"
                                      << "自带书"
                                      << "非库项目速查字段不能少于9个字符。"
                                      << "非库项目按速查字段，且不能少于9个字符。"
                                      << "txtSelItem";
    }
    void nonLibrary() {
        QFETCH(bool, option);
        QFETCH(bool, nine);
        QFETCH(QString, code);
        QFETCH(QString, summary);
        QFETCH(QString, prompt);
        QFETCH(QString, box);
        QFETCH(QString, focus);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        w->cbNoDbJiechu->setChecked(option);
        w->cbItem9str->setChecked(nine);
        w->txtNoDbJiechu->setText(summary);
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        const int before = recordCount(*f);

        scan(w->txtSelItem, code);

        // The single successful row has its label and focus checked by checkLent; what follows the
        // return holds for refusals only.
        if (prompt == QStringLiteral("非库项目已借出。")) {
            // Without a library item there is no identifier to copy, so the fixed text 非库项目 takes
            // its place.
            checkLent(*f, before, expectedRecord(QStringLiteral("非库项目"), code, summary.trimmed(), f->fakes.clock),
                      prompt);
            return;
        }
        QCOMPARE(w->lbJiechuTishi->text(), prompt);
        QCOMPARE(recordCount(*f), before);
        QCOMPARE(focusName(), focus);
        // Both sides are std::size_t because QCOMPARE wants the same type on each. It also guards
        // the access to shown[0] below, as a mismatch ends the test here.
        QCOMPARE(f->fakes.dialogs->shown.size(), box.isEmpty() ? std::size_t(0) : std::size_t(1));
        if (!box.isEmpty()) {
            QCOMPARE(f->fakes.dialogs->shown[0].title, QStringLiteral("错误"));
            QCOMPARE(f->fakes.dialogs->shown[0].text, box);
        }
    }

    // The button lends a typed code for the judged reader.
    void nonLibraryButton() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        const int before = recordCount(*f);
        // keyClicks types without Enter, so no item lookup starts and the code is still in the
        // field when the button is clicked.
        QTest::keyClicks(w->txtSelItem, QStringLiteral("FK2024009"));
        w->txtNoDbJiechu->setText(QStringLiteral("延长线"));
        w->btNoDbJiechu->click();
        checkLent(*f, before,
                  expectedRecord(QStringLiteral("非库项目"), QStringLiteral("FK2024009"), QStringLiteral("延长线"),
                                 f->fakes.clock),
                  QStringLiteral("非库项目已借出。"));
    }

    void summaries_data() {
        QTest::addColumn<QStringList>("itemValues"); // 条码, 名称, 类别, 型号, 资产编号 (<null> for null)
        QTest::addColumn<QStringList>("unchecked");
        QTest::addColumn<bool>("byIdentifier");
        QTest::addColumn<QString>("summary");
        // An empty value between two filled ones keeps its place: "A", "" and "B" give "A◇◇B".
        QTest::newRow("A, empty, B") << QStringList{"2024000020", "A", "", "B", "ZC-000020"} << QStringList{} << false
                                     << "A◇◇B";
        // An empty value at the front leaves no separator behind, and the unchecked 型号 keeps its
        // value C out, so only "A" remains.
        QTest::newRow("empty, A") << QStringList{"2024000020", "", "A", "C", "ZC-000020"} << QStringList{"型号"}
                                  << false << "A";
        // An empty summary is accepted for a library item, while a non-library lend refuses it.
        QTest::newRow("every box unchecked") << QStringList{"2024000020", "A", "B", "C", "ZC-000020"}
                                             << QStringList{"名称", "类别", "型号"} << false << "";
        // Nulls at both ends vanish together with their separators, giving "A" and not "◇A◇".
        QTest::newRow("null summary values")
            << QStringList{"2024000020", "<null>", "A", "<null>", "ZC-000020"} << QStringList{} << false << "A";
        QTest::newRow("null identifier") << QStringList{"2024000020", "A", "B", "C", "<null>"} << QStringList{} << false
                                         << "A◇B◇C";
        // An item without a code cannot be found by code, so this row searches by 资产编号.
        QTest::newRow("null quick-lookup value")
            << QStringList{"<null>", "A", "B", "C", "ZC-000020"} << QStringList{} << true << "A◇B◇C";
    }
    // The summary from the checked boxes in server order; nulls in the item count as empty text.
    void summaries() {
        QFETCH(QStringList, itemValues);
        QFETCH(QStringList, unchecked);
        QFETCH(bool, byIdentifier);
        QFETCH(QString, summary);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // The values must stay in the order of the columns in the update below. The marker <null>
        // becomes a default Json, which is null and not an empty string.
        Json params = Json::array();
        for (const QString &value : itemValues)
            params.push_back(value == QStringLiteral("<null>") ? Json() : Json(value.toStdString()));
        f->server.execute("update item set 条码=?, 名称=?, 类别=?, 型号=?, 资产编号=? where id=20", params);
        for (const QString &field : unchecked)
            summaryBox(w, field)->setChecked(false);
        const QString searched = byIdentifier ? QStringLiteral("ZC-000020") : QStringLiteral("2024000020");
        // The radio button switches the search from the code to another field, and the list then
        // names that field.
        if (byIdentifier) {
            w->rbAnItemQita->click();
            w->cmbSelItem->setCurrentText(QStringLiteral("资产编号"));
        }
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        const int before = recordCount(*f);

        scan(w->txtSelItem, searched);

        // The record holds empty text where the item has null, so the marker is turned into an
        // empty string for the comparison.
        auto nullIsEmpty = [](const QString &value) { return value == QStringLiteral("<null>") ? QString() : value; };
        checkLent(*f, before,
                  expectedRecord(nullIsEmpty(itemValues[4]), nullIsEmpty(itemValues[0]), summary, f->fakes.clock),
                  QStringLiteral("项目首条已借出。"));
    }

    void summaryBoxesAllOrNone() {
        auto f = lendingDesk();
        MainWindow *w = f->window();
        const QList<QCheckBox *> boxes = w->PnlCBZhaiyao->findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 3);
        // Needed for the next step: setChecked signals only a real change, so the boxes could not
        // follow if this one were already off.
        QVERIFY(w->cbZhaiyao->isChecked());
        w->cbZhaiyao->setChecked(false);
        for (const QCheckBox *box : boxes)
            QVERIFY(!box->isChecked());
        w->cbZhaiyao->setChecked(true);
        for (const QCheckBox *box : boxes)
            QVERIFY(box->isChecked());
    }

    // Three ways for a write to fail: the server rejects the session, the insert runs but adds no
    // row, or the insert ends in an error.
    void refusedLend_data() {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("session refused") << "session";
        QTest::newRow("insert answered with 0") << "count";
        QTest::newRow("insert failing on the server") << "error";
    }
    // A lend the server does not write changes nothing: no cue, message, log line or reset.
    void refusedLend() {
        QFETCH(QString, refusal);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // The reader is looked up while the server still works normally, so that only the lend
        // itself meets the refusal.
        scan(w->txtReaderCode, QStringLiteral("S2023004"));
        // The other two refusals use triggers: raise(ignore) skips the row without an error, so
        // the insert reports 0 rows, while raise(abort) makes the statement fail.
        if (refusal == QStringLiteral("session")) // a failed login closes the desk's session
            w->sessn->selectusersByPassword(w->ipport, QStringLiteral("admin"), QStringLiteral("wrong"));
        else if (refusal == QStringLiteral("count"))
            f->server.execute(
                "create trigger if not exists refuse before insert on jieyue begin select raise(ignore); end");
        else
            f->server.execute(
                "create trigger if not exists refuse before insert on jieyue begin select raise(abort, 'full'); end");
        // Taken after the refusal is set up, so a new trigger cannot pass for a change made by the
        // lend. The digest also covers changes that leave the number of records the same.
        const QByteArray digest = f->server.databaseDigest();
        const int before = recordCount(*f);
        // The reader lookup has already made sounds, so the list is compared with this copy and
        // not with an empty one.
        const QStringList soundsBefore = f->fakes.sound->events;

        scan(w->txtSelItem, QStringLiteral("2024000010"));

        QCOMPARE(recordCount(*f), before);
        QCOMPARE(f->server.databaseDigest(), digest);
        QCOMPARE(f->fakes.sound->events, soundsBefore);
        // Only this refusal logs the operator out and shows a dialog. The checks after the return
        // expect a desk that is still in use.
        if (refusal == QStringLiteral("session")) { // the server no longer knows the login: log in again
            QVERIFY(w->lbDenglu->text().isEmpty());
            QCOMPARE(f->fakes.dialogs->shown.back().text, QStringLiteral("服务器已不认此次登录，未写入。请重新登录。"));
            return;
        }
        QVERIFY(f->fakes.dialogs->shown.empty());
        QVERIFY(w->txtJiechuJilu->toPlainText().isEmpty());
        // The lookup worked and only the insert was refused, so the label still shows its result.
        // Item, button, reader and code all stay, ready for another try.
        QCOMPARE(w->lbJiechuTishi->text(), QStringLiteral("[2024000010]有1条。"));
        QCOMPARE(w->lbSelItemNum->text(), QStringLiteral("1"));
        QCOMPARE(w->lbITEMBIAOSHI_3val->text(), QStringLiteral("ZC-000010"));
        QCOMPARE(w->dataGridSelItem_2->model()->rowCount(), 1);
        QCOMPARE(itemButton(w, 0)->text(), QStringLiteral("借出"));
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("可借"));
        QCOMPARE(w->tbReaderName->text(), QStringLiteral("陈晨"));
        QCOMPARE(w->txtSelItem->text(), QStringLiteral("2024000010"));
    }

    // The two lists run in parallel: readers[i] borrows items[i], so they must have the same
    // length.
    void scannerBurst_data() {
        QTest::addColumn<QStringList>("readers");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("one lend") << QStringList{"S2023004"} << QStringList{"2024000010"};
        QTest::newRow("two lends") << QStringList{"S2023004", "S2023005"} << QStringList{"2024000010", "2024000011"};
    }
    // A scanner types faster than the desk answers: the whole burst is queued before any of it is
    // delivered, and each key reaches the field that has the focus once the step before has ended.
    void scannerBurst() {
        QFETCH(QStringList, readers);
        // QFETCH makes a local copy, so the loop below may exchange items that are out for free
        // ones without touching the data row.
        QFETCH(QStringList, items);
        auto f = lendingDesk();
        MainWindow *w = f->window();
        // An item that is out would first ask to be taken back: the burst lends free ones.
        for (QString &item : items)
            if (f->server.queryText("select count(*) from jieyue where 状态='1' and 项目速查字段=?",
                                    Json::array({item.toStdString()})) != "0")
                item = QString::fromStdString(f->server.queryText(
                    "select 条码 from item i where 有效='1' and length(条码)>=9 and 条码 not in (?, ?) and not exists "
                    "(select 1 from jieyue where 状态='1' and 项目速查字段=i.条码) "
                    "group by 条码 having count(*)=1 order by min(id) limit 1",
                    Json::array({items.value(0).toStdString(), items.value(1).toStdString()})));
        // The keys go to whatever has the focus, so the burst works only if it starts in the
        // reader field.
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        const int before = recordCount(*f);
        // Records from before the burst may hold the same reader and item; the checks below count
        // only ids above this one.
        const std::int64_t lastId = std::stoll(f->server.queryText("select max(id) from jieyue"));
        // For two lends the text is S2023004, Enter, the first item, Enter, S2023005, Enter, the
        // second item, Enter, with "\r" standing for the Enter key.
        QString burst;
        for (int i = 0; i < readers.size(); ++i)
            burst += readers[i] + "\r" + items[i] + "\r";
        // Posted to the window and not to a field, so the target of each key is settled on
        // delivery, by the focus at that moment.
        postKeys(w->windowHandle(), burst);

        // Delivers the queued keys in order; the call after it handles events that are still
        // waiting.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        QCOMPARE(recordCount(*f), before + readers.size());
        // The total alone would not notice items written to the wrong reader, so each pair must be
        // found exactly once.
        for (int i = 0; i < readers.size(); ++i) {
            const Json match = Json::array({readers[i].toStdString(), items[i].toStdString()});
            QCOMPARE(
                f->server.queryText("select count(*) from jieyue where id > ? and 用户速查字段=? and 项目速查字段=?",
                                    Json::array({lastId, match[0], match[1]})),
                std::string("1"));
        }
        // After the last lend no key may be left over in the field, and the desk waits for the
        // next reader.
        QCOMPARE(focusName(), QStringLiteral("txtReaderCode"));
        QCOMPARE(w->txtReaderCode->text(), QString());
        QCOMPARE(w->tbReaderKejie->text(), QStringLiteral("查询读者"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ItemDeskTest)
#include "tst_itemdesk.moc"
