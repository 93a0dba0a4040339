// The overdue tab against the reference server with the demo data: the list against an independent
// query over the server's database, the per-class workbook read back by openpyxl, the printed PDF
// read back by pdftotext, and the charts against counts made by SQL.
#include "records/RecordsFixture.h"
#include "records/XlsxReadBack.h"

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

using namespace desk::test;
using namespace QtCharts;

namespace {

QString cutOff() {
    return QDate::currentDate().addDays(-7).toString(QStringLiteral("yyyy-MM-dd"));
}

// Rows of an SQL query over the server's database, each row's columns joined by '|'.
QStringList sqlRows(const DeskFixture &f, const std::string &select, const Json &params = Json::array()) {
    const std::string text =
        f.server.queryText("select ifnull(group_concat(line, char(10)), '') from (" + select + ")", params);
    return text.empty() ? QStringList() : QString::fromStdString(text).split('\n');
}

// The overdue list as SQL gives it: the open records lent before the cut-off day, in the list's
// order, with the days from the lend day to the cut-off day.
const std::string OverdueSql =
    "select 部门||'|'||姓名||'|'||用户速查字段||'|'||项目标识||'|'||项目摘要||'|'||借出时间||'|'||"
    "cast(julianday(?) - julianday(substr(借出时间,1,10)) as integer) as line from jieyue "
    "where 状态='1' and 借出时间 < ? and 部门 like ? order by 部门, 姓名, 借出时间, id";

QStringList overdueBySql(const DeskFixture &f, const QString &department = QStringLiteral("%")) {
    return sqlRows(f, OverdueSql,
                   Json::array({cutOff().toStdString(), cutOff().toStdString(), department.toStdString()}));
}

QStringList countsBySql(const DeskFixture &f) {
    return sqlRows(f,
                   "select 部门||'|'||count(distinct 姓名||char(31)||用户速查字段)||'|'||count(*) as line from jieyue "
                   "where 状态='1' and 借出时间 < ? group by 部门 order by 部门",
                   Json::array({cutOff().toStdString()}));
}

bool openOverdueTab(DeskFixture &f, const QString &who = QStringLiteral("admin")) {
    f.show();
    if (!f.connectAndLogin(who) || !f->tabs->isTabEnabled(8))
        return false;
    f->tabs->setCurrentIndex(8);
    QTest::mouseClick(f->btOverdueList, Qt::LeftButton);
    return f->dataGridOverdue->model() != nullptr;
}

// Every sheet of a workbook as openpyxl reads it: {"names": [...], "sheets": {name: [[cell text]]}}.
nlohmann::json readAllSheets(const QString &path) {
    static const char *script = R"(
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheets = {s.title: [["" if c is None else str(c) for c in row] for row in s.iter_rows(values_only=True)]
          for s in book.worksheets}
print(json.dumps({"names": book.sheetnames, "sheets": sheets}, ensure_ascii=False))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        throw std::runtime_error("openpyxl: " + python.readAllStandardError().toStdString());
    return nlohmann::json::parse(python.readAllStandardOutput().toStdString());
}

QStringList sheetRows(const nlohmann::json &sheet) {
    QStringList rows;
    for (const auto &row : sheet) {
        QStringList cells;
        for (const auto &value : row)
            cells << QString::fromStdString(value.get<std::string>());
        rows << cells.join('|');
    }
    return rows;
}

// The text of every page of a PDF file, by pdftotext.
QStringList pdfPages(const QString &path) {
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        throw std::runtime_error("pdftotext: " + tool.readAllStandardError().toStdString());
    QStringList pages = QString::fromUtf8(tool.readAllStandardOutput()).split(QChar('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

QAbstractBarSeries *chartSeries(const DeskFixture &f) {
    auto *view = f->findChild<QChartView *>(QStringLiteral("chartView"));
    if (!view || view->chart()->series().isEmpty())
        return nullptr;
    return qobject_cast<QAbstractBarSeries *>(view->chart()->series().first());
}

// "category=value" for each bar of the shown chart.
QStringList chartBars(const DeskFixture &f) {
    QStringList bars;
    QAbstractBarSeries *series = chartSeries(f);
    if (!series || series->barSets().size() != 1)
        return bars;
    const auto axes = series->attachedAxes();
    QBarCategoryAxis *categories = nullptr;
    for (QAbstractAxis *axis : axes)
        if (auto *found = qobject_cast<QBarCategoryAxis *>(axis))
            categories = found;
    QBarSet *set = series->barSets().first();
    for (int i = 0; categories && i < set->count(); ++i)
        bars << categories->at(i) + '=' + QString::number(set->at(i));
    return bars;
}

// The chart's texts that were cut short for want of room ("..." at the end).
QStringList cutChartTexts(const DeskFixture &f) {
    QStringList cut;
    auto *view = f->findChild<QChartView *>(QStringLiteral("chartView"));
    for (QGraphicsItem *item : view ? view->scene()->items() : QList<QGraphicsItem *>())
        if (const auto *text = dynamic_cast<QGraphicsTextItem *>(item))
            if (text->isVisible() && text->toPlainText().endsWith(QStringLiteral("...")))
                cut << text->toPlainText();
    return cut;
}

} // namespace

class OverdueWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The list equals the SQL query, the cut-off day's loan is not on it, the day before's is, and
    // the tab opens for the records' permission (3) too and closes at logout.
    void listEqualsSql() {
        DeskFixture f;
        QVERIFY(openOverdueTab(f, QStringLiteral("desk")));
        const QStringList expected = overdueBySql(f);
        QVERIFY(expected.size() >= 5);
        QCOMPARE(gridRows(f->dataGridOverdue), expected);
        QCOMPARE(gridHeader(f->dataGridOverdue),
                 QStringList({"部门", "姓名", "用户速查字段", "项目标识", "项目摘要", "借出时间", "超期天数"}));
        const QString dayBefore = QDate::currentDate().addDays(-8).toString(QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(gridColumn(f->dataGridOverdue, "借出时间").filter(cutOff()), QStringList());
        QCOMPARE(gridColumn(f->dataGridOverdue, "借出时间").filter(dayBefore + " 23:59:59").size(), 1);
        QCOMPARE(serverCount(f, "where 状态='1' and 借出时间=?", Json::array({(cutOff() + " 00:00:00").toStdString()})),
                 1);
        QCOMPARE(f->lbOverdueCutoff->text(), cutOff());

        // Counts per class, and a class filter from the list.
        const QStringList counts = countsBySql(f);
        QVERIFY(counts.filter("班|").size() >= 3);
        QCOMPARE(gridRows(f->dataGridOverdueClasses), counts);
        QCOMPARE(f->cmbOverdueClass->count(), counts.size() + 1);
        for (int i = 1; i < f->cmbOverdueClass->count(); ++i) {
            f->cmbOverdueClass->setCurrentIndex(i);
            const QString department = f->cmbOverdueClass->itemData(i).toString();
            QCOMPARE(gridRows(f->dataGridOverdue), overdueBySql(f, department));
            QCOMPARE(gridRows(f->dataGridOverdueClasses), counts);
        }
        // A fresh list keeps the chosen class.
        const QString chosen = f->cmbOverdueClass->currentText();
        QTest::mouseClick(f->btOverdueList, Qt::LeftButton);
        QCOMPARE(f->cmbOverdueClass->currentText(), chosen);

        // Only reads of jieyue went to the server for it, with the cut-off as a parameter.
        bool sent = false;
        for (const ReceivedStatement &statement : f.server.received())
            if (statement.statement.find("借出时间 < ?") != std::string::npos && statement.path == "/select2") {
                QVERIFY(statement.params.find(cutOff().toStdString()) != std::string::npos);
                sent = true;
            }
        QVERIFY(sent);

        // A server that does not answer: no older list stays to be printed as today's.
        const QString address = f->ipport;
        f->ipport = QStringLiteral("http://127.0.0.1:1");
        QTest::mouseClick(f->btOverdueList, Qt::LeftButton);
        QVERIFY2(f->lbOverdueTishi->text().startsWith(QStringLiteral("查询失败：")),
                 qPrintable(f->lbOverdueTishi->text()));
        QVERIFY(!f->dataGridOverdue->model() || f->dataGridOverdue->model()->rowCount() == 0);
        QCOMPARE(f->cmbOverdueClass->count(), 0);
        f->ipport = address;
        QTest::mouseClick(f->btOverdueList, Qt::LeftButton);
        QCOMPARE(gridRows(f->dataGridOverdue), expected);

        f->userexit();
        QVERIFY(!f->tabs->isTabEnabled(8));
        QVERIFY(!f->dataGridOverdue->model() || f->dataGridOverdue->model()->rowCount() == 0);
    }

    // The workbook: a summary sheet and a sheet per class with every row, as openpyxl reads it;
    // the records export's question, dialog and messages.
    void exportPerClass() {
        DeskFixture f;
        QVERIFY(openOverdueTab(f));
        const QString path = f.run.path() + "/超期.xlsx";

        f.fakes.dialogs->answers = {false};
        QTest::mouseClick(f->btOverdueExport, Qt::LeftButton);
        QCOMPARE(f->lbOverdueTishi->text(), QStringLiteral("输出xlsx取消。"));
        QVERIFY(!QFile::exists(path));

        f.fakes.dialogs->answers = {true};
        f.fakes.dialogs->saveNames = {path};
        QTest::mouseClick(f->btOverdueExport, Qt::LeftButton);
        const auto &shown = f.fakes.dialogs->shown;
        QCOMPARE(shown.back().kind + '|' + shown.back().title + '|' + shown.back().text,
                 "about|超期未还名单保存为xlsx|已保存为：" + path);
        QVERIFY(f.fakes.dialogs->lastProposedFileName.contains("超期未还名单"));

        const nlohmann::json book = readAllSheets(path);
        const QStringList counts = countsBySql(f);
        QStringList names;
        for (const auto &name : book["names"])
            names << QString::fromStdString(name.get<std::string>());
        QCOMPARE(names.size(), counts.size() + 1);
        QCOMPARE(names.first(), QStringLiteral("汇总"));
        QCOMPARE(sheetRows(book["sheets"]["汇总"]), QStringList({"部门|超期读者数|超期项目数"}) + counts);
        for (int k = 0; k < counts.size(); ++k) {
            const QString department = counts[k].section('|', 0, 0);
            QCOMPARE(names[k + 1], department); // the demo's class names are valid sheet names
            const QStringList rows = sheetRows(book["sheets"][department.toStdString()]);
            QCOMPARE(rows.first(), QStringLiteral("部门|姓名|用户速查字段|项目标识|项目摘要|借出时间|超期天数"));
            QCOMPARE(rows.mid(1), overdueBySql(f, department));
        }

        // Nothing listed: nothing to write.
        f->userexit();
        QVERIFY(f.login());
        f.fakes.dialogs->answers = {true};
        QTest::mouseClick(f->btOverdueExport, Qt::LeftButton);
        QCOMPARE(shown.back().kind + '|' + shown.back().text, QStringLiteral("about|没有数据，不能输出。"));
    }

    // Printed to a PDF file (no printer needed) and read back: a page per class, headed by the
    // organisation, the class and the date, with the class's rows and no other class's. The
    // preview draws the same pages.
    void printOnePagePerClass() {
        DeskFixture f;
        QVERIFY(openOverdueTab(f));
        const QString organisation = f->lbdanwName->text();
        QVERIFY(!organisation.isEmpty());
        const QString printed = f.run.path() + "/print.pdf", previewed = f.run.path() + "/preview.pdf";
        f.fakes.dialogs->printFiles = {printed};
        QTest::mouseClick(f->btOverduePrint, Qt::LeftButton);
        QCOMPARE(f->lbOverdueTishi->text(), QStringLiteral("已送出打印。"));
        f.fakes.dialogs->printFiles = {previewed};
        QTest::mouseClick(f->btOverduePreview, Qt::LeftButton);

        const QStringList counts = countsBySql(f);
        const QStringList all = overdueBySql(f);
        for (const QString &file : {printed, previewed}) {
            const QStringList pages = pdfPages(file);
            QCOMPARE(pages.size(), counts.size());
            for (int k = 0; k < counts.size(); ++k) {
                const QString department = counts[k].section('|', 0, 0);
                const QString page = pages[k];
                QVERIFY2(page.contains(organisation), qPrintable(page));
                QVERIFY2(page.contains("部门：" + department), qPrintable(page));
                QVERIFY(page.contains(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
                for (const QString &row : all) {
                    // Identifiers are unique among open loans, and all of one length.
                    const QString identifier = row.section('|', 3, 3);
                    const bool here = row.section('|', 0, 0) == department;
                    QVERIFY2(page.contains(identifier) == here, qPrintable(department + ": " + row));
                    if (here)
                        QVERIFY2(page.contains(row.section('|', 1, 1)), qPrintable(row));
                }
            }
        }

        // The print dialog cancelled: nothing printed.
        QTest::mouseClick(f->btOverduePrint, Qt::LeftButton);
        QCOMPARE(f->lbOverdueTishi->text(), QStringLiteral("打印取消。"));
    }

    // Lends per day over 40 days and per week over 120, each bar equal to the records counted by
    // SQL; the chart saved as a PNG.
    void lendsChartEqualsSql() {
        DeskFixture f;
        QVERIFY(openOverdueTab(f));
        const QDate today = QDate::currentDate();
        for (const int days : {40, 120}) {
            f->dateChartStart->setDate(today.addDays(1 - days));
            f->dateChartEnd->setDate(today);
            QTest::mouseClick(f->btChartLends, Qt::LeftButton);
            const QStringList byDay = sqlRows(
                f,
                "select substr(借出时间,1,10)||'|'||count(*) as line from jieyue where substr(借出时间,1,10) between ? "
                "and ? group by substr(借出时间,1,10) order by substr(借出时间,1,10)",
                Json::array({today.addDays(1 - days).toString("yyyy-MM-dd").toStdString(),
                             today.toString("yyyy-MM-dd").toStdString()}));
            QVERIFY(!byDay.isEmpty());
            // The SQL counts summed into the chart's buckets: every day, or weeks from Monday.
            QMap<QDate, int> expected;
            for (QDate day = today.addDays(1 - days); day <= today; day = day.addDays(1))
                expected[days > 60 ? std::max(day.addDays(1 - day.dayOfWeek()), today.addDays(1 - days)) : day] += 0;
            for (const QString &line : byDay) {
                const QDate day = QDate::fromString(line.section('|', 0, 0), "yyyy-MM-dd");
                expected[days > 60 ? std::max(day.addDays(1 - day.dayOfWeek()), today.addDays(1 - days)) : day] +=
                    line.section('|', 1, 1).toInt();
            }
            QStringList bars;
            const bool years = today.addDays(1 - days).year() != today.year();
            for (auto it = expected.begin(); it != expected.end(); ++it)
                bars << it.key().toString(years ? "yyyy-MM-dd" : "MM-dd") + (days > 60 ? "起" : "") + '=' +
                            QString::number(it.value());
            QCOMPARE(chartBars(f), bars);
        }

        const QString png = f.run.path() + "/chart.png";
        f.fakes.dialogs->saveNames = {png};
        QTest::mouseClick(f->btChartSave, Qt::LeftButton);
        QCOMPARE(f.fakes.dialogs->shown.back().text, "已保存为：" + png);
        const QImage image(png);
        QVERIFY(!image.isNull() && image.width() > 100 && image.height() > 100);
    }

    // The top 10 items and readers equal the records tab's rankings cut at 10, and SQL's counts.
    void rankingCharts() {
        DeskFixture f;
        QVERIFY(openOverdueTab(f));
        const struct {
            QPushButton *chart, *ranking;
            QRadioButton *firstN;
            QSpinBox *spin;
            const char *column;
        } cases[] = {{f->btChartItems, f->btReduJl, f->rbReduFirstJl, f->spinBoxReduFirstJl, "项目速查字段"},
                     {f->btChartReaders, f->btReduJl_2, f->rbReduFirstJl_2, f->spinBoxReduFirstJl_2, "姓名"}};
        f->tabsOverdue->setCurrentIndex(1);
        for (const auto &c : cases) {
            QTest::mouseClick(c.chart, Qt::LeftButton);
            const QStringList bars = chartBars(f);
            QCOMPARE(bars.size(), 10);
            // Every caption whole at the window's start size.
            QTest::qWait(50);
            QCOMPARE(cutChartTexts(f), QStringList());

            f->tabs->setCurrentIndex(7);
            c.firstN->setChecked(true);
            c.spin->setValue(10);
            QTest::mouseClick(c.ranking, Qt::LeftButton);
            QStringList ranked;
            // 次序|value|count (the readers' ranking has the code before the count), first place first
            for (const QString &row : gridRows(f->dataGridJilu))
                ranked.prepend(row.section('|', 0, 0) + ". " + row.section('|', 1, 1) + '=' + row.section('|', -1));
            if (std::string(c.column) == "姓名") {
                // The readers' ranking counts people (two 王明 are two rows), the chart names: the
                // ranking's counts are SQL's per person.
                QStringList rankedCounts;
                for (const QString &entry : ranked)
                    rankedCounts.prepend(entry.section('=', -1));
                QCOMPARE(rankedCounts,
                         sqlRows(f, "select cast(count(*) as text) as line from jieyue group by case when "
                                    "coalesce(用户速查字段,'')<>'' then 'c'||用户速查字段 when coalesce(用户名,'')<>'' "
                                    "then 'l'||用户名 else 'n'||coalesce(姓名,'') end order by count(*) desc limit 10"));
            } else {
                QCOMPARE(bars, ranked);
            }
            f->tabs->setCurrentIndex(8);

            QStringList counts;
            for (const QString &bar : bars)
                counts.prepend(bar.section('=', -1));
            const std::string column = c.column;
            QCOMPARE(counts, sqlRows(f, "select cast(count(*) as text) as line from jieyue group by " + column +
                                            " order by count(*) desc limit 10"));
        }
    }
};

QTEST_MAIN(OverdueWindowTest)
#include "tst_overduewindow.moc"
