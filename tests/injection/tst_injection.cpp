// Hostile operator input against the reference server: every text field of the login, lending,
// returns and records tabs gets quotes, "%", "_", ";", statement fragments, placeholders, control
// characters, CJK and a very long text. For each, the statements the server received must be the
// very texts a plain input of the same outcome produces; the typed text appears only among the
// parameters, exactly as typed after the trim, and the database holds only what a step wrote.
#include "support/DeskFixture.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QRadioButton>
#include <QtTest>

#include <memory>

using desk::test::DeskFixture;

namespace {

const QString Reader = QStringLiteral("S2023004"); // 陈晨, a student who may borrow
const QString PendingCode = QStringLiteral("INJPEND001");

struct Exchange {
    QStringList statements; // "path|selStr", in arrival order
    std::vector<Json> params;
};

Exchange received(const DeskFixture &f) {
    Exchange exchange;
    for (const ReceivedStatement &r : f.server.received()) {
        exchange.statements << QString::fromStdString(r.path + "|" + r.statement);
        exchange.params.push_back(Json::parse(r.params));
    }
    return exchange;
}

std::string utf8(const QString &text) {
    return text.toStdString();
}

// The LIKE pattern as the desk builds it: "%", the words joined by "%", "%"; "%" and "_" in the
// input keep their pattern meaning, so nothing is escaped.
QString likeOf(const QString &text) {
    return QStringLiteral("%") + text.simplified().replace(QLatin1Char(' '), QLatin1Char('%')) + QStringLiteral("%");
}

bool printable(const QString &text) {
    for (const QChar c : text)
        if (!c.isPrint())
            return false;
    return true;
}

// Printable text of a scan's length arrives key by key, as from a keyboard or scanner; text with
// control characters, and a very long text, arrive pasted.
void enter(QLineEdit *field, const QString &text) {
    field->setFocus(Qt::OtherFocusReason);
    field->clear();
    if (printable(text) && text.size() <= 64) {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    } else {
        field->insert(text);
    }
}

// Enters the text and presses Return; returns what the server received meanwhile.
Exchange submit(DeskFixture &f, QLineEdit *field, const QString &text) {
    enter(field, text);
    if (field->text() != text)
        qWarning("the field holds %s", qPrintable(field->text()));
    f.server.clearReceived();
    QTest::keyClick(field, Qt::Key_Return);
    return received(f);
}

// The hostile texts every field gets.
void hostileTexts() {
    QTest::addColumn<QString>("hostile");
    QString longText;
    while (longText.size() < 4000)
        longText += QStringLiteral("'\";%_\\--张三 ");
    const struct {
        const char *name;
        QString text;
    } rows[] = {
        {"single quote", QStringLiteral("O'Brien")},
        {"double quote", QStringLiteral("say \"hi\"")},
        {"quotes and backtick", QStringLiteral("'\"'`")},
        {"percent", QStringLiteral("%")},
        {"underscore", QStringLiteral("_")},
        {"percent and underscore", QStringLiteral("50%_off")},
        {"semicolons", QStringLiteral("a;b;")},
        {"drop table", QStringLiteral("'; drop table jieyue; --")},
        {"or 1=1", QStringLiteral("1 or 1=1")},
        {"quoted or", QStringLiteral("x' or '1'='1")},
        {"comments", QStringLiteral("abc/*x*/--")},
        {"placeholders", QStringLiteral("?,?)")},
        {"backslashes", QStringLiteral("C:\\tmp\\a\\'b")},
        {"control characters", QStringLiteral("a\tb\x01"
                                              "c\x1b"
                                              "d")},
        {"line breaks", QStringLiteral("ab\rcd\nef")},
        {"blanks around", QStringLiteral("  '; --  ")},
        {"CJK mixed", QStringLiteral("张'三\"李%四_五;")},
        {"very long", longText},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.text;
}

// The parameters of the plain run with its value replaced by the hostile one.
Json substituted(const Json &plainParams, const QString &plainValue, const QString &hostileValue) {
    Json expected = plainParams;
    for (Json &value : expected)
        if (value == utf8(plainValue))
            value = utf8(hostileValue);
    return expected;
}

// What every hostile run must show: the same statement texts as the plain run, and the parameters
// of the plain run with the typed value (trimmed, or its pattern) in place of the plain value.
void checkSameStatements(const Exchange &plain, const Exchange &hostile, const QString &plainValue,
                         const QString &hostileValue) {
    QVERIFY(!plain.statements.isEmpty());
    QCOMPARE(hostile.statements, plain.statements);
    for (std::size_t i = 0; i < plain.params.size(); ++i)
        QCOMPARE(QString::fromStdString(hostile.params[i].dump()),
                 QString::fromStdString(substituted(plain.params[i], plainValue, hostileValue).dump()));
}

QByteArray md5Hex(const QString &text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

// The lending records with every column, as one text; rows up to `lastId`.
std::string recordsUpTo(const DeskFixture &f, const std::string &lastId) {
    return f.server.queryText(
        "select json_group_array(json_array(id,项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,"
        "借出管理员,借出时间,归还管理员,归还时间)) from jieyue where id <= ?",
        Json::array({std::stoll(lastId)}));
}

} // namespace

class InjectionTest : public QObject {
    Q_OBJECT

    // One desk for all rows: a login takes a noticeable time on the server.
    std::unique_ptr<DeskFixture> desk;

    bool loggedIn() {
        if ((*desk)->lbDenglu->text().isEmpty() && !desk->login())
            return false;
        desk->fakes.dialogs->shown.clear();
        desk->fakes.sound->events.clear();
        return true;
    }

    // A reader judged "可借", the focus in the item field.
    bool readerMayBorrow() {
        DeskFixture &f = *desk;
        f->tabs->setCurrentIndex(5);
        submit(f, f->txtReaderCode, Reader);
        return f->tbReaderKejie->text() == QStringLiteral("可借");
    }

private slots:
    void initTestCase() {
        desk = std::make_unique<DeskFixture>();
        desk->show();
        QVERIFY(desk->connect());
        // Two open records of one code, for the narrowing by reader on the returns tab.
        for (const char *reader : {"RT-S01|rt_a|赵小明", "RT-S02|rt_b|钱小红"}) {
            const QStringList parts = QString::fromUtf8(reader).split(QLatin1Char('|'));
            desk->server.execute(
                "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,"
                "借出时间,归还管理员,归还时间) values ('ZC-INJ',?,'注入测试◇图书◇第1版',?,?,?,'测试部','1','desk',"
                "'2024-09-01 09:00:00','','')",
                {utf8(PendingCode), utf8(parts[0]), utf8(parts[1]), utf8(parts[2])});
        }
    }

    void cleanupTestCase() { desk.reset(); }

    // The address goes into URLs, not statements: the address check refuses hostile texts before
    // anything is sent, and a hostile path it lets through only makes the connection fail.
    void address_data() {
        QTest::addColumn<QString>("suffix"); // after the real server address
        QTest::addColumn<bool>("refused");
        QTest::newRow("space and statement") << QStringLiteral("/ drop table jieyue") << true;
        QTest::newRow("quote in the port") << QStringLiteral("'") << true;
        QTest::newRow("header injection") << QStringLiteral("\r\nX-Injected: 1") << true;
        QTest::newRow("control character") << QStringLiteral("\x01") << true;
        QTest::newRow("tab") << QStringLiteral("/x\ty") << true;
        QTest::newRow("semicolon in the port") << QStringLiteral(";rm -rf /") << true;
        QTest::newRow("quotes in the path") << QStringLiteral("/x'%22;--") << false;
        QTest::newRow("query text") << QStringLiteral("?selStr=drop") << false;
    }
    void address() {
        QFETCH(QString, suffix);
        QFETCH(bool, refused);
        DeskFixture f; // never connected, so the address field is open
        const QByteArray before = f.server.databaseDigest();
        f->txtIpPort->setText(f.address() + suffix);
        f.server.clearReceived();
        f->btoutwebip->click();

        QCOMPARE(int(f.fakes.dialogs->shown.size()), 1);
        if (refused) {
            QCOMPARE(f.fakes.dialogs->shown[0].text, QStringLiteral("网址格式不正确。"));
            QCOMPARE(f->lbWebState->text(), QStringLiteral("未初始化"));
        } else {
            QCOMPARE(f.fakes.dialogs->shown[0].title, QStringLiteral("请检查网址是否正确，或服务是否开启？"));
            QCOMPARE(f->lbWebState->text(), QStringLiteral("请检查网址或服务"));
            QVERIFY(f->txtIpPort->isEnabled());
        }
        QVERIFY(f.server.received().empty());
        QCOMPARE(f.server.databaseDigest(), before);
    }

    // Name and password travel as form fields: the name trimmed, the password only as the digest
    // of its trimmed text. No hostile text logs anyone in.
    void login_data() { hostileTexts(); }
    void login() {
        QFETCH(QString, hostile);
        DeskFixture &f = *desk;
        const QByteArray before = f.server.databaseDigest();
        for (const bool asName : {true, false}) {
            f->userexit();
            f.fakes.dialogs->shown.clear();
            const QString name = asName ? hostile : QStringLiteral("admin");
            const QString password = asName ? QStringLiteral("demo") : hostile;
            enter(f->tbCUsername, name);
            enter(f->tbCPassword, password);
            f.server.clearReceived();
            QTest::keyClick(f->tbCPassword, Qt::Key_Return);

            const std::vector<ReceivedStatement> sent = f.server.received();
            QVERIFY(f->lbDenglu->text().isEmpty());
            if (sent.empty() && name.toUtf8().size() > 4096) {
                // The reference server refuses a form of over 8 kB outright (413): the request
                // fails, which leaves the desk logged out without a message.
                QVERIFY(f.fakes.dialogs->shown.empty());
                continue;
            }
            QCOMPARE(int(sent.size()), 1);
            QCOMPARE(sent[0].path, std::string("/selectusers"));
            QVERIFY(sent[0].statement.empty());
            const Json form = Json::parse(sent[0].params);
            QCOMPARE(QString::fromStdString(form.value("username", "")), name.trimmed());
            QCOMPARE(QByteArray::fromStdString(form.value("pwdmd5", "")), md5Hex(password.trimmed()));
            QCOMPARE(QString::fromStdString(form.value("youxiao", "")), QStringLiteral("1"));
            QCOMPARE(QString::fromStdString(form.value("quanxian", "")), QStringLiteral("2,3"));
            QCOMPARE(int(f.fakes.dialogs->shown.size()), 1);
            QCOMPARE(f.fakes.dialogs->shown[0].title, QStringLiteral("用户不存在"));
        }
        QCOMPARE(f.server.databaseDigest(), before);
    }

    // The reader field, in both modes: the code by equality, the name as a LIKE pattern.
    void readerLookup_data() { hostileTexts(); }
    void readerLookup() {
        QFETCH(QString, hostile);
        DeskFixture &f = *desk;
        QVERIFY(loggedIn());
        f->tabs->setCurrentIndex(5);
        const QByteArray before = f.server.databaseDigest();
        for (QRadioButton *mode : {f->rbAnUserSCZD, f->rbAnUserName}) {
            mode->click();
            const bool byName = mode == f->rbAnUserName;
            const QString plainText = byName ? QStringLiteral("无此人") : QStringLiteral("NOREADER1");
            const Exchange plain = submit(f, f->txtReaderCode, plainText);
            QCOMPARE(f->tbReaderKejie->text(), QStringLiteral("无读者"));
            const Exchange attack = submit(f, f->txtReaderCode, hostile);
            checkSameStatements(plain, attack, byName ? likeOf(plainText) : plainText,
                                byName ? likeOf(hostile) : hostile.trimmed());
            // In a pattern "%" and "_" keep their meaning and match every name: the choice grid, and
            // still nothing else is asked. Elsewhere they are plain characters.
            const bool wildcard = hostile == QStringLiteral("%") || hostile == QStringLiteral("_");
            QCOMPARE(f->tbReaderKejie->text(),
                     byName && wildcard ? QStringLiteral("请选择读者") : QStringLiteral("无读者"));
        }
        f->rbAnUserSCZD->click();
        QCOMPARE(f.server.databaseDigest(), before);
        QVERIFY(f.fakes.dialogs->shown.empty());
    }

    // The item field after a reader was judged, searched by the code column and by another field.
    void itemLookup_data() { hostileTexts(); }
    void itemLookup() {
        QFETCH(QString, hostile);
        DeskFixture &f = *desk;
        QVERIFY(loggedIn());
        f->cbItem9str->setChecked(false); // short texts must reach the server too
        f->cbNoDbJiechu->setChecked(false);
        const QByteArray before = f.server.databaseDigest();
        for (QRadioButton *mode : {f->rbAnItemSCZD, f->rbAnItemQita}) {
            mode->setChecked(true);
            QVERIFY(readerMayBorrow());
            const QString plainText = QStringLiteral("NOITEM0001");
            const Exchange plain = submit(f, f->txtSelItem, plainText);
            QCOMPARE(f->lbJiechuTishi->text(), QStringLiteral("没查询到[NOITEM0001]"));
            const Exchange attack = submit(f, f->txtSelItem, hostile);
            checkSameStatements(plain, attack, plainText, hostile.trimmed());
            QCOMPARE(f->lbJiechuTishi->text(), QStringLiteral("没查询到[%1]").arg(hostile.trimmed()));
        }
        f->rbAnItemSCZD->setChecked(true);
        f->cbItem9str->setChecked(true);
        QCOMPARE(f.server.databaseDigest(), before);
    }

    // A non-library lend writes the typed code and the summary text: both must be stored exactly.
    void nonLibraryLend_data() { hostileTexts(); }
    void nonLibraryLend() {
        QFETCH(QString, hostile);
        DeskFixture &f = *desk;
        QVERIFY(loggedIn());
        f->cbNoDbJiechu->setChecked(true);
        const std::string lastId = f.server.queryText("select max(id) from jieyue");
        const std::string recordsBefore = recordsUpTo(f, lastId);
        f->txtNoDbJiechu->setText(hostile);
        QVERIFY(readerMayBorrow());
        // Padded so that the non-library code has its nine characters whatever the text.
        const QString code = QStringLiteral("NDB-") + hostile + QStringLiteral("-0001");
        const Exchange lend = submit(f, f->txtSelItem, code);
        f->cbNoDbJiechu->setChecked(false);

        QCOMPARE(f->lbJiechuTishi->text(), QStringLiteral("非库项目已借出。"));
        // item lookup, the open-record check of the code, the insert, the newest record
        QCOMPARE(lend.statements.size(), 4);
        QVERIFY(lend.statements[1].startsWith(QStringLiteral("/select2|select id,用户速查字段,")));
        QVERIFY(lend.statements[2].startsWith(QStringLiteral("/insert2|insert into jieyue (项目标识,")));
        const Json values = Json::parse(
            f.server.queryText("select json_array(项目标识,项目速查字段,项目摘要,姓名,状态) from jieyue where id > ?",
                               Json::array({std::stoll(lastId)})));
        QCOMPARE(QString::fromStdString(values.dump()),
                 QString::fromStdString(
                     Json::array({"非库项目", utf8(code.trimmed()), utf8(hostile.trimmed()), "陈晨", "1"}).dump()));
        QCOMPARE(f.server.queryText("select count(*) from jieyue where id > ?", Json::array({std::stoll(lastId)})),
                 std::string("1"));
        QCOMPARE(recordsUpTo(f, lastId), recordsBefore);
        // The reader's new loan is closed again, so the next row finds the reader free to borrow.
        f.server.execute("update jieyue set 状态='0' where id > ?", Json::array({std::stoll(lastId)}));
    }

    // The three item inputs of the returns tab: code and identifier by equality, summary by pattern.
    void returnSearch_data() { hostileTexts(); }
    void returnSearch() {
        QFETCH(QString, hostile);
        DeskFixture &f = *desk;
        QVERIFY(loggedIn());
        f->tabs->setCurrentIndex(6);
        const QByteArray before = f.server.databaseDigest();
        for (QLineEdit *field : {f->txtItemSCZDgh, f->txtITEMBIAOSHIgh, f->txtIZhaiyaogh}) {
            const bool pattern = field == f->txtIZhaiyaogh;
            const QString plainText = QStringLiteral("NORECORD01");
            const Exchange plain = submit(f, field, plainText);
            QVERIFY(f->lbguihuanTishi->text().startsWith(QStringLiteral("没查到[")));
            const Exchange attack = submit(f, field, hostile);
            checkSameStatements(plain, attack, pattern ? likeOf(plainText) : plainText,
                                pattern ? likeOf(hostile) : hostile.trimmed());
        }
        QCOMPARE(f.server.databaseDigest(), before);
        QVERIFY(f.fakes.dialogs->shown.empty());
    }

    // The two reader inputs narrow a pending search; the pending parameters stay as they were.
    void returnNarrowing_data() { hostileTexts(); }
    void returnNarrowing() {
        QFETCH(QString, hostile);
        DeskFixture &f = *desk;
        QVERIFY(loggedIn());
        f->tabs->setCurrentIndex(6);
        const QByteArray before = f.server.databaseDigest();
        for (QLineEdit *field : {f->txtUserSCZDgh, f->txtUserNamegh}) {
            const bool pattern = field == f->txtUserNamegh;
            submit(f, f->txtItemSCZDgh, PendingCode);
            QCOMPARE(f->lbguihuanTishi->text(), QStringLiteral("此项目查到2条未还记录。"));
            const QString plainText = QStringLiteral("NOREADER1");
            const Exchange plain = submit(f, field, plainText);
            QVERIFY(f->lbguihuanTishi->text().startsWith(QStringLiteral("此项目没查到读者[")));
            const Exchange attack = submit(f, field, hostile);
            checkSameStatements(plain, attack, pattern ? likeOf(plainText) : plainText,
                                pattern ? likeOf(hostile) : hostile.trimmed());
            QVERIFY(!f->GHselStr.isEmpty()); // neither run closed anything
        }
        QCOMPARE(f.server.databaseDigest(), before);
    }

    // The five text fields of the records tab; the name by pattern (模糊) and by equality (精确).
    void recordQuery_data() { hostileTexts(); }
    void recordQuery() {
        QFETCH(QString, hostile);
        DeskFixture &f = *desk;
        QVERIFY(loggedIn());
        f->tabs->setCurrentIndex(7);
        const QByteArray before = f.server.databaseDigest();
        struct Field {
            QLineEdit *field;
            bool pattern;
            QRadioButton *nameMode;
        };
        const Field fields[] = {{f->txtRSCJl, false, nullptr},
                                {f->txtRNameJl, true, f->rbRNmohuJl},
                                {f->txtRNameJl, false, f->rbRNjingqueJl},
                                {f->txtISCJl, false, nullptr},
                                {f->txtIBiaoshiJl, false, nullptr},
                                {f->txtIZhaiyaoJl, true, nullptr}};
        for (const Field &field : fields) {
            if (field.nameMode)
                field.nameMode->setChecked(true);
            const QString plainText = QStringLiteral("NOVALUE01");
            const Exchange plain = submit(f, field.field, plainText);
            QCOMPARE(f->lbJiluTishi->text(), QStringLiteral("没查到记录。"));
            const Exchange attack = submit(f, field.field, hostile);
            checkSameStatements(plain, attack, field.pattern ? likeOf(plainText) : plainText,
                                field.pattern ? likeOf(hostile) : hostile.trimmed());
        }
        f->rbRNmohuJl->setChecked(true);
        QCOMPARE(f.server.databaseDigest(), before);
        QVERIFY(f.fakes.dialogs->shown.empty());
    }

    // Date texts are checked before anything is sent: a hostile one never reaches the server.
    void recordDates_data() { hostileTexts(); }
    void recordDates() {
        QFETCH(QString, hostile);
        DeskFixture &f = *desk;
        QVERIFY(loggedIn());
        f->tabs->setCurrentIndex(7);
        f->cbNolimitRiqiJl->setChecked(false);
        for (QLineEdit *date : {f->txtJhStartValue, f->txtJhEndValue}) {
            f->txtJhStartValue->setText(QStringLiteral("2024-01-01 00:00:00"));
            f->txtJhEndValue->setText(QStringLiteral("2099-01-01 00:00:00"));
            enter(date, QStringLiteral("2024-02-02 00:00:00") + hostile);
            f.fakes.dialogs->shown.clear();
            const Exchange sent = submit(f, f->txtRSCJl, QStringLiteral("S2023004"));
            QVERIFY(sent.statements.isEmpty());
            QCOMPARE(int(f.fakes.dialogs->shown.size()), 1);
            QCOMPARE(f.fakes.dialogs->shown[0].text, QStringLiteral("起始日期或截止日期无效。"));
        }
        f->cbNolimitRiqiJl->setChecked(true);
    }

    // A department is picked from the server's own list; a hostile name there is still a parameter.
    void recordDepartment() {
        DeskFixture &f = *desk;
        QVERIFY(loggedIn());
        const QString hostile = QStringLiteral("x' or '1'='1; --");
        f.server.execute("update jieyue set 部门=? where 项目速查字段=? and 用户速查字段='RT-S01'",
                         {utf8(hostile), utf8(PendingCode)});
        f->userexit();
        QVERIFY(desk->connect());
        QVERIFY(loggedIn());
        f->tabs->setCurrentIndex(7);
        const int index = f->cbRDepartJl->findText(hostile);
        QVERIFY(index >= 0);
        f->cbRDepartJl->setCurrentIndex(index);
        f.server.clearReceived();
        f->btRDepartJl->click();
        const Exchange sent = received(f);
        QCOMPARE(sent.statements, QStringList{QStringLiteral("/select2|select * from jieyue where 部门=?")});
        QCOMPARE(QString::fromStdString(sent.params[0].dump()),
                 QString::fromStdString(Json::array({utf8(hostile)}).dump()));
        QCOMPARE(f->lbJiluTishi->text(), QStringLiteral("查到1条记录。"));
    }
};

QTEST_MAIN(InjectionTest)
#include "tst_injection.moc"
