// The overdue tab against the reference server with the demo data: the list against an independent
// query over the server's database, the per-class workbook read back by openpyxl, the printed PDF
// read back by pdftotext, and the charts against counts made by SQL.
#include "records/OverduePage.h"
#include "records/RecordsFixture.h"
#include "records/XlsxReadBack.h"

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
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
#include <QValueAxis>

#include <algorithm>
#include <cmath>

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
    "select 部门||'|'||姓名||'|'||用户速查字段||'|'||项目速查字段||'|'||项目摘要||'|'||项目标识||'|'||借出时间||'|'||"
    "cast(julianday(?) - julianday(substr(借出时间,1,10)) as integer) as line from jieyue "
    "where 状态='1' and 借出时间 < ? and 部门 like ? order by 部门, 姓名, 借出时间, id";

// Sorted as text: the list's own order (school order of classes, pinyin order of names) is checked
// apart from its contents.
QStringList overdueBySql(const DeskFixture &f, const QString &department = QStringLiteral("%")) {
    QStringList rows =
        sqlRows(f, OverdueSql, Json::array({cutOff().toStdString(), cutOff().toStdString(), department.toStdString()}));
    rows.sort();
    return rows;
}

QStringList sorted(QStringList rows) {
    rows.sort();
    return rows;
}

// The demo's classes in school order; character codes would put 高三 before 高二.
const QStringList SchoolOrder = {"高一(1)班", "高一(2)班", "高二(1)班", "高二(2)班", "高三(1)班"};
// Then the teachers' groups, in pinyin order (by character code 体育组 would come first).
const QStringList GroupOrder = {"地理组", "化学组", "历史组",   "生物组", "数学组",
                                "体育组", "物理组", "信息中心", "英语组", "语文组"};

const QStringList ListHeader = {"班级", "姓名", "编号", "条码", "项目", "资产编号", "借出时间", "超期天数"};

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

// With DESK_KEEP_DRAWINGS naming a folder, a drawing the test made is kept there for people to
// look at (the pictures in docs/ come from it).
void keepDrawing(const QString &path, const QString &name) {
    const QString folder = qEnvironmentVariable("DESK_KEEP_DRAWINGS");
    if (!folder.isEmpty()) {
        QFile::remove(folder + '/' + name);
        QFile::copy(path, folder + '/' + name);
    }
}

struct PdfWord {
    QString text;
    double top = 0, height = 0;
};
struct PdfWords {
    QSizeF size; // of the first page, in points rounded to tenths
    QVector<QVector<PdfWord>> pages;
};

// Every word of a PDF with its box, by pdftotext -bbox: its height is the height of its text on
// paper, in points.
PdfWords pdfWords(const QString &path) {
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        throw std::runtime_error("pdftotext: " + tool.readAllStandardError().toStdString());
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    PdfWords pdf;
    static const QRegularExpression tag(
        "<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">|<word xMin=\"[\\d.]+\" yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" "
        "yMax=\"([\\d.]+)\">([^<]*)</word>");
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(1).isEmpty()) {
            if (pdf.pages.isEmpty())
                pdf.size = QSizeF(std::round(m.captured(1).toDouble() * 10) / 10,
                                  std::round(m.captured(2).toDouble() * 10) / 10);
            pdf.pages.append(QVector<PdfWord>());
        } else if (!pdf.pages.isEmpty()) {
            QString text = m.captured(5);
            text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
            pdf.pages.last().append(
                {text, m.captured(3).toDouble(), m.captured(4).toDouble() - m.captured(3).toDouble()});
        }
    }
    return pdf;
}

QAbstractBarSeries *chartSeries(const DeskFixture &f) {
    auto *view = f->findChild<QChartView *>(QStringLiteral("chartView"));
    if (!view || view->chart()->series().isEmpty())
        return nullptr;
    return qobject_cast<QAbstractBarSeries *>(view->chart()->series().first());
}

// "caption=value" for each bar of the shown chart; a bar without a caption of its own (the
// captions of a long range stand under every second or third bar) has an empty caption.
QStringList chartBars(const DeskFixture &f) {
    QStringList bars;
    QAbstractBarSeries *series = chartSeries(f);
    if (!series || series->barSets().size() != 1)
        return bars;
    QBarSet *set = series->barSets().first();
    QStringList captions;
    for (int i = 0; i < set->count(); ++i)
        captions << QString();
    for (QAbstractAxis *axis : series->attachedAxes()) {
        if (auto *categories = qobject_cast<QBarCategoryAxis *>(axis))
            captions = categories->categories();
        if (auto *spaced = qobject_cast<QCategoryAxis *>(axis))
            for (const QString &label : spaced->categoriesLabels())
                captions[qRound(spaced->endValue(label))] = label;
    }
    for (int i = 0; i < set->count(); ++i)
        bars << captions.value(i) + '=' + QString::number(set->at(i));
    return bars;
}

// What a person could not read in the shown chart, drawn at the window's size: a text cut short
// ("..."), one drawn smaller than 11 pixels, captions of one axis repeated, or a count axis that is
// not in whole numbers (its captions are printed "%d", so a half step would print 0 0 1 1 2).
QStringList unreadable(const DeskFixture &f) {
    QStringList faults;
    auto *view = f->findChild<QChartView *>(QStringLiteral("chartView"));
    if (!view)
        return {"no chart"};
    QTest::qWait(50); // the chart lays out its axes once it is shown
    QStringList texts;
    for (QGraphicsItem *item : view->scene()->items())
        if (const auto *text = dynamic_cast<QGraphicsTextItem *>(item); text && text->isVisible()) {
            const QString plain = text->toPlainText();
            if (plain.isEmpty())
                continue;
            if (plain.endsWith(QStringLiteral("...")))
                faults << "cut: " + plain +
                              QStringLiteral(" view %1x%2 plot %3x%4 at %5,%6")
                                  .arg(view->width())
                                  .arg(view->height())
                                  .arg(view->chart()->plotArea().width())
                                  .arg(view->chart()->plotArea().height())
                                  .arg(text->pos().x())
                                  .arg(text->pos().y());
            if (QFontInfo(text->font()).pixelSize() < 11)
                faults << "small: " + plain;
            texts << plain;
        }
    // Every text inside the picture, and no two overlapping.
    QList<QRectF> boxes;
    for (QGraphicsItem *item : view->scene()->items())
        if (const auto *text = dynamic_cast<QGraphicsTextItem *>(item);
            text && text->isVisible() && !text->toPlainText().isEmpty()) {
            const QRectF box = text->sceneBoundingRect();
            if (!view->sceneRect().contains(box))
                faults << "outside: " + text->toPlainText();
            for (const QRectF &other : boxes)
                if (other.intersected(box).width() > 1 && other.intersected(box).height() > 1)
                    faults << "overlapping: " + text->toPlainText();
            boxes << box;
        }
    for (QAbstractAxis *axis : view->chart()->axes()) {
        if (auto *counts = qobject_cast<QValueAxis *>(axis); counts && !qobject_cast<QCategoryAxis *>(axis)) {
            const double step = (counts->max() - counts->min()) / (counts->tickCount() - 1);
            if (counts->labelFormat() != "%d" || step < 1 || step != std::floor(step) || counts->min() != 0)
                faults << QStringLiteral("count axis %1 to %2 in %3 ticks")
                              .arg(counts->min())
                              .arg(counts->max())
                              .arg(counts->tickCount());
        }
        QStringList captions;
        if (auto *categories = qobject_cast<QBarCategoryAxis *>(axis)) // drawn on the axis or beside it
            captions = categories->categories();
        if (auto *spaced = qobject_cast<QCategoryAxis *>(axis))
            captions = spaced->categoriesLabels();
        for (const QString &caption : captions)
            if (texts.count(caption) != 1)
                faults << "not drawn once: " + caption;
    }
    return faults;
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
        QCOMPARE(sorted(gridRows(f->dataGridOverdue)), expected);
        // The server's own names for its quick-lookup and identifier fields head their columns.
        QCOMPARE(gridHeader(f->dataGridOverdue), ListHeader);
        const QString dayBefore = QDate::currentDate().addDays(-8).toString(QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(gridColumn(f->dataGridOverdue, "借出时间").filter(cutOff()), QStringList());
        QCOMPARE(gridColumn(f->dataGridOverdue, "借出时间").filter(dayBefore + " 23:59:59").size(), 1);
        QCOMPARE(serverCount(f, "where 状态='1' and 借出时间=?", Json::array({(cutOff() + " 00:00:00").toStdString()})),
                 1);
        QCOMPARE(f->lbOverdueCutoff->text(), cutOff());

        // Counts per class, and a class filter from the list.
        const QStringList counts = countsBySql(f);
        QVERIFY(counts.filter("班|").size() >= 3);
        QCOMPARE(sorted(gridRows(f->dataGridOverdueClasses)), counts);
        QStringList classOrder;
        for (const QString &row : gridRows(f->dataGridOverdueClasses))
            classOrder << row.section('|', 0, 0);
        QStringList schoolOrder;
        for (const QString &department : SchoolOrder + GroupOrder)
            if (classOrder.contains(department))
                schoolOrder << department;
        QCOMPARE(classOrder, schoolOrder);
        QVERIFY(classOrder.size() >= 5 && SchoolOrder.contains(classOrder[2]) && GroupOrder.contains(classOrder[4]));
        // The list runs down the classes in the same order, each class in one piece.
        QStringList listed;
        for (const QString &department : gridColumn(f->dataGridOverdue, "班级"))
            if (listed.isEmpty() || listed.last() != department)
                listed << department;
        QCOMPARE(listed, classOrder);
        QCOMPARE(f->cmbOverdueClass->count(), counts.size() + 1);
        for (int i = 1; i < f->cmbOverdueClass->count(); ++i) {
            f->cmbOverdueClass->setCurrentIndex(i);
            const QString department = f->cmbOverdueClass->itemData(i).toString();
            QCOMPARE(department, classOrder[i - 1]);
            QCOMPARE(sorted(gridRows(f->dataGridOverdue)), overdueBySql(f, department));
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
        QCOMPARE(sorted(gridRows(f->dataGridOverdue)), expected);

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
        QVERIFY(f.fakes.dialogs->lastProposedFileName.startsWith(desk::saveFolder() + '/'));

        const nlohmann::json book = readAllSheets(path);
        const QStringList counts = countsBySql(f);
        QStringList names;
        for (const auto &name : book["names"])
            names << QString::fromStdString(name.get<std::string>());
        QCOMPARE(names.size(), counts.size() + 1);
        QCOMPARE(names.first(), QStringLiteral("汇总"));
        const QStringList summary = sheetRows(book["sheets"]["汇总"]);
        QCOMPARE(summary.first(), QStringLiteral("班级|超期读者数|超期项目数"));
        QCOMPARE(sorted(summary.mid(1)), counts);
        // Sheets and the summary in the list's order: school order.
        QCOMPARE(summary.mid(1), gridRows(f->dataGridOverdueClasses));
        for (int k = 0; k < counts.size(); ++k) {
            const QString department = summary[k + 1].section('|', 0, 0);
            QCOMPARE(names[k + 1], department); // the demo's class names are valid sheet names
            const QStringList rows = sheetRows(book["sheets"][department.toStdString()]);
            QCOMPARE(rows.first(), ListHeader.join('|'));
            QCOMPARE(sorted(rows.mid(1)), overdueBySql(f, department));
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
        // One class long enough to run over several pages (the first in school order).
        for (int i = 0; i < 70; ++i)
            addRecord(f, {{"项目标识", QStringLiteral("ZC%1").arg(900 + i).toStdString()},
                          {"项目速查字段", QStringLiteral("B%1").arg(900 + i).toStdString()},
                          {"项目摘要", "篮球◇体育器材◇7号"},
                          {"用户速查字段", "S9001"},
                          {"姓名", "安然"},
                          {"部门", "初一(1)班"},
                          {"状态", "1"},
                          {"借出时间", "2020-01-02 08:00:00"}});
        QVERIFY(openOverdueTab(f));
        const QString organisation = f->lbdanwName->text();
        QVERIFY(!organisation.isEmpty());
        const QString counted = f->lbOverdueTishi->text();
        const QString printed = f.run.path() + "/print.pdf", previewed = f.run.path() + "/preview.pdf";
        f.fakes.dialogs->printFiles = {printed};
        QTest::mouseClick(f->btOverduePrint, Qt::LeftButton);
        // What was printed is said after the count line, which stays.
        QVERIFY2(f->lbOverdueTishi->text().startsWith(counted + " 已送出打印：全部班级，"),
                 qPrintable(f->lbOverdueTishi->text()));
        f.fakes.dialogs->printFiles = {previewed};
        QTest::mouseClick(f->btOverduePreview, Qt::LeftButton);

        QStringList classes;
        for (const QString &row : gridRows(f->dataGridOverdueClasses))
            classes << row.section('|', 0, 0);
        QCOMPARE(classes.first(), QStringLiteral("初一(1)班"));
        const QStringList all = overdueBySql(f);
        for (const QString &file : {printed, previewed}) {
            // Each page belongs to the class whose heading it carries, or to the class before it.
            const QStringList pages = pdfPages(file);
            QMap<QString, QString> texts;
            QString department;
            for (const QString &page : pages) {
                for (const QString &name : classes)
                    if (page.contains("班级：" + name))
                        department = name;
                QVERIFY2(!department.isEmpty(), qPrintable(page));
                texts[department] += page;
            }
            QVERIFY2(pages.size() > classes.size(), "the long class runs over more than one page");
            for (const QString &name : classes) {
                const QString text = texts.value(name);
                QCOMPARE(text.count("班级：" + name), 1); // a class starts a page of its own, once
                QVERIFY2(text.contains(organisation), qPrintable(text));
                QVERIFY(text.contains(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
                for (const QString &row : all) {
                    // Identifiers are unique among open loans.
                    const QString identifier = row.section('|', 5, 5);
                    const bool here = row.section('|', 0, 0) == name;
                    QVERIFY2(text.contains(QRegularExpression("\\b" + identifier + "\\b")) == here,
                             qPrintable(name + ": " + row));
                    if (here)
                        QVERIFY2(text.contains(row.section('|', 1, 1)), qPrintable(row));
                }
            }
        }

        // The print dialog cancelled: nothing printed.
        QTest::mouseClick(f->btOverduePrint, Qt::LeftButton);
        QCOMPARE(f->lbOverdueTishi->text(), QStringLiteral("打印取消。"));
    }

    // What a reader sees on paper, printed and in the preview: A4, the body at 10 pt or more, the
    // heading larger, the header row at the top of every page, and "第k页/共n页" at its foot.
    void printedAtReadableSizes() {
        DeskFixture f;
        QVERIFY(openOverdueTab(f));
        const QString printed = f.run.path() + "/print.pdf", previewed = f.run.path() + "/preview.pdf";
        f.fakes.dialogs->printFiles = {printed};
        QTest::mouseClick(f->btOverduePrint, Qt::LeftButton);
        keepDrawing(printed, "overdue-print.pdf"); // the demo's list, as docs/ shows it
        // A group with a long list, last in order: its table runs over several pages.
        for (int i = 0; i < 70; ++i)
            addRecord(f, {{"项目标识", QStringLiteral("ZC%1").arg(900 + i).toStdString()},
                          {"项目速查字段", QStringLiteral("B%1").arg(900 + i).toStdString()},
                          {"姓名", "安然"},
                          {"部门", "总务处"},
                          {"状态", "1"},
                          {"借出时间", "2020-01-02 08:00:00"}});
        QTest::mouseClick(f->btOverdueList, Qt::LeftButton);
        f.fakes.dialogs->printFiles = {printed};
        QTest::mouseClick(f->btOverduePrint, Qt::LeftButton);
        f.fakes.dialogs->printFiles = {previewed};
        QTest::mouseClick(f->btOverduePreview, Qt::LeftButton);
        const QString organisation = f->lbdanwName->text();
        for (const QString &file : {printed, previewed}) {
            const PdfWords pdf = pdfWords(file);
            QVERIFY(pdf.pages.size() >= 3);
            QVector<double> body, heading;
            for (int p = 0; p < pdf.pages.size(); ++p) {
                const QVector<PdfWord> &words = pdf.pages[p];
                QStringList texts;
                for (const PdfWord &word : words) {
                    texts << word.text;
                    (word.text == organisation ? heading : body) << word.height;
                }
                QCOMPARE(texts.filter(QRegularExpression("^第\\d+页/共\\d+页$")),
                         QStringList({QStringLiteral("第%1页/共%2页").arg(p + 1).arg(pdf.pages.size())}));
                // The header row stands above every row of the table on its page (the last page
                // may hold no more than the class's counts).
                const auto header =
                    std::find_if(words.begin(), words.end(), [](const PdfWord &w) { return w.text == "超期天数"; });
                for (const PdfWord &word : words)
                    if (word.text.startsWith("ZC"))
                        QVERIFY2(header != words.end() && texts.contains("姓名") && word.top > header->top,
                                 qPrintable(texts.join(' ')));
            }
            QCOMPARE(pdf.size.toSize(), QSize(842, 595)); // A4 sideways, in points
            std::sort(body.begin(), body.end());
            const double median = body[body.size() / 2];
            QVERIFY2(median >= 10 && body.first() >= 10, qPrintable(QString::number(median)));
            QVERIFY(!heading.isEmpty());
            for (const double size : heading)
                QVERIFY2(size >= median * 1.4, qPrintable(QString::number(size)));
            qInfo("%s: %d pages, body text %.2f pt high (median of %d words), heading %.2f pt", qPrintable(file),
                  int(pdf.pages.size()), median, int(body.size()), heading.first());
        }
    }

    // The save dialogs open in the Desktop folder, else Documents, else the home folder, as the
    // folders exist (a desk user made by a script may have neither).
    void saveFolderFallsBack() {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
        QStringList chosen;
        chosen << desk::saveFolder();
        QDir(home.path()).mkdir("Documents");
        chosen << desk::saveFolder();
        QDir(home.path()).mkdir("Desktop");
        chosen << desk::saveFolder();
        qputenv("HOME", oldHome);
        if (oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(chosen, QStringList({home.path(), home.filePath("Documents"), home.filePath("Desktop")}));
    }

    // Lends per day over 40 days and per week over 120, each bar equal to the records counted by
    // SQL; the chart saved as a PNG.
    void lendsChartEqualsSql() {
        DeskFixture f;
        QVERIFY(openOverdueTab(f));
        f->tabsOverdue->setCurrentIndex(1);
        const QDate today = QDate::currentDate();
        for (const int days : {14, 60, 120, 400, 40}) {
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
            const QStringList bars = chartBars(f);
            QCOMPARE(bars.size(), expected.size());
            const bool years = today.addDays(1 - days).year() != today.year();
            int i = 0, captioned = 0;
            for (auto it = expected.begin(); it != expected.end(); ++it, ++i) {
                const QString caption = bars[i].section('=', 0, 0);
                QCOMPARE(bars[i].section('=', 1), QString::number(it.value()));
                if (caption.isEmpty())
                    continue;
                // A caption stands at its own bar: the day, or the week's first day.
                QCOMPARE(caption, it.key().toString(years ? "yyyy-MM-dd" : "MM-dd") + (days > 60 ? "起" : ""));
                ++captioned;
            }
            // Enough bars are captioned to find a day or week by.
            QVERIFY2(captioned >= std::min(int(bars.size()), 6), qPrintable(QString::number(captioned)));
            const QStringList faults = unreadable(f);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        }

        const QString png = f.run.path() + "/chart.png";
        f.fakes.dialogs->saveNames = {png};
        QTest::mouseClick(f->btChartSave, Qt::LeftButton);
        QCOMPARE(f.fakes.dialogs->shown.back().text, "已保存为：" + png);
        keepDrawing(png, "lends-chart.png");
        // The picture is the chart as seen, at the size its captions were fitted to.
        const QImage image(png);
        const auto *view = f->findChild<QChartView *>(QStringLiteral("chartView"));
        QCOMPARE(image.size(), view->size() * view->devicePixelRatioF());
    }

    // The top 10 items and readers of the chosen dates, equal to SQL's counts over those dates:
    // an item by its code with its title, a reader by the person (their code) with name and code.
    void rankingCharts() {
        DeskFixture f;
        QVERIFY(openOverdueTab(f));
        const QDate first = QDate::currentDate().addDays(-20), last = QDate::currentDate();
        const Json range = Json::array(
            {first.toString("yyyy-MM-dd").toStdString(), last.addDays(1).toString("yyyy-MM-dd").toStdString()});
        // All-time counts differ from the range's: a chart that ignored the dates would show.
        QVERIFY(serverCount(f, "where 借出时间 < ?", Json::array({range[0]})) > 0);
        f->tabsOverdue->setCurrentIndex(1);
        f->dateChartStart->setDate(first);
        f->dateChartEnd->setDate(last);
        const struct {
            QPushButton *chart;
            const char *key, *caption;
        } cases[] = {
            {f->btChartItems, "项目速查字段", "项目速查字段||' '||substr(项目摘要,1,instr(项目摘要||'◇','◇')-1)"},
            {f->btChartReaders, "用户速查字段", "姓名||' '||用户速查字段"}};
        for (const auto &c : cases) {
            QTest::mouseClick(c.chart, Qt::LeftButton);
            QStringList bars = chartBars(f);
            std::reverse(bars.begin(), bars.end()); // drawn bottom up: the first place on top
            const std::string key = c.key, caption = c.caption;
            const QStringList counts = sqlRows(
                f,
                "select cast(count(*) as text) as line from jieyue where 借出时间 >= ? and 借出时间 < ? group by " +
                    key + " order by count(*) desc limit 10",
                range);
            QCOMPARE(bars.size(), counts.size());
            QVERIFY(bars.size() >= 3);
            for (int i = 0; i < bars.size(); ++i) {
                const QString place = QString::number(i + 1) + ". ";
                QVERIFY2(bars[i].startsWith(place), qPrintable(bars[i]));
                const QString shown = bars[i].mid(place.size()).section('=', 0, 0);
                const QString count = bars[i].section('=', -1);
                QCOMPARE(count, counts[i]);
                // This person's or item's own count over the range, and its caption.
                QCOMPARE(sqlRows(f,
                                 "select min(" + caption +
                                     ")||'='||count(*) as line from jieyue where 借出时间 >= ? "
                                     "and 借出时间 < ? group by " +
                                     key + " having min(" + caption + ") = ?",
                                 Json::array({range[0], range[1], shown.toStdString()})),
                         QStringList(shown + '=' + count));
            }
            const QStringList faults = unreadable(f);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
            const QString png = f.run.path() + "/top.png";
            f.fakes.dialogs->saveNames = {png};
            QTest::mouseClick(f->btChartSave, Qt::LeftButton);
            QVERIFY(!QImage(png).isNull());
            keepDrawing(png, c.chart == f->btChartItems ? "top-items-chart.png" : "top-readers-chart.png");
        }
    }
};

QTEST_MAIN(OverdueWindowTest)
#include "tst_overduewindow.moc"
