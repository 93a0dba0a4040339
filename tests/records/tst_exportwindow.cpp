// Rankings and the xlsx export on the records tab, against the reference server; every exported
// workbook is read back with openpyxl.
#include "records/RecordsFixture.h"
#include "records/XlsxReadBack.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>

using namespace desk::test;
using Json = nlohmann::ordered_json;
using nlohmann::json;

namespace {

// What the dialogs showed, as "kind|title|text".
QStringList shownBoxes(const DeskFixture &f) {
    QStringList boxes;
    for (const auto &box : f.fakes.dialogs->shown)
        boxes << box.kind + '|' + box.title + '|' + box.text;
    return boxes;
}

QStringList entries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

const QString Question = "question|确认输出|同名文件将被覆盖。确定将借还记录查询结果输出为xlsx文件吗？";

// The name the save dialog proposes at the fixture's clock (2024-03-05 07:08:09).
QString proposedName() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) +
           "/借还记录查询结果20240305070809000000.xlsx";
}

// A fixture whose records are replaced by the given reader names and item codes (null allowed).
void replaceRecords(DeskFixture &f, const Json &names, const Json &codes) {
    f.server.execute("delete from jieyue");
    for (std::size_t i = 0; i < std::max(names.size(), codes.size()); ++i)
        addRecord(f, {{"姓名", i < names.size() ? names[i] : Json("")},
                      {"项目速查字段", i < codes.size() ? codes[i] : Json("")}});
}

} // namespace

class ExportWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Counts in order of first appearance, a stable sort, and each ranking row obeying only its own controls.
    void readerRanking() {
        DeskFixture f;
        // First appearances in value order, so the reply order is the same whether the server reads the
        // table or its index on 姓名.
        replaceRecords(f, {nullptr, "丁", "丙", "乙", "甲", "乙", "丙", "甲"}, {});
        // Two students of one name are two readers, told apart by the code beside the name.
        for (const char *code : {"S2023002", "S2023029", "S2023002"})
            addRecord(f, {{"姓名", "王明"}, {"用户速查字段", code}, {"用户名", QString(code).toLower().toStdString()}});
        QVERIFY(openRecordsTab(f));
        f->rbReduFirstJl->setChecked(true); // the item row's controls do not matter here
        f->spinBoxReduFirstJl->setValue(1);

        f->btReduJl_2->click();
        const QStringList all = {"1|丙||2", "2|乙||2", "3|甲||2",          "4|王明|S2023002|2",
                                 "5|||1",   "6|丁||1", "7|王明|S2023029|1"};
        QCOMPARE(gridHeader(f->dataGridJilu), (QStringList{"次序", "姓名", "用户速查字段", "借还数"}));
        QCOMPARE(gridRows(f->dataGridJilu), all);
        QCOMPARE(f->lbJiluTishi->text(), QString("查到7条。"));
        QCOMPARE(f->lbNumJilu->text(), QString("7"));

        // The export writes the code beside the name, as text.
        QTemporaryDir out;
        const QString target = out.filePath("读者.xlsx");
        f.fakes.dialogs->answers.push_back(true);
        f.fakes.dialogs->saveNames.push_back(target);
        f->btDaochuJl->click();
        const json rows = readXlsx(target)["rows"];
        QCOMPARE(jsonText(rows[0]), jsonText(json::array({cell("str", "次序"), cell("str", "姓名"),
                                                          cell("str", "用户速查字段"), cell("str", "借还数")})));
        QCOMPARE(jsonText(rows[4]),
                 jsonText(json::array({cell("int", 4), cell("str", "王明"), cell("str", "S2023002"), cell("int", 2)})));
        QCOMPARE(jsonText(rows[7]),
                 jsonText(json::array({cell("int", 7), cell("str", "王明"), cell("str", "S2023029"), cell("int", 1)})));

        f->rbReduFirstJl_2->setChecked(true); // preset 10, more than there are
        f->btReduJl_2->click();
        QCOMPARE(gridRows(f->dataGridJilu), all);
        QCOMPARE(f->lbJiluTishi->text(), QString("查到7条。"));

        f->spinBoxReduFirstJl_2->setValue(2);
        f->btReduJl_2->click();
        QCOMPARE(gridRows(f->dataGridJilu), (QStringList{"1|丙||2", "2|乙||2"}));
        QCOMPARE(f->lbNumJilu->text(), QString("2"));

        f.server.execute("delete from jieyue");
        f->btReduJl_2->click();
        QCOMPARE(f->lbJiluTishi->text(), QString("没查到记录。"));
        QVERIFY(!f->dataGridJilu->model());
    }

    // The item ranking exported: places and counts as numbers, the header as text, a code with leading
    // zeros intact, a short numeric code as a number, the null value as an empty cell.
    void itemRankingExported() {
        DeskFixture f;
        replaceRecords(f, {}, {nullptr, "0000000012", "0012", "0000000012"});
        QVERIFY(openRecordsTab(f));
        f->btReduJl->click();
        QCOMPARE(gridRows(f->dataGridJilu), (QStringList{"1|0000000012|2", "2||1", "3|0012|1"}));

        QTemporaryDir out;
        const QString target = out.filePath("热度.xlsx");
        f.fakes.dialogs->answers.push_back(true);
        f.fakes.dialogs->saveNames.push_back(target);
        f->btDaochuJl->click();
        QCOMPARE(shownBoxes(f).last(), "about|借还记录查询结果保存为xlsx|已保存为：" + target);

        const json expected = json::array({
            json::array({cell("str", "次序"), cell("str", "项目速查字段"), cell("str", "数量")}),
            json::array({cell("int", 1), cell("str", "0000000012"), cell("int", 2)}),
            json::array({cell("int", 2), cell("NoneType", nullptr), cell("int", 1)}),
            json::array({cell("int", 3), cell("int", 12), cell("int", 1)}),
        });
        QCOMPARE(jsonText(readXlsx(target)["rows"]), jsonText(expected));
    }

    // A record query exported over an existing file: every cell with its type, as another reader sees it.
    void recordQueryExported() {
        DeskFixture f;
        f.fakes.clock = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
        const QString longText = QString("长文本◇").repeated(300);
        addRecord(f, {{"项目标识", "12345678"},
                      {"项目速查字段", "0012"},
                      {"项目摘要", longText.toStdString()},
                      {"用户速查字段", "3.50"},
                      {"用户名", "nan"},
                      {"姓名", "王小明"},
                      {"部门", " 42 "},
                      {"状态", "1"},
                      {"借出管理员", "inf"},
                      {"借出时间", "2001-01-01 10:00:00"},
                      {"归还管理员", ""},
                      {"归还时间", nullptr}});
        const int id = std::stoi(f.server.queryText("select max(id) from jieyue"));
        QVERIFY(openRecordsTab(f));
        QTest::keyClicks(f->txtISCJl, "0012");
        f->btISCJl->click();
        QCOMPARE(f->lbNumJilu->text(), QString("1"));

        QTemporaryDir out;
        const QString target = out.filePath("借还记录.xlsx");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old content") > 0);
        old.close();
        f.fakes.dialogs->answers.push_back(true);
        f.fakes.dialogs->saveNames.push_back(target);
        f->btDaochuJl->click();
        QCOMPARE(shownBoxes(f), (QStringList{Question, "save|借还记录查询结果保存为xlsx|" + proposedName(),
                                             "about|借还记录查询结果保存为xlsx|已保存为：" + target}));

        const json book = readXlsx(target);
        json header = json::array();
        for (const char *name : {"id", "项目标识", "项目速查字段", "项目摘要", "用户速查字段", "用户名", "姓名", "部门",
                                 "状态", "借出管理员", "借出时间", "归还管理员", "归还时间"})
            header.push_back(cell("str", name));
        const json row =
            json::array({cell("int", id), cell("str", "12345678"), cell("int", 12), cell("str", longText.toStdString()),
                         cell("float", 3.5), cell("str", "nan"), cell("str", "王小明"), cell("int", 42), cell("int", 1),
                         cell("str", "inf"), cell("str", "2001-01-01 10:00:00"), cell("NoneType", nullptr),
                         cell("NoneType", nullptr)});
        QCOMPARE(jsonText(book["rows"]), jsonText(json::array({header, row})));
        QCOMPARE(entries(out.path()), QStringList{"借还记录.xlsx"});
    }

    void questionDeclined() {
        DeskFixture f;
        QVERIFY(openRecordsTab(f));
        f->btNoZDSel->click();
        f->btDaochuJl->click(); // no answer queued: No
        QCOMPARE(shownBoxes(f), QStringList{Question});
        QCOMPARE(f->lbJiluTishi->text(), QString("输出xlsx取消。"));
    }

    // Without a model, and after a query that found nothing, there is nothing to export.
    void emptyGrid() {
        DeskFixture f;
        QVERIFY(openRecordsTab(f));
        const QString refused = "about|不能输出|没有数据，不能输出。";
        f.fakes.dialogs->answers = {true, true};
        f->btDaochuJl->click();
        QTest::keyClicks(f->txtRSCJl, "NOBODY");
        f->btRSCJl->click();
        QCOMPARE(f->lbJiluTishi->text(), QString("没查到记录。"));
        f->btDaochuJl->click();
        QCOMPARE(shownBoxes(f), (QStringList{Question, refused, Question, refused}));
    }

    // Cancelling the save dialog ends the export without a word.
    void saveCancelled() {
        DeskFixture f;
        f.fakes.clock = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
        QVERIFY(openRecordsTab(f));
        f->btNoZDSel->click();
        const QString hint = f->lbJiluTishi->text();
        f.fakes.dialogs->answers.push_back(true);
        f->btDaochuJl->click();
        QCOMPARE(shownBoxes(f), (QStringList{Question, "save|借还记录查询结果保存为xlsx|" + proposedName()}));
        QCOMPARE(f->lbJiluTishi->text(), hint);
    }

    // A target that cannot be written: the error box, and nothing left behind.
    void unwritableTarget_data() {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a folder of that name") << "taken.xlsx";
        QTest::newRow("a missing folder") << "missing/out.xlsx";
    }
    void unwritableTarget() {
        QFETCH(QString, relative);
        DeskFixture f;
        QVERIFY(openRecordsTab(f));
        f->btNoZDSel->click();
        QTemporaryDir out;
        QVERIFY(QDir(out.path()).mkdir("taken.xlsx"));
        f.fakes.dialogs->answers.push_back(true);
        f.fakes.dialogs->saveNames.push_back(out.filePath(relative));
        f->btDaochuJl->click();

        const auto &shown = f.fakes.dialogs->shown;
        QCOMPARE(shown.size(), std::size_t(3));
        QCOMPARE(shown[2].kind + '|' + shown[2].title, QString("critical|错误"));
        QVERIFY2(shown[2].text.startsWith("ExportError('cannot write " + out.filePath(relative)),
                 qPrintable(shown[2].text));
        QCOMPARE(entries(out.path()), QStringList{"taken.xlsx"});
        QCOMPARE(entries(out.filePath("taken.xlsx")), QStringList());
    }
};

QTEST_MAIN(ExportWindowTest)
#include "tst_exportwindow.moc"
