/*
 * Builds the real main window against fake services and a fresh run folder for each test, then
 * checks its widgets, its settings store and the recorded dialogs and sounds. A test that needs
 * stored settings must write them before it opens the window, because the window reads the store
 * while it is constructed. The open helpers differ in what they prepare: a bare window, one with
 * the desk tabs enabled, or one shown and active for focus checks. Store tests compare rows or a
 * digest of the file from outside the window, so they see what really reached the disk. The
 * message box test is the exception: it runs the production dialogs and answers them from a timer.
 */
#include "app/Dialogs.h"
#include "app/InputLook.h"
#include "app/MainWindow.h"
#include "support/FakeSeams.h"
#include "support/TempRunDir.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

using namespace desk::test;

namespace {

// Rows as the store keeps them: ipport, zhancun, 九字符, 首条借出, 语音, 非库借出, 非库摘要.
QStringList storeRow(const QString &nine, const QString &first, const QString &speech, const QString &nonLibrary) {
    // Seven values without the row's id. Rows read back with readStoreRow carry the id at index 0,
    // so every position there is one higher: 九字符 is index 2 here but index 3 in a row read back.
    return {"http://10.1.2.3:30303", "王老师", nine, first, speech, nonLibrary, "自带书"};
}

} // namespace

// Members are destroyed in reverse order of declaration, so the window would go before the fakes
// and the run folder even without cleanup(). Keep that order when adding members.
class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempRunDir> run;
    // Tests set the fakes' behaviour before opening the window where construction already depends
    // on it, and later read what the fakes recorded.
    FakeSeams fakes;
    // The open helpers return a borrowed pointer to this window; it dangles as soon as the window
    // is reset.
    std::unique_ptr<MainWindow> window;

    MainWindow *open() {
        window = std::make_unique<MainWindow>(nullptr, fakes.seams());
        return window.get();
    }
    // As after a login with full permission, so the desk tabs' controls take clicks.
    MainWindow *openUnlocked() {
        open();
        // Tabs 0 and 9 are left out because they are already enabled on a logged-out window.
        for (int i = 1; i <= 8; ++i)
            window->tabs->setTabEnabled(i, true);
        return window.get();
    }
    MainWindow *openShown() {
        open();
        window->show();
        window->activateWindow();
        // Qt reports a focus widget only for the active window, so focus comparisons depend on
        // this wait. A timeout only warns here, which explains a focus check that fails later in
        // the test.
        if (!QTest::qWaitForWindowActive(window.get()))
            qWarning("window did not become active");
        return window.get();
    }

private slots:
    void init() {
        run = std::make_unique<TempRunDir>();
        // Replaced while no window exists, so recorded dialogs and sounds or a changed fake
        // setting cannot leak from one test or data row into the next.
        fakes = FakeSeams();
    }
    void cleanup() {
        // The window goes first, so that it is never alive without the run folder that holds its
        // store.
        window.reset();
        run.reset();
    }

    void starts_logged_out_on_the_login_tab_with_every_reset_done() {
        MainWindow *w = openShown();
        // The shown window is needed for the focus check below; the other checks read widget state
        // that does not depend on visibility.
        QCOMPARE(w->tabs->currentIndex(), 0);
        for (int i = 1; i <= 8; ++i)
            QVERIFY2(!w->tabs->isTabEnabled(i), qPrintable(QString("tab %1").arg(i)));
        QVERIFY(w->tabs->isTabEnabled(0));
        QVERIFY(w->tabs->isTabEnabled(9));
        QCOMPARE(QApplication::focusWidget(), w->tbCUsername);
        QVERIFY(w->tbCUsername->text().isEmpty());
        QVERIFY(w->tbCPassword->text().isEmpty());

        QCOMPARE(w->lbdatype->text(), QString("Tavirel_借还客户端"));
        QCOMPARE(w->groupBox_4->title(), QString());
        QCOMPARE(w->lbZhiwenTab->text(), QString("登录"));
        QCOMPARE(w->tbReaderKejie->text(), QString("查询读者"));
        QCOMPARE(w->tbReaderKejie->styleSheet(), QString("color: red; "));
        for (QLabel *label : {w->lbWebState, w->tbDlState}) {
            QCOMPARE(label->styleSheet(), QString("color: red; "));
        }
        QCOMPARE(w->lbWebState->text(), QString("未初始化"));
        QCOMPARE(w->tbDlState->text(), QString("未登录")); // the logout at the end of construction
        QCOMPARE(w->tbDlState2->text(), QString("未登录。"));
        QVERIFY(w->lbDenglu->text().isEmpty());
        for (QLabel *label : {w->tbReaderYouxiao, w->lbSelItemNum, w->lbNumJilu})
            QCOMPARE(label->text(), QString("0"));
        for (QLabel *label :
             {w->lbdanwName,     w->lbZhiwenState, w->lbZhiwenState5,  w->lbZhiwenState6,  w->lbZhiwenState7,
              w->tbReaderId,     w->tbReaderName,  w->tbReaderCode,    w->lbITEMBIAOSHI_3, w->lbITEMBIAOSHI_3val,
              w->tbUserSCZDval,  w->tbItemSCZDgh,  w->lbITEMBIAOSHIgh, w->lbItemNumgh,     w->tbJiluId,
              w->lbguihuanTishi, w->tbUserSCZDgh,  w->imgZhiwen,       w->showLogo,        w->lbSelReaderImg})
            QVERIFY2(label->text().isEmpty(), qPrintable(label->objectName()));
        for (QTableView *grid : {w->dataGridReader, w->dataGridSelItem_2, w->dataGridSelItemgh, w->dataGridJilu})
            QVERIFY(grid->model() == nullptr);
        // The start-up connect of the fingerprint reader reports there; this run folder has no engine.
        QVERIFY(w->textEditStatus->toPlainText().startsWith("初始化指纹设备失败:"));
        // Left as the form builds them.
        QCOMPARE(w->lbJiechuTishi->text(), QString("借出提示"));
        QCOMPARE(w->tbUserSCZDjl->text(), QString("速查"));
        QCOMPARE(w->label_9->text(), QString("[摘要]"));
        QCOMPARE(w->lyCBZhaiyao->parentWidget(), w->PnlCBZhaiyao);
        QVERIFY(w->initializing);
        QCOMPARE(w->限借次数, 1);
        QCOMPARE(w->限借天数, 7);
    }

    void stored_options_are_shown_and_nothing_is_written_at_start() {
        // Three of these options default to checked, so finding them unchecked proves that the row
        // was read and not replaced by defaults.
        writeStore(run->storePath(), storeRow("0", "0", "0", "0"));
        // Digest and time are taken before the window exists, so a write during construction would
        // show up in the comparison.
        const QByteArray before = fileDigest(run->storePath());
        const QDateTime modified = QFileInfo(run->storePath()).lastModified();
        MainWindow *w = open();
        QVERIFY(!w->cbItem9str->isChecked());
        QVERIFY(!w->cbShoutiaoJiechu->isChecked());
        QVERIFY(!w->cbSoundR->isChecked());
        QVERIFY(!w->cbNoDbJiechu->isChecked());
        QCOMPARE(w->txtIpPort->text(), QString("http://10.1.2.3:30303"));
        QCOMPARE(w->ipport, QString("http://10.1.2.3:30303"));
        QCOMPARE(w->txtNoDbJiechu->text(), QString("自带书"));
        QVERIFY(w->tbCUsername->text().isEmpty()); // the remembered name waits for "暂存名"
        // Closing the window before comparing extends the check to anything written on
        // destruction. The pointer w must not be used after this.
        window.reset();
        QCOMPARE(fileDigest(run->storePath()), before);
        // The time catches a rewrite that leaves the same bytes, which the digest alone would
        // miss.
        QCOMPARE(QFileInfo(run->storePath()).lastModified(), modified);
        // SQLite keeps its rollback journal under this name beside the database, so a leftover one
        // would reveal an unfinished write.
        QVERIFY(!QFileInfo::exists(run->storePath() + "-journal"));
    }

    // The first three options are off only for exactly "0", while the non-library option is on
    // only for exactly "1". So "2" gives checked and unchecked, and " 1" does the same because the
    // value is not trimmed.
    void option_values_read_with_their_own_rules_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("firstThreeChecked");
        QTest::addColumn<bool>("nonLibraryChecked");
        QTest::newRow("1") << "1" << true << true;
        QTest::newRow("0") << "0" << false << false;
        QTest::newRow("2") << "2" << true << false;
        QTest::newRow("empty") << "" << true << false;
        QTest::newRow("yes") << "yes" << true << false;
        QTest::newRow(" 1") << " 1" << true << false;
    }
    void option_values_read_with_their_own_rules() {
        QFETCH(QString, value);
        QFETCH(bool, firstThreeChecked);
        QFETCH(bool, nonLibraryChecked);
        writeStore(run->storePath(), storeRow(value, value, value, value));
        MainWindow *w = open();
        QCOMPARE(w->cbItem9str->isChecked(), firstThreeChecked);
        QCOMPARE(w->cbShoutiaoJiechu->isChecked(), firstThreeChecked);
        QCOMPARE(w->cbSoundR->isChecked(), firstThreeChecked);
        QCOMPARE(w->cbNoDbJiechu->isChecked(), nonLibraryChecked);
        // Positions 3 to 6 are the four options. Odd values such as "yes" must stay in the store
        // as they were and not be normalised to "0" or "1" by loading.
        QCOMPARE(readStoreRow(run->storePath()).mid(3, 4), QStringList({value, value, value, value}));
    }

    void each_option_change_is_committed_at_once_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("position");
        // Positions count from the id at index 0 of the row read back, so 3 to 6 here match
        // indexes 2 to 5 of storeRow.
        QTest::newRow("九字符") << "cbItem9str" << 3;
        QTest::newRow("首条借出") << "cbShoutiaoJiechu" << 4;
        QTest::newRow("语音") << "cbSoundR" << 5;
        QTest::newRow("非库借出") << "cbNoDbJiechu" << 6;
    }
    void each_option_change_is_committed_at_once() {
        QFETCH(QString, box);
        QFETCH(int, position);
        writeStore(run->storePath(), storeRow("1", "1", "1", "1"));
        // click() does nothing on a disabled widget, so with locked tabs the box would never
        // change and nothing would be saved.
        MainWindow *w = openUnlocked();
        auto *check = w->findChild<QCheckBox *>(box);
        QVERIFY(check && check->isChecked());
        check->click();
        // The window is still open when the row is read through the file, so a save postponed
        // until closing would fail here.
        QCOMPARE(readStoreRow(run->storePath()).at(position), QString("0"));
        check->click();
        QCOMPARE(readStoreRow(run->storePath()).at(position), QString("1"));
        QVERIFY(fakes.dialogs->shown.empty());
    }

    void a_missing_store_is_created_with_the_defaults() {
        MainWindow *w = openUnlocked();
        // In order: id, address, remembered name, the three options that start on, the non-library
        // option that starts off, and its summary.
        QCOMPARE(readStoreRow(run->storePath()),
                 QStringList({"1", "http://192.168.1.10:30303", "", "1", "1", "1", "0", "非库摘要"}));
        QCOMPARE(w->txtIpPort->text(), QString("http://192.168.1.10:30303"));
        QVERIFY(w->cbItem9str->isChecked() && w->cbShoutiaoJiechu->isChecked() && w->cbSoundR->isChecked());
        QVERIFY(!w->cbNoDbJiechu->isChecked());
        // The created row must also be one that a later option update finds, not just one that
        // reads back correctly.
        w->cbSoundR->click();
        QCOMPARE(readStoreRow(run->storePath()).at(5), QString("0"));
    }

    void an_unusable_store_leaves_the_defaults_silently_data() {
        QTest::addColumn<QString>("store");   // "garbage", or the statements that make the settings table
        QTest::addColumn<QString>("address"); // what the address field shows
        QTest::addColumn<bool>("saves");      // whether the option's update finds its column and a row
        const QString defaultAddress = QStringLiteral("http://192.168.1.10:30303");
        QTest::newRow("not a database") << "garbage" << defaultAddress << false;
        // The table has every column but no row, so the option's update runs and changes nothing;
        // the file stays the same and saves is false.
        QTest::newRow("no settings row") << "CREATE TABLE xinxi (id, ipport, zhancun, 九字符, 首条借出, 语音, 非库借出, 非库摘要);"
                                         << defaultAddress << false;
        // Too few columns: the address before the first missing position is taken, the rest stays.
        QTest::newRow("three columns") << "CREATE TABLE xinxi (id, ipport, zhancun);"
                                          "INSERT INTO xinxi VALUES (1, 'http://10.0.0.3:30303', '王老师');"
                                       << "http://10.0.0.3:30303" << false;
        // Not even the address column exists, so the address keeps its default too, and an update
        // of the speech option has no column to write.
        QTest::newRow("one column") << "CREATE TABLE xinxi (id); INSERT INTO xinxi VALUES (1);" << defaultAddress << false;
        // Values of types the desk never writes: an address and options as BLOBs, reals elsewhere.
        QTest::newRow("eight columns of wrong types")
            << "CREATE TABLE xinxi (id, ipport, zhancun, 九字符, 首条借出, 语音, 非库借出, 非库摘要);"
               "INSERT INTO xinxi VALUES (1.5, CAST('http://10.0.0.8:30303' AS BLOB), 2.5, x'30', x'30', 0.0, "
               "x'31', x'e887aae5b8a6e4b9a6');"
            << defaultAddress << true;
        // The address comes before the unusable value and is kept. Everything from the real 0.0
        // onward falls back to defaults: 首条借出 shows checked despite its '0', 非库借出 unchecked
        // despite its '1', and the summary is not 自带书. Saving still works, as the column and the
        // row exist.
        QTest::newRow("a real option after a good address")
            << "CREATE TABLE xinxi (id, ipport, zhancun, 九字符, 首条借出, 语音, 非库借出, 非库摘要);"
               "INSERT INTO xinxi VALUES (1, 'http://10.0.0.9:30303', '', 0.0, '0', '1', '1', '自带书');"
            << "http://10.0.0.9:30303" << true;
    }
    void an_unusable_store_leaves_the_defaults_silently() {
        QFETCH(QString, store);
        QFETCH(QString, address);
        QFETCH(bool, saves);
        if (store == "garbage") {
            QFile file(run->storePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Without SQLite's file header these bytes are not a database. The file object closes
            // at the end of this block, which flushes the bytes before the digest is taken.
            file.write(QByteArray(2048, 'z'));
        } else {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(run->storePath().toUtf8().constData(), &db), SQLITE_OK);
            // The fingerprint table is the same in every case, so only the shape of the settings
            // table varies.
            const QByteArray sql = "CREATE TABLE zhiwens (uid TEXT, fingerprint_template BLOB);" + store.toUtf8();
            const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
            // Closed before the result is checked, because a failing QCOMPARE returns from the
            // test and would leave the database open.
            sqlite3_close(db);
            QCOMPARE(rc, SQLITE_OK);
        }
        const QByteArray before = fileDigest(run->storePath());
        MainWindow *w = openUnlocked();
        QCOMPARE(w->txtIpPort->text(), address);
        if (address != QStringLiteral("http://192.168.1.10:30303"))
            QCOMPARE(w->ipport, address);
        QVERIFY(w->cbItem9str->isChecked() && w->cbShoutiaoJiechu->isChecked() && w->cbSoundR->isChecked());
        QVERIFY(!w->cbNoDbJiechu->isChecked());
        QCOMPARE(w->txtNoDbJiechu->text(), QString("非库摘要"));
        QVERIFY(fakes.dialogs->shown.empty());
        QCOMPARE(fileDigest(run->storePath()), before); // nothing written at start
        w->cbSoundR->click(); // saved where the column exists; else no crash, no box, the box keeps its new state
        QVERIFY(!w->cbSoundR->isChecked());
        QVERIFY(fakes.dialogs->shown.empty());
        // Both sides are booleans: with saves true the digest must differ after the click, with
        // saves false it must be unchanged.
        QCOMPARE(fileDigest(run->storePath()) == before, !saves);
    }

    // The production boxes show their texts as plain text: error texts carry server replies, typed
    // codes and file names, whose markup must show as it is.
    void message_boxes_show_plain_text_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("critical") << "critical";
        QTest::newRow("question") << "question";
        QTest::newRow("about") << "about";
    }
    void message_boxes_show_plain_text() {
        QFETCH(QString, kind);
        desk::WidgetDialogs dialogs;
        // Contains tags that Qt's automatic format detection would take for rich text, so a box
        // without an explicit plain format would hide them.
        const QString text = QStringLiteral("网址连接失败:<b>x</b><img src=\"/etc/hostname\">");
        bool found = false;
        // Starts as a value the test does not accept, so a format that was never read cannot pass
        // for plain text.
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        QTimer answer;
        // A modal box blocks the call that opens it, so the answer has to come from its own event
        // loop. The timer fires every 10 ms and returns until a message box is the active modal
        // widget, then stops itself.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            answer.stop();
            found = true;
            // Format and text are copied out before the click, because the click ends the box and
            // it may be gone once the call returns.
            format = box->textFormat();
            shown = box->text();
            box->button(kind == "question" ? QMessageBox::Yes : QMessageBox::Ok)->click();
        });
        answer.start(10);
        // Only the question returns a value, so this stays false for the other two kinds and the
        // last comparison holds for all three.
        bool yes = false;
        if (kind == "critical")
            dialogs.critical(nullptr, QStringLiteral("错误"), text);
        else if (kind == "question")
            yes = dialogs.question(nullptr, QStringLiteral("确认"), text);
        else
            dialogs.about(nullptr, QStringLiteral("关于"), text);
        QVERIFY(found);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, text);
        QCOMPARE(yes, kind == "question");
    }

    void the_remembered_name_fills_the_name_and_focuses_the_password() {
        writeStore(run->storePath(), storeRow("1", "1", "1", "0"));
        MainWindow *w = openShown();
        // Typed beforehand so that the empty password field afterwards proves the button cleared
        // it.
        QTest::keyClicks(w->tbCPassword, "secret");
        w->btAddZhancun->click();
        QCOMPARE(w->tbCUsername->text(), QString("王老师"));
        QVERIFY(w->tbCPassword->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), w->tbCPassword);
    }

    void switching_tabs_names_the_tab_and_hands_over_its_field_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("field");
        QTest::newRow("0 login") << 0 << "登录"
                                 << "tbCUsername";
        QTest::newRow("5 lending") << 5 << "项目借出"
                                   << "txtReaderCode";
        QTest::newRow("6 returns") << 6 << "归还项目"
                                   << "txtItemSCZDgh";
        QTest::newRow("7 records") << 7 << "借还记录"
                                   << "txtRSCJl";
        // The remaining tabs have no caption and no field. An empty field tells the test to expect
        // the focus to stay where it was.
        for (int i : {1, 2, 3, 4, 8, 9})
            QTest::newRow(qPrintable(QString("%1 other").arg(i))) << i << ""
                                                                  << "";
    }
    void switching_tabs_names_the_tab_and_hands_over_its_field() {
        QFETCH(int, index);
        QFETCH(QString, caption);
        QFETCH(QString, field);
        MainWindow *w = openShown();
        // Fields on a disabled tab cannot take the focus, so the hand-over could not be seen
        // without this.
        for (int i = 1; i <= 8; ++i)
            w->tabs->setTabEnabled(i, true);
        // Start from another tab so every index is a real change.
        w->tabs->setCurrentIndex(index == 9 ? 8 : 9);
        // Set after the switch to the starting tab, since that switch would already clear it. The
        // text makes the clearing by the second switch visible, as "stale" does for the field.
        w->lbZhiwenState->setText("12345");
        if (!field.isEmpty()) {
            auto *edit = w->findChild<QLineEdit *>(field);
            edit->setText("stale");
        }
        w->txtNoDbJiechu->setFocus();
        // The focus is read back instead of assumed to be that field, because a widget on a hidden
        // page does not take the focus at once.
        QWidget *before = QApplication::focusWidget();
        w->tabs->setCurrentIndex(index);
        QCOMPARE(w->lbZhiwenTab->text(), caption);
        QVERIFY(w->lbZhiwenState->text().isEmpty());
        if (field.isEmpty()) {
            QCOMPARE(QApplication::focusWidget(), before);
        } else {
            auto *edit = w->findChild<QLineEdit *>(field);
            QCOMPARE(QApplication::focusWidget(), edit);
            QVERIFY(edit->text().isEmpty());
        }
    }

    void closing_asks_first() {
        MainWindow *w = openShown();
        // The scripted answer refuses the question, so the close is rejected: close() returns
        // false and the window stays visible. The second round answers yes and must end with the
        // window hidden.
        fakes.dialogs->answers = {false};
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(fakes.dialogs->shown.back().title, QString("确认退出程序"));
        QCOMPARE(fakes.dialogs->shown.back().text, QString("确定要关闭程序吗？"));
        fakes.dialogs->answers = {true};
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
    }

    void failing_speech_shows_its_box_and_the_desk_goes_on() {
        // Must be set before the window opens, because the speech engine is first tried during
        // construction.
        fakes.sound->speechWorks = false;
        MainWindow *w = open();
        QVERIFY(w->engine == nullptr);
        QVERIFY(fakes.dialogs->shown.empty()); // a failure at start is only written to the console
        w->speak("张三");
        QCOMPARE(fakes.dialogs->shown.size(), size_t(1));
        QCOMPARE(fakes.dialogs->shown[0].title, QString("错误"));
        QVERIFY(fakes.dialogs->shown[0].text.startsWith("初始化语音引擎失败:"));
        // The same window must recover: a later speak tries the engine again instead of
        // remembering the earlier failure.
        fakes.sound->speechWorks = true;
        w->speak("张三");
        w->playmp3("lib/kejie.mp3");
        // The failed attempt leaves no event, so 张三 appears once although speak was called twice.
        QCOMPARE(fakes.sound->events, QStringList({"say:张三", "mp3:lib/kejie.mp3"}));
    }

    void every_input_gets_the_common_look() {
        MainWindow *w = open();
        desk::set_lineedit_focus_style(w);
        // The search is recursive, so it also finds the line edits that Qt creates inside spin
        // boxes and date editors. The lower bound is 18 + 2 + 2 = 22.
        const auto edits = w->findChildren<QLineEdit *>();
        QVERIFY(edits.size() >= 22); // 18 fields and those inside two spin boxes and two date editors
        for (QLineEdit *edit : edits)
            QVERIFY2(edit->styleSheet().contains("QLineEdit:focus{background-color: #eaffec;"),
                     qPrintable(edit->objectName()));
        QVERIFY(w->spinBoxReduFirstJl->findChild<QLineEdit *>()->styleSheet().contains("#eaffec"));
        for (QRadioButton *radio : w->findChildren<QRadioButton *>())
            QVERIFY(radio->styleSheet().startsWith("QRadioButton{color: black;}"));
    }
};

// Creates the application object that widgets need, then runs each private slot once, or once per
// row where a matching _data slot exists, with init() and cleanup() around every run.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
