// The charts of tab 8: lends per day or week over a range, the top 10 items and readers.
#include "app/MainWindow.h"

#include "records/LendChart.h"
#include "records/Rankings.h"
#include "records/XlsxExport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <iostream>

using namespace QtCharts;

namespace {

// A bar chart of one set: categories along `categoryAlong`, counts along the other axis.
QChart *barChart(QAbstractBarSeries *series, const QString &title, const QStringList &categories,
                 const QVector<int> &counts, Qt::Orientation categoryAlong) {
    // Ownership passes along as the chart is put together: the series takes the set, the chart
    // takes the series and both axes. The caller has only the returned chart to look after.
    auto *set = new QBarSet(QStringLiteral("次数"));
    for (const int count : counts)
        *set << count;
    set->setLabelColor(Qt::black);
    series->append(set);
    // Counts beside the bars while there is room for them.
    series->setLabelsVisible(categories.size() <= 31);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    auto *chart = new QChart;
    chart->addSeries(series);
    // The panel is low (the window is 663 px high): small margins and fonts leave the bars and
    // their captions the room, so ten captions stand whole beside horizontal bars.
    chart->setMargins(QMargins(4, 2, 4, 2));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    QFont small = QApplication::font();
    small.setPixelSize(10);
    QFont heading = small;
    heading.setPixelSize(11);
    heading.setBold(true);
    chart->setTitleFont(heading);
    chart->setTitle(title);
    chart->legend()->hide();
    auto *categoryAxis = new QBarCategoryAxis;
    categoryAxis->append(categories);
    auto *valueAxis = new QValueAxis;
    // max_element of an empty list returns its end, which must not be dereferenced, so an empty
    // chart gets 0 here.
    const int top = counts.isEmpty() ? 0 : *std::max_element(counts.begin(), counts.end());
    // The top is at least 1: a range of days without lends has only zero counts, and an axis from
    // 0 to 0 would have no length.
    valueAxis->setRange(0, std::max(1, top));
    valueAxis->setLabelFormat(QStringLiteral("%d"));
    // This rounds the range that is already set, so it has to follow setRange.
    valueAxis->applyNiceNumbers();
    // Upright bars have their categories along the bottom and the counts at the left; for
    // horizontal bars the two sides change places.
    const Qt::Alignment categorySide = categoryAlong == Qt::Horizontal ? Qt::AlignBottom : Qt::AlignLeft;
    const Qt::Alignment valueSide = categoryAlong == Qt::Horizontal ? Qt::AlignLeft : Qt::AlignBottom;
    categoryAxis->setLabelsFont(small);
    valueAxis->setLabelsFont(small);
    chart->addAxis(categoryAxis, categorySide);
    chart->addAxis(valueAxis, valueSide);
    // A series can be attached only to axes its chart already has, so both addAxis calls come
    // first.
    series->attachAxis(categoryAxis);
    series->attachAxis(valueAxis);
    return chart;
}

} // namespace

// Takes over `chart` and shows it in the one view, which is made when the first chart arrives. A
// null chart empties an existing view and does nothing while there is none.
void MainWindow::showChart(QChart *chart) {
    if (!chartView) {
        if (!chart)
            return;
        chartView = new QChartView(PnlChart);
        chartView->setObjectName(QStringLiteral("chartView"));
        chartView->setRenderHint(QPainter::Antialiasing);
        chartView->setFocusPolicy(Qt::NoFocus);
        layout_PnlChart->addWidget(chartView);
    }
    // Fetched before setChart, because afterwards the view holds the new chart and the old one
    // could no longer be reached for deletion.
    QChart *old = chartView->chart();
    // An empty QChart stands for null. It has no series, which is how btChartSave_Click knows that
    // there is nothing to save.
    chartView->setChart(chart ? chart : new QChart);
    delete old; // the view gives the old chart back to the caller
}

// The lend times of the range are fetched, counted into buckets by lendBuckets and passed to
// barChart as two lists of equal length, captions and counts. When the query or the counting
// throws, showChart is not reached: the earlier chart stays and the label tells the error.
void MainWindow::btChartLends_Click() {
    lbChartTishi->clear();
    const QDate first = dateChartStart->date();
    const QDate last = dateChartEnd->date();
    // Equal dates pass, as a range of one day. A reversed range would give no buckets at all, so
    // it is refused before the server is asked.
    if (last < first) {
        seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("起始日期晚于截止日期。"));
        return;
    }
    try {
        const desk::Json table = sessn->select2(ipport, desk::lendTimesQuery(first, last));
        const desk::LendBuckets buckets = desk::lendBuckets(table, first, last);
        QStringList categories;
        QVector<int> counts;
        int total = 0;
        for (std::size_t i = 0; i < buckets.starts.size(); ++i) {
            categories << desk::bucketCaption(buckets, i);
            counts << buckets.counts[i];
            // Only lends that fell into a bucket are summed, so the total in the label agrees with
            // the bars and leaves out rows whose date could not be read.
            total += buckets.counts[i];
        }
        const QString title =
            QStringLiteral("借出量（%1）%2 至 %3")
                .arg(buckets.weekly ? QStringLiteral("每周") : QStringLiteral("每日"),
                     first.toString(QStringLiteral("yyyy-MM-dd")), last.toString(QStringLiteral("yyyy-MM-dd")));
        showChart(barChart(new QBarSeries, title, categories, counts, Qt::Horizontal));
        lbChartTishi->setText(QStringLiteral("共借出%1次。").arg(total));
    } catch (const std::exception &error) {
        std::cerr << "lends chart: " << error.what() << std::endl;
        lbChartTishi->setText(QStringLiteral("查询失败：") + QString::fromUtf8(error.what()));
    }
}

// Ranks the values of the one column that `statement` selects. No parameters are bound, so the
// dates chosen for the lends chart have no effect here. As there, an exception leaves the earlier
// chart standing.
void MainWindow::showTopTen(const char *statement, const QString &title) {
    lbChartTishi->clear();
    try {
        // The same statement and counting as the records tab's ranking, cut at ten.
        const desk::Json table = sessn->select2(ipport, desk::query(statement, desk::Json::array()));
        const desk::Ranking ranking = desk::rankValues(table);
        const int rows = desk::rankingRowLimit(false, 10, int(ranking.values.size()));
        const desk::RankingTable top = desk::rankingTable(ranking, QStringLiteral("数量"), rows);
        // Horizontal bars are drawn from the bottom up: the first place goes last, so it is on top.
        // Places keep the captions apart (two values can show the same text).
        QStringList categories;
        QVector<int> counts;
        // A row holds the place, the value and the count in columns 0, 1 and 2. Three rows are
        // added as "3. ...", "2. ...", "1. ...", with the counts in the same reversed order, so
        // bars and captions stay matched.
        for (auto row = top.rows.rbegin(); row != top.rows.rend(); ++row) {
            categories << (*row)[0] + QStringLiteral(". ") + (*row)[1];
            counts << (*row)[2].toInt();
        }
        showChart(barChart(new QHorizontalBarSeries, title, categories, counts, Qt::Vertical));
        // Without rows the chart is replaced all the same, by one without bars, so no earlier
        // ranking stays above the message.
        lbChartTishi->setText(rows ? QStringLiteral("前%1名。").arg(rows) : QStringLiteral("没查到记录。"));
    } catch (const std::exception &error) {
        std::cerr << "top ten chart: " << error.what() << std::endl;
        lbChartTishi->setText(QStringLiteral("查询失败：") + QString::fromUtf8(error.what()));
    }
}

void MainWindow::btChartItems_Click() {
    showTopTen("select 项目速查字段 FROM jieyue ", QStringLiteral("借出最多的项目（前10名，按项目速查字段）"));
}

void MainWindow::btChartReaders_Click() {
    showTopTen("select 姓名 FROM jieyue ", QStringLiteral("借阅最多的读者（前10名，按姓名）"));
}

void MainWindow::btChartSave_Click() {
    // Before the first chart there is no view, and an emptied view holds a chart without series.
    // The tests run in this order so that no null pointer is followed.
    if (!chartView || !chartView->chart() || chartView->chart()->series().isEmpty()) {
        seams.dialogs->about(this, QStringLiteral("不能输出"), QStringLiteral("没有图表，不能保存。"));
        return;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QString fileName = seams.dialogs->saveFileName(this, QStringLiteral("图表保存为PNG"),
                                                   QDir(folder).filePath(QStringLiteral("借还图表") +
                                                                         desk::exportTimestamp(seams.clock()) +
                                                                         QStringLiteral(".png")),
                                                   QStringLiteral("PNG图片(*.png)"));
    // An empty name means that no file was chosen; nothing is written and no message is shown.
    if (fileName.isEmpty())
        return;
    // "chart" becomes "chart.png", while "chart.jpg" keeps its name. The contents are PNG in both
    // cases, since the format is given to save and not taken from the name.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".png");
    // Drawn at the view's size, the way it is seen.
    const QImage image = chartView->grab().toImage();
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure leaves an
    // existing file of that name as it was. The order matters: commit is reached only once the
    // image has been written without error.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        seams.dialogs->critical(this, QStringLiteral("错误"),
                                desk::errorRepresentation(desk::ExportError("cannot write " + fileName.toStdString() +
                                                                            ": " + file.errorString().toStdString())));
        return;
    }
    seams.dialogs->about(this, QStringLiteral("图表保存为PNG"), QStringLiteral("已保存为：") + fileName);
}
