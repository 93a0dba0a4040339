// The overdue list per class: listing, class filter, export per class, print preview and print.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "desk/ReaderLookup.h"
#include "records/ClassWorkbook.h"
#include "records/XlsxExport.h"

#include <QComboBox>
#include <QPrinter>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTextDocument>

#include <iostream>

namespace {

// Makes a grid of `rows` by the header's length with no items yet; the caller fills it with
// setItem. The owner passed in becomes the Qt parent and deletes the model at the latest with
// itself.
QStandardItemModel *textModel(const QStringList &header, int rows, QObject *owner) {
    auto *model = new QStandardItemModel(rows, header.size(), owner);
    model->setHorizontalHeaderLabels(header);
    return model;
}

} // namespace

// Queries the server, replaces overdueList, rebuilds the class filter from it and then refreshes
// both grids. A failure at any step of the query or the parsing ends in the catch branch with an
// empty list.
void MainWindow::btOverdueList_Click() {
    lbOverdueTishi->clear();
    try {
        // The cut-off the lending tab's overdue test sends: a loan of that day is not overdue yet.
        const QString cutOff = desk::overdueCutoff(now().date(), 限借天数);
        // Parsed back from the string the query sends, so the days overdue count from the very day
        // the server filtered by.
        const QDate cutOffDate = QDate::fromString(cutOff, QStringLiteral("yyyy-MM-dd"));
        const desk::Json table = sessn->select2(ipport, desk::overdueListQuery(cutOff));
        overdueList = desk::overdueRecords(table, cutOffDate);
        overdueListedOn = now().date();
        lbOverdueCutoff->setText(cutOff);
    } catch (const std::exception &error) {
        // An older list is not shown, exported or printed as if it were today's.
        std::cerr << "overdue list: " << error.what() << std::endl;
        // Must come before the message is set, because it empties lbOverdueTishi as well.
        clearOverdueList();
        lbOverdueTishi->setText(QStringLiteral("查询失败：") + desk::plainReason(error));
        return;
    }
    // The class filter keeps its class while the class is still in the list.
    const QVariant chosen = cmbOverdueClass->currentData();
    {
        // Clearing and refilling the box changes its current index; unblocked, each change would
        // run showOverdueList against a half-built filter.
        const QSignalBlocker quiet(cmbOverdueClass);
        cmbOverdueClass->clear();
        // Added without data, so its currentData() is an invalid QVariant, which overdueShown
        // reads as every class. A class with an empty name still carries a valid, empty string and
        // stays a choice of its own.
        cmbOverdueClass->addItem(QStringLiteral("全部"));
        for (const QString &department : desk::overdueClasses(overdueList))
            cmbOverdueClass->addItem(desk::classCaption(department), department);
        // Index 0 is the entry for all classes. If the chosen class has no overdue records any
        // more, findData gives -1 and the filter falls back to 0.
        const int again = chosen.isValid() ? cmbOverdueClass->findData(chosen) : -1;
        cmbOverdueClass->setCurrentIndex(again > 0 ? again : 0);
    }
    // Called by hand, since the blocked signals did not trigger it.
    showOverdueList();
}

void MainWindow::cmbOverdueClass_currentIndexChanged(int) {
    showOverdueList();
}

// The one place the filter is applied: grid, export, preview and print all take their records from
// here, so they agree. With an empty box, as clearOverdueList leaves it, no class is chosen and
// the whole list is returned.
std::vector<desk::OverdueRecord> MainWindow::overdueShown() const {
    const QVariant chosen = cmbOverdueClass->currentData();
    return desk::overdueOfClass(overdueList,
                                chosen.isValid() ? std::optional<QString>(chosen.toString()) : std::nullopt);
}

// Rebuilds both grids and the status line from overdueList and the current filter, without asking
// the server again.
void MainWindow::showOverdueList() {
    const std::vector<desk::OverdueRecord> shown = overdueShown();
    const QStringList header = desk::overdueHeader();
    QStandardItemModel *model = textModel(header, int(shown.size()), this);
    for (int r = 0; r < int(shown.size()); ++r)
        for (int c = 0; c < header.size(); ++c)
            model->setItem(r, c, new QStandardItem(desk::overdueCell(shown[std::size_t(r)], c)));
    desk::showModel(dataGridOverdue, model);

    // The counts per class are of the whole list, whatever the filter shows.
    const std::vector<desk::ClassCount> counts = desk::overdueCounts(overdueList);
    QStandardItemModel *classes = textModel(desk::summaryHeader(), int(counts.size()), this);
    // Summed over the classes: two classes with 2 and 3 readers give 5.
    int readers = 0;
    for (int r = 0; r < int(counts.size()); ++r) {
        const desk::ClassCount &count = counts[std::size_t(r)];
        classes->setItem(r, 0, new QStandardItem(count.department));
        classes->setItem(r, 1, new QStandardItem(QString::number(count.readers)));
        classes->setItem(r, 2, new QStandardItem(QString::number(count.items)));
        readers += count.readers;
    }
    desk::showModel(dataGridOverdueClasses, classes);
    if (overdueList.empty())
        lbOverdueTishi->setText(QStringLiteral("没有超期未还的项目。"));
    else
        lbOverdueTishi->setText(QStringLiteral("超期未还%1件，读者%2人，%3个部门；显示%4件。")
                                    .arg(overdueList.size())
                                    .arg(readers)
                                    .arg(counts.size())
                                    .arg(shown.size()));
}

// Returns to the state before any listing. The box's signal is blocked so that emptying it does
// not refill the grids and the status line in between.
void MainWindow::clearOverdueList() {
    overdueList.clear();
    overdueListedOn = QDate();
    {
        const QSignalBlocker quiet(cmbOverdueClass);
        cmbOverdueClass->clear();
    }
    desk::clearGrid(dataGridOverdue);
    desk::clearGrid(dataGridOverdueClasses);
    for (QLabel *label : {lbOverdueTishi, lbOverdueCutoff})
        label->clear();
}

void MainWindow::clearOverdueTab() {
    clearOverdueList();
    lbChartTishi->clear();
    showChart(nullptr);
}

// Writes the records the filter shows, not always the whole list. Anything thrown while building
// or saving the workbook ends in the error box.
void MainWindow::btOverdueExport_Click() {
    if (!seams.dialogs->question(this, QStringLiteral("确认输出"),
                                 QStringLiteral("同名文件将被覆盖。确定将超期未还名单按班级输出为xlsx文件吗？"))) {
        lbOverdueTishi->setText(QStringLiteral("输出xlsx取消。"));
        return;
    }
    try {
        const std::vector<desk::OverdueRecord> shown = overdueShown();
        if (shown.empty()) {
            seams.dialogs->about(this, QStringLiteral("不能输出"), QStringLiteral("没有数据，不能输出。"));
            return;
        }
        const desk::XlsxWorkbook workbook = desk::classWorkbook(shown);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const QString fileName = seams.dialogs->saveFileName(this, QStringLiteral("超期未还名单保存为xlsx"),
                                                             desk::proposedOverduePath(folder, seams.clock()),
                                                             QStringLiteral("Excel文件(*.xlsx)"));
        // An empty name means that no file was chosen, so nothing is written.
        if (fileName.isEmpty())
            return;
        workbook.saveAs(fileName);
        seams.dialogs->about(this, QStringLiteral("超期未还名单保存为xlsx"), QStringLiteral("已保存为：") + fileName);
    } catch (const std::exception &error) {
        seams.dialogs->critical(this, QStringLiteral("错误"), desk::errorRepresentation(error));
    }
}

// Shared by preview and print, so both render the same document. The records are read afresh on
// each call.
void MainWindow::printOverdue(QPrinter *printer) {
    QTextDocument document;
    document.setDefaultFont(font());
    // Dated the day the list was made, which a desk left open past midnight keeps.
    document.setHtml(desk::overdueHtml(overdueShown(), lbdanwName->text(), overdueListedOn));
    // The document has no page size of its own, so print() breaks it into pages to fit the
    // printer's page.
    document.print(printer);
}

void MainWindow::btOverduePreview_Click() {
    if (overdueShown().empty()) {
        seams.dialogs->about(this, QStringLiteral("不能打印"), QStringLiteral("没有数据，不能打印。"));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("超期未还名单"));
    // The callback may run whenever the preview needs its pages drawn. The printer is a local, so
    // it must not be used after this function returns.
    seams.dialogs->preview(this, printer, [this](QPrinter *target) { printOverdue(target); });
}

void MainWindow::btOverduePrint_Click() {
    if (overdueShown().empty()) {
        seams.dialogs->about(this, QStringLiteral("不能打印"), QStringLiteral("没有数据，不能打印。"));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("超期未还名单"));
    if (!seams.dialogs->choosePrinter(this, printer)) {
        lbOverdueTishi->setText(QStringLiteral("打印取消。"));
        return;
    }
    printOverdue(&printer);
    // Replaces the count line, and says only that the pages were handed over, not that they came
    // out on paper.
    lbOverdueTishi->setText(QStringLiteral("已送出打印。"));
}
