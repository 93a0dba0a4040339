#include "app/CellText.h"

#include <QtTest>

using desk::cellText;
using Json = nlohmann::ordered_json;

class CellTextTest : public QObject {
    Q_OBJECT

private slots:
    void shows_values_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << "null"
                              << "";
        QTest::newRow("None") << "\"None\""
                              << "";
        QTest::newRow("NaN") << "\"NaN\""
                             << "";
        QTest::newRow("none keeps its case") << "\"none\""
                                             << "none";
        QTest::newRow("nan keeps its case") << "\"nan\""
                                            << "nan";
        QTest::newRow("chinese text") << "\"张三\""
                                      << "张三";
        QTest::newRow("empty string") << "\"\""
                                      << "";
        QTest::newRow("integer") << "7"
                                 << "7";
        QTest::newRow("negative integer") << "-3"
                                          << "-3";
        QTest::newRow("whole real keeps .0") << "5.0"
                                             << "5.0";
        QTest::newRow("shortest real") << "0.1"
                                       << "0.1";
        // From 1e15 up the shortest digits are written out, with ".0", never with an exponent.
        QTest::newRow("large real") << "1e20"
                                    << "100000000000000000000.0";
        QTest::newRow("1e15") << "1e15"
                              << "1000000000000000.0";
        QTest::newRow("just below 1e15") << "999999999999999.9"
                                         << "999999999999999.9";
        QTest::newRow("negative large real") << "-1.25e17"
                                             << "-125000000000000000.0";
        QTest::newRow("largest real") << "1.7976931348623157e308"
                                      << "17976931348623157" + QString(292, '0') + ".0";
        QTest::newRow("tiny real keeps its exponent") << "1e-7"
                                                      << "1e-07";
        QTest::newRow("big integer") << "12345678901234"
                                     << "12345678901234";
        QTest::newRow("true") << "true"
                              << "True";
        QTest::newRow("false") << "false"
                               << "False";
        QTest::newRow("digits as text stay text") << "\"007\""
                                                  << "007";
    }
    void shows_values() {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(cellText(Json::parse(json.toStdString())), text);
    }
};

QTEST_APPLESS_MAIN(CellTextTest)
#include "tst_celltext.moc"
