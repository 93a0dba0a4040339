// Rankings and the spreadsheet export.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "records/Rankings.h"
#include "records/XlsxExport.h"

#include <QStandardItemModel>
#include <QStandardPaths>

#include <iostream>

// Fills the records grid with counted rankings and exports whatever that grid holds to an xlsx
// workbook. Both rankings blank the status, count and grid, fetch rows, have them counted and
// sorted, cut them to a row limit and hand a new model to the grid. The item ranking runs through
// this function; the reader ranking repeats the steps with its own counting. The export reads the
// grid's current model, so it writes what is on display instead of querying again.
void MainWindow::showRanking(const char *statement, const QString &countHeader, const QRadioButton *all,
                             const QSpinBox *firstN) {
    lbJiluTishi->clear();
    lbNumJilu->setText(QStringLiteral("0"));
    desk::clearGrid(dataGridJilu);
    try {
        // Status, count and grid are blanked before the request, so if it throws, no earlier
        // result stays on display; the error itself goes to standard error alone.
        const desk::Json table = sessn->select2(ipport, desk::query(statement, desk::Json::array()));
        if (!desk::hasRows(table)) {
            lbJiluTishi->setText(QStringLiteral("没查到记录。"));
            lbNumJilu->setText(QStringLiteral("0"));
            return;
        }
        const desk::Ranking ranking = desk::rankValues(table);
        // This one figure drives the message, the model size and the loops. With 40 distinct
        // values and 10 in the spin box it is 10. It never exceeds the number of values, so
        // shown.rows has an entry for each r.
        const int rows =
            desk::rankingRowLimit(all->isChecked(), firstN->value(), static_cast<int>(ranking.values.size()));
        lbJiluTishi->setText(QStringLiteral("查到%1条。").arg(rows));
        lbNumJilu->setText(QString::number(rows));

        const desk::RankingTable shown = desk::rankingTable(ranking, countHeader, rows);
        auto *model = new QStandardItemModel(rows, 3, this);
        model->setHorizontalHeaderLabels(shown.header);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 3; ++c)
                model->setItem(r, c, new QStandardItem(shown.rows[std::size_t(r)][std::size_t(c)]));
        desk::showModel(dataGridJilu, model);
    } catch (const std::exception &error) {
        std::cerr << "ranking: " << error.what() << std::endl;
    }
}

void MainWindow::btReduJl_Click() {
    showRanking("select 项目速查字段 FROM jieyue ", QStringLiteral("数量"), rbReduAllJl, spinBoxReduFirstJl);
}

// Counted per reader, not per name: the code beside the name tells namesakes apart.
void MainWindow::btReduJl_2_Click() {
    lbJiluTishi->clear();
    lbNumJilu->setText(QStringLiteral("0"));
    desk::clearGrid(dataGridJilu);
    try {
        // rankReaders picks cells by position, so it depends on the column order of this
        // statement.
        const desk::Json table = sessn->select2(ipport, desk::query(desk::ReaderRankingStatement, desk::Json::array()));
        if (!desk::hasRows(table)) {
            lbJiluTishi->setText(QStringLiteral("没查到记录。"));
            lbNumJilu->setText(QStringLiteral("0"));
            return;
        }
        const std::vector<desk::ReaderRank> ranks = desk::rankReaders(table);
        const int rows = desk::rankingRowLimit(rbReduAllJl_2->isChecked(), spinBoxReduFirstJl_2->value(),
                                               static_cast<int>(ranks.size()));
        lbJiluTishi->setText(QStringLiteral("查到%1条。").arg(rows));
        lbNumJilu->setText(QString::number(rows));

        const QStringList header = desk::readerRankingHeader(QStringLiteral("借还数"));
        auto *model = new QStandardItemModel(rows, header.size(), this);
        model->setHorizontalHeaderLabels(header);
        for (int r = 0; r < rows; ++r) {
            const QStringList cells = desk::readerRankingRow(r + 1, ranks[std::size_t(r)]);
            for (int c = 0; c < cells.size(); ++c)
                model->setItem(r, c, new QStandardItem(cells[c]));
        }
        desk::showModel(dataGridJilu, model);
    } catch (const std::exception &error) {
        std::cerr << "ranking: " << error.what() << std::endl;
    }
}

// Asks for consent first, then checks that there is data, and asks for a file name only once the
// workbook object exists.
void MainWindow::btDaochuJl_Click() {
    if (!seams.dialogs->question(this, QStringLiteral("确认输出"),
                                 QStringLiteral("同名文件将被覆盖。确定将借还记录查询结果输出为xlsx文件吗？"))) {
        lbJiluTishi->setText(QStringLiteral("输出xlsx取消。"));
        return;
    }
    try {
        const QAbstractItemModel *model = dataGridJilu->model();
        // A view without a model returns null here and is treated like one without rows.
        if (!model || model->rowCount() == 0) {
            seams.dialogs->about(this, QStringLiteral("不能输出"), QStringLiteral("没有数据，不能输出。"));
            return;
        }
        // Whatever the grid shows, edited cells included.
        QStringList header;
        for (int c = 0; c < model->columnCount(); ++c)
            header << model->headerData(c, Qt::Horizontal).toString();
        // A result grid hands out its stored texts without copies; other models go through data().
        const auto *results = dynamic_cast<const desk::ResultModel *>(model);
        // Holds the converted cell after the reader returns, because the returned view only points
        // into it. The next cell converted this way overwrites it. Declared ahead of the workbook,
        // it also outlives it.
        QByteArray text;
        const desk::XlsxWorkbook workbook(
            header, model->rowCount(), desk::XlsxWorkbook::Utf8CellReader([&](int row, int column) {
                int size = 0;
                // The ranking models are QStandardItemModel, so results is null for them and their
                // cells take the data() path below; a null from utf8 leads there too.
                if (const char *bytes = results ? results->utf8(row, column, &size) : nullptr)
                    return std::string_view(bytes, std::size_t(size));
                text = model->data(model->index(row, column)).toString().toUtf8();
                return std::string_view(text.constData(), std::size_t(text.size()));
            }));

        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const QString fileName = seams.dialogs->saveFileName(this, QStringLiteral("借还记录查询结果保存为xlsx"),
                                                             desk::proposedExportPath(folder, seams.clock()),
                                                             QStringLiteral("Excel文件(*.xlsx)"));
        // A cancelled dialog gives an empty name, which ends the export before saveAs.
        if (fileName.isEmpty())
            return;
        workbook.saveAs(fileName);
        seams.dialogs->about(this, QStringLiteral("借还记录查询结果保存为xlsx"),
                             QStringLiteral("已保存为：") + fileName);
    } catch (const std::exception &error) {
        seams.dialogs->critical(this, QStringLiteral("错误"), desk::errorRepresentation(error));
    }
}
