// Every scan field of the lending, returns and records tabs that keeps a code with the focus after
// a step keeps it selected: the next scan, typed as a burst like a scanner's, replaces the code
// instead of being appended to it.
#include "faults/FaultDesk.h"

#include <QWindow>

using namespace desk::test;

namespace {

// Key events posted to the window reach whatever widget holds the focus when they are delivered,
// as a scanner's keys do.
void burst(QWindow *window, const QString &keys) {
    for (const QChar c : keys) {
        const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QCoreApplication::postEvent(window, new QKeyEvent(type, key, Qt::NoModifier, QString(c)));
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// An open record as the desk writes it.
void openRecord(FaultDesk &d, const QString &code, const QString &reader) {
    d.f.server.execute(
        "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,借出时间,"
        "归还管理员,归还时间) values ('FT-ZC',?,'故障测试',?,'','陈晨','高二(2)班','1','admin',"
        "'2024-09-01 09:00:00','','')",
        Json::array({code.toStdString(), reader.toStdString()}));
}

// Whether any statement the server received since `from` carried `value` as a parameter, or a
// LIKE pattern of it.
bool sent(const DeskFixture &f, std::size_t from, const QString &value) {
    const auto received = f.server.received();
    for (std::size_t i = from; i < received.size(); ++i) {
        const Json params = Json::parse(received[i].params, nullptr, false);
        if (!params.is_array())
            continue;
        for (const Json &param : params)
            if (param.is_string() && (param == value.toStdString() || param == "%" + value.toStdString() + "%"))
                return true;
    }
    return false;
}

} // namespace

class KeptCodeTest : public QObject {
    Q_OBJECT

private slots:
    void aScanReplacesAKeptCode_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("tab");
        for (const char *field : {"txtReaderCode", "txtSelItem"})
            QTest::newRow(field) << QString::fromLatin1(field) << 5;
        for (const char *field :
             {"txtItemSCZDgh", "txtITEMBIAOSHIgh", "txtIZhaiyaogh", "txtUserSCZDgh", "txtUserNamegh"})
            QTest::newRow(field) << QString::fromLatin1(field) << 6;
        for (const char *field : {"txtRSCJl", "txtRNameJl", "txtISCJl", "txtIBiaoshiJl", "txtIZhaiyaoJl"})
            QTest::newRow(field) << QString::fromLatin1(field) << 7;
    }
    void aScanReplacesAKeptCode() {
        QFETCH(QString, field);
        QFETCH(int, tab);
        FaultDesk d;
        QVERIFY(d.ready());
        d->tabs->setCurrentIndex(tab);
        auto *input = d->findChild<QLineEdit *>(field);
        QVERIFY(input);
        const QString kept = QStringLiteral("KEPT00001");
        const QString next = QStringLiteral("NEXT00002");

        // Make the step keep its code: a failing request, or (items, records) a step that keeps it.
        if (field == QStringLiteral("txtSelItem")) {
            scan(d->txtReaderCode, QStringLiteral("S2023004"));
            d->cbShoutiaoJiechu->setChecked(false); // list mode keeps the code
            d.f.server.execute("insert into item (条码,名称,资产编号,有效) values (?,'保留','ZC-K1','1')",
                               Json::array({kept.toStdString()}));
        } else if (field == QStringLiteral("txtUserSCZDgh") || field == QStringLiteral("txtUserNamegh")) {
            openRecord(d, QStringLiteral("FT00000009"), QStringLiteral("S2023004"));
            openRecord(d, QStringLiteral("FT00000009"), QStringLiteral("S2023005"));
            scan(d->txtItemSCZDgh, QStringLiteral("FT00000009"));
            QVERIFY(!d->GHselStr.isEmpty());
            d.proxy.arm("/select2", Fault::Status500, 1, "状态='1'");
        } else if (tab != 7) {
            d.proxy.arm("/select2", Fault::Status500);
        }
        scan(input, kept);
        QCOMPARE(focusName(), field);
        QCOMPARE(input->text(), kept);
        QCOMPARE(input->selectedText(), kept);

        const std::size_t from = d.f.server.received().size();
        burst(d->windowHandle(), next + QStringLiteral("\r"));
        QVERIFY(sent(d.f, from, next));
        QVERIFY(!sent(d.f, from, kept + next));
        QVERIFY(!sent(d.f, from, kept));
    }
};

QTEST_MAIN(KeptCodeTest)
#include "tst_keptcode.moc"
