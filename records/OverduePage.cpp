#include "records/OverduePage.h"

#include "app/Dialogs.h"
#include "app/ResultGrid.h"
#include "desk/ReaderLookup.h"
#include "records/ClassWorkbook.h"
#include "records/XlsxExport.h"
#include "server/ErrorReason.h"
#include "server/ServerConnection.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QTextDocument>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace QtCharts;

namespace desk {

namespace {

QStandardItemModel *textModel(const QStringList &header, int rows, QObject *owner) {
    auto *model = new QStandardItemModel(rows, header.size(), owner);
    model->setHorizontalHeaderLabels(header);
    return model;
}

const QString DateFormat = QStringLiteral("yyyy-MM-dd");

// The charts' fonts: the window's own, so a chart reads like the rest of the desk.
QFont chartFont(bool heading) {
    QFont font = QApplication::font();
    font.setBold(heading);
    return font;
}

// The chart with its title and no legend (one set of bars), with small margins: the panel is
// low (the window starts 663 px high), so the bars and their captions get the room.
QChart *emptyChart(const QString &title) {
    auto *chart = new QChart;
    chart->setMargins(QMargins(4, 2, 8, 2));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->setTitleFont(chartFont(true));
    chart->setTitle(title);
    chart->legend()->hide();
    return chart;
}

QBarSet *countSet(const QVector<int> &counts) {
    auto *set = new QBarSet(QStringLiteral("次数"));
    for (const int count : counts)
        *set << count;
    set->setLabelColor(Qt::black);
    set->setLabelFont(chartFont(false));
    return set;
}

// A count axis in whole numbers: 0 to a round top, a tick on every step, captions as integers.
// With the counts written at the bars' ends, the top stands above the longest bar, so its count
// has room.
QValueAxis *countAxis(const QVector<int> &counts, bool countsAtBars) {
    const int largest = counts.isEmpty() ? 0 : *std::max_element(counts.begin(), counts.end());
    const CountScale scale = countScale(largest + (countsAtBars ? 1 : 0));
    auto *axis = new QValueAxis;
    axis->setRange(0, scale.top);
    axis->setTickCount(scale.top / scale.step + 1);
    axis->setMinorTickCount(0);
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setLabelsFont(chartFont(false));
    return axis;
}

// How many bars apart the captions under `count` vertical bars stand so that each is drawn
// whole in the room the chart gives it: the axis shares its width equally among its captions
// (one share more than there are captions) less a padding on each side.
int captionSpacing(const QStringList &captions, int count, double plotWidth) {
    const QFontMetricsF metrics(chartFont(false));
    double widest = 0;
    for (const QString &caption : captions)
        widest = std::max(widest, metrics.horizontalAdvance(caption));
    const double needed = widest + 16; // the padding on both sides and a little air
    for (int spacing = 1;; ++spacing) {
        const int shown = (count + spacing - 1) / spacing;
        if (plotWidth / (shown + 1) >= needed || spacing >= count)
            return spacing;
    }
}

} // namespace

QString saveFolder() {
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Without the folder, Qt names the home folder itself for the desktop: not a desktop.
        if (!folder.isEmpty() && folder != QDir::homePath() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

OverduePage::OverduePage(const Widgets &widgets, Context context) : w_(widgets), c_(std::move(context)) {
    connect(w_.list, &QPushButton::clicked, this, &OverduePage::listOverdue);
    connect(w_.classBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { showList(); });
    connect(w_.exportButton, &QPushButton::clicked, this, &OverduePage::exportPerClass);
    connect(w_.preview, &QPushButton::clicked, this, &OverduePage::preview);
    connect(w_.print, &QPushButton::clicked, this, &OverduePage::print);
    connect(w_.lends, &QPushButton::clicked, this, &OverduePage::showLends);
    connect(w_.items, &QPushButton::clicked, this, &OverduePage::showTopItems);
    connect(w_.readers, &QPushButton::clicked, this, &OverduePage::showTopReaders);
    connect(w_.save, &QPushButton::clicked, this, &OverduePage::saveChart);
}

OverduePage::~OverduePage() = default;

void OverduePage::setServer(const Server &server) {
    server_ = server;
}

void OverduePage::clear() {
    clearList();
    w_.chartStatus->clear();
    showChart(nullptr);
    // The charts' range: the last 30 days.
    const QDate today = c_.now().date();
    w_.chartEnd->setDate(today);
    w_.chartStart->setDate(today.addDays(-29));
}

// ---- the overdue list --------------------------------------------------------------

void OverduePage::listOverdue() {
    w_.status->clear();
    try {
        // The cut-off the lending tab's overdue test sends: a loan of that day is not overdue yet.
        const QString cutOff = overdueCutoff(c_.now().date(), server_.loanDays);
        const QDate cutOffDate = QDate::fromString(cutOff, DateFormat);
        const Json table = c_.connection().select2(c_.address(), overdueListQuery(cutOff));
        list_ = overdueRecords(table, cutOffDate);
        listedOn_ = c_.now().date();
        w_.cutOff->setText(cutOff);
    } catch (const std::exception &error) {
        // An older list is not shown, exported or printed as if it were today's.
        std::cerr << "overdue list: " << error.what() << std::endl;
        clearList();
        w_.status->setText(QStringLiteral("查询失败：") + plainReason(error));
        return;
    }
    // The class filter keeps its class while the class is still in the list.
    const QVariant chosen = w_.classBox->currentData();
    {
        const QSignalBlocker quiet(w_.classBox);
        w_.classBox->clear();
        w_.classBox->addItem(QStringLiteral("全部"));
        for (const QString &department : overdueClasses(list_))
            w_.classBox->addItem(classCaption(department), department);
        const int again = chosen.isValid() ? w_.classBox->findData(chosen) : -1;
        w_.classBox->setCurrentIndex(again > 0 ? again : 0);
    }
    showList();
}

std::vector<OverdueRecord> OverduePage::shown() const {
    const QVariant chosen = w_.classBox->currentData();
    return overdueOfClass(list_, chosen.isValid() ? std::optional<QString>(chosen.toString()) : std::nullopt);
}

void OverduePage::showList() {
    const std::vector<OverdueRecord> records = shown();
    const QStringList header = overdueHeader(server_.labels);
    QStandardItemModel *model = textModel(header, int(records.size()), w_.grid);
    for (int r = 0; r < int(records.size()); ++r)
        for (int c = 0; c < header.size(); ++c)
            model->setItem(r, c, new QStandardItem(overdueCell(records[std::size_t(r)], c)));
    showModel(w_.grid, model);

    // The counts per class are of the whole list, whatever the filter shows.
    const std::vector<ClassCount> counts = overdueCounts(list_);
    QStandardItemModel *classes = textModel(summaryHeader(), int(counts.size()), w_.classGrid);
    int readers = 0;
    for (int r = 0; r < int(counts.size()); ++r) {
        const ClassCount &count = counts[std::size_t(r)];
        classes->setItem(r, 0, new QStandardItem(count.department));
        classes->setItem(r, 1, new QStandardItem(QString::number(count.readers)));
        classes->setItem(r, 2, new QStandardItem(QString::number(count.items)));
        readers += count.readers;
    }
    showModel(w_.classGrid, classes);
    if (list_.empty())
        w_.status->setText(QStringLiteral("没有超期未还的项目。"));
    else
        w_.status->setText(QStringLiteral("超期未还%1件，读者%2人，%3个班级；显示%4件。")
                               .arg(list_.size())
                               .arg(readers)
                               .arg(counts.size())
                               .arg(records.size()));
}

void OverduePage::clearList() {
    list_.clear();
    listedOn_ = QDate();
    {
        const QSignalBlocker quiet(w_.classBox);
        w_.classBox->clear();
    }
    clearGrid(w_.grid);
    clearGrid(w_.classGrid);
    w_.status->clear();
    w_.cutOff->clear();
}

void OverduePage::exportPerClass() {
    if (!c_.dialogs->question(c_.window, QStringLiteral("确认输出"),
                              QStringLiteral("同名文件将被覆盖。确定将超期未还名单按班级输出为xlsx文件吗？"))) {
        w_.status->setText(QStringLiteral("输出xlsx取消。"));
        return;
    }
    try {
        const std::vector<OverdueRecord> records = shown();
        if (records.empty()) {
            c_.dialogs->about(c_.window, QStringLiteral("不能输出"), QStringLiteral("没有数据，不能输出。"));
            return;
        }
        const XlsxWorkbook workbook = classWorkbook(records, server_.labels);
        const QString fileName = c_.dialogs->saveFileName(c_.window, QStringLiteral("超期未还名单保存为xlsx"),
                                                          proposedOverduePath(saveFolder(), c_.clock()),
                                                          QStringLiteral("Excel文件(*.xlsx)"));
        if (fileName.isEmpty())
            return;
        workbook.saveAs(fileName);
        c_.dialogs->about(c_.window, QStringLiteral("超期未还名单保存为xlsx"), QStringLiteral("已保存为：") + fileName);
    } catch (const std::exception &error) {
        c_.dialogs->critical(c_.window, QStringLiteral("错误"), errorRepresentation(error));
    }
}

// ---- printing ------------------------------------------------------------------------

namespace {

// A4 turned sideways (the list's seven columns at 10.5 pt need about 20 cm), with margins a
// printer can keep.
void setUpPage(QPrinter &printer) {
    printer.setDocName(QStringLiteral("超期未还名单"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
}

} // namespace

int OverduePage::paint(QPrinter *printer) const {
    // The document is laid out for the printer itself: point sizes become the printer's dots, so
    // 10.5 pt is 10.5 pt on paper, whatever the printer's resolution or the screen's.
    QTextDocument document;
    document.documentLayout()->setPaintDevice(printer);
    QFont body = QApplication::font();
    body.setPointSizeF(PrintBodyPoints);
    document.setDefaultFont(body);
    QTextOption wrapping = document.defaultTextOption();
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); // a long code wraps inside its cell
    document.setDefaultTextOption(wrapping);
    document.setDocumentMargin(0);
    // Dated the day the list was made, which a desk left open past midnight keeps.
    document.setHtml(overdueHtml(shown(), server_.organisation, listedOn_, server_.labels));

    const QRectF page = printer->pageLayout().paintRectPixels(printer->resolution());
    const double footer = printer->resolution() * 10 / 25.4; // 10 mm for the page number
    const QSizeF body_size(page.width(), page.height() - footer);
    document.setPageSize(body_size);
    const int pages = document.pageCount();

    QPainter painter(printer);
    QFont numberFont = body;
    numberFont.setPointSizeF(PrintBodyPoints);
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            printer->newPage();
        painter.save();
        painter.translate(0, -p * body_size.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(QPointF(0, p * body_size.height()), body_size);
        context.palette.setColor(QPalette::Text, Qt::black);
        painter.setClipRect(context.clip);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        painter.setFont(numberFont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, body_size.height(), page.width(), footer), Qt::AlignHCenter | Qt::AlignBottom,
                         QStringLiteral("第%1页/共%2页").arg(p + 1).arg(pages));
    }
    return pages;
}

bool OverduePage::printable() {
    if (!shown().empty())
        return true;
    c_.dialogs->about(c_.window, QStringLiteral("不能打印"), QStringLiteral("没有数据，不能打印。"));
    return false;
}

void OverduePage::preview() {
    if (!printable())
        return;
    QPrinter printer(QPrinter::HighResolution);
    setUpPage(printer);
    c_.dialogs->preview(c_.window, printer, [this](QPrinter *target) { paint(target); });
}

void OverduePage::print() {
    if (!printable())
        return;
    QPrinter printer(QPrinter::HighResolution);
    setUpPage(printer);
    if (!c_.dialogs->choosePrinter(c_.window, printer)) {
        w_.status->setText(QStringLiteral("打印取消。"));
        return;
    }
    const std::vector<OverdueRecord> records = shown();
    const int pages = paint(&printer);
    // The count line stays; what went to the printer is said after it.
    showList();
    const QVariant chosen = w_.classBox->currentData();
    w_.status->setText(w_.status->text() +
                       QStringLiteral(" 已送出打印：%1，%2件，共%3页。")
                           .arg(chosen.isValid() ? classCaption(chosen.toString()) : QStringLiteral("全部班级"))
                           .arg(records.size())
                           .arg(pages));
}

// ---- charts ----------------------------------------------------------------------------

void OverduePage::showChart(QChart *chart) {
    if (!chartView_) {
        if (!chart)
            return;
        chartView_ = new QChartView(w_.chartPanel);
        chartView_->setObjectName(QStringLiteral("chartView"));
        chartView_->setRenderHint(QPainter::Antialiasing);
        chartView_->setFocusPolicy(Qt::NoFocus);
        w_.chartLayout->addWidget(chartView_);
    }
    QChart *old = chartView_->chart();
    chartView_->setChart(chart ? chart : new QChart);
    delete old; // the view gives the old chart back to its caller
}

QString OverduePage::chartCaption(const QString &what) const {
    return QStringLiteral("%1 至 %2%3")
        .arg(w_.chartStart->date().toString(DateFormat), w_.chartEnd->date().toString(DateFormat), what);
}

bool OverduePage::chartRangeValid() {
    w_.chartStatus->clear();
    if (w_.chartEnd->date() < w_.chartStart->date()) {
        c_.dialogs->critical(c_.window, QStringLiteral("错误"), QStringLiteral("起始日期晚于截止日期。"));
        return false;
    }
    return true;
}

void OverduePage::chartFailed(const char *chart, const std::exception &error) {
    std::cerr << chart << ": " << error.what() << std::endl;
    w_.chartStatus->setText(QStringLiteral("查询失败：") + plainReason(error));
}

void OverduePage::showLends() {
    if (!chartRangeValid())
        return;
    const QDate first = w_.chartStart->date();
    const QDate last = w_.chartEnd->date();
    try {
        const Json table = c_.connection().select2(c_.address(), lendTimesQuery(first, last));
        const LendBuckets buckets = lendBuckets(table, first, last);
        QStringList captions;
        QVector<int> counts;
        int total = 0;
        for (std::size_t i = 0; i < buckets.starts.size(); ++i) {
            captions << bucketCaption(buckets, i);
            counts << buckets.counts[i];
            total += buckets.counts[i];
        }
        QChart *chart = emptyChart(QStringLiteral("借出量（%1）%2 至 %3")
                                       .arg(buckets.weekly ? QStringLiteral("每周") : QStringLiteral("每日"),
                                            first.toString(DateFormat), last.toString(DateFormat)));
        auto *series = new QBarSeries;
        series->append(countSet(counts));
        // Counts above the bars while there is room for them.
        series->setLabelsVisible(counts.size() <= 31);
        series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
        chart->addSeries(series);

        // The bars stand at 0, 1, 2 ...; a caption under every bar where they fit whole, else under
        // every second, third ... bar, each caption at its own bar.
        const double plotWidth = std::max(200, (w_.chartPanel->width() > 100 ? w_.chartPanel->width() : 800) - 80);
        const int spacing = captionSpacing(captions, captions.size(), plotWidth);
        auto *dayAxis = new QCategoryAxis;
        dayAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        dayAxis->setStartValue(-0.5);
        // The chart hides a caption that would stick out past either end of the axis: the first and
        // last captions stand at the first and last bars they fit whole under.
        const double slot = plotWidth / std::max(1, int(captions.size()));
        const QFontMetricsF metrics(chartFont(false));
        for (int i = 0; i < captions.size(); i += spacing) {
            const double half = metrics.horizontalAdvance(captions[i]) / 2 + 4;
            if ((i + 0.5) * slot < half && i + 1 < captions.size()) {
                i -= spacing - 1; // try the next bar
                continue;
            }
            if ((captions.size() - i - 0.5) * slot < half)
                break;
            dayAxis->append(captions[i], i);
        }
        dayAxis->setRange(-0.5, std::max(0.5, captions.size() - 0.5));
        dayAxis->setGridLineVisible(false);
        dayAxis->setLabelsFont(chartFont(false));
        chart->addAxis(dayAxis, Qt::AlignBottom);
        QValueAxis *count = countAxis(counts, series->isLabelsVisible());
        chart->addAxis(count, Qt::AlignLeft);
        series->attachAxis(dayAxis);
        series->attachAxis(count);
        showChart(chart);
        w_.chartStatus->setText(QStringLiteral("共借出%1次。").arg(total));
    } catch (const std::exception &error) {
        chartFailed("lends chart", error);
    }
}

void OverduePage::showTop(const QueryRequest &request, bool items, const QString &title) {
    if (!chartRangeValid())
        return;
    try {
        const Json table = c_.connection().select2(c_.address(), request);
        const std::vector<TopEntry> top = items ? topItems(table) : topReaders(table);
        // Horizontal bars are drawn from the bottom up: the first place goes last, so it is on top.
        // Places keep the captions apart (two people can have one name).
        QStringList captions;
        QVector<int> counts;
        for (std::size_t i = top.size(); i-- > 0;) {
            captions << QStringLiteral("%1. %2").arg(i + 1).arg(top[i].caption);
            counts << top[i].count;
        }
        QChart *chart = emptyChart(title);
        auto *series = new QHorizontalBarSeries;
        series->append(countSet(counts));
        series->setLabelsVisible(true);
        series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
        chart->addSeries(series);
        // The captions are drawn beside the bars by the page, not by the axis: the axis shares the
        // plot's height among ten captions less a padding that leaves a 12 px font no room in the
        // low panel, and would cut every caption to "...". Each stands whole, centred on its bar,
        // in a margin as wide as the widest.
        auto *names = new QBarCategoryAxis;
        names->append(captions);
        names->setLabelsVisible(false);
        chart->addAxis(names, Qt::AlignLeft);
        // The counts stand at the bars' ends; without captions of its own the count axis leaves the
        // captions the height of the panel.
        QValueAxis *count = countAxis(counts, true);
        count->setLabelsVisible(false);
        chart->addAxis(count, Qt::AlignBottom);
        series->attachAxis(names);
        series->attachAxis(count);
        std::vector<QGraphicsTextItem *> labels;
        double widest = 0;
        for (const QString &caption : captions) {
            auto *label = new QGraphicsTextItem(caption, chart);
            label->document()->setDocumentMargin(0);
            label->setFont(chartFont(false));
            label->setDefaultTextColor(Qt::black);
            widest = std::max(widest, label->boundingRect().width());
            labels.push_back(label);
        }
        chart->setMargins(QMargins(int(std::ceil(widest)) + 10, 2, 8, 2));
        const auto place = [chart, series, labels] {
            const QRectF plot = chart->plotArea();
            for (std::size_t i = 0; i < labels.size(); ++i) {
                const QPointF bar = chart->mapToPosition(QPointF(0, double(i)), series);
                const QRectF box = labels[i]->boundingRect();
                labels[i]->setPos(plot.left() - 6 - box.width(), bar.y() - box.height() / 2);
            }
        };
        connect(chart, &QChart::plotAreaChanged, chart, place);
        place();
        showChart(chart);
        w_.chartStatus->setText(top.empty() ? QStringLiteral("没查到记录。")
                                            : QStringLiteral("前%1名，%2。").arg(top.size()).arg(chartCaption({})));
    } catch (const std::exception &error) {
        chartFailed("top ten chart", error);
    }
}

void OverduePage::showTopItems() {
    showTop(topItemsQuery(w_.chartStart->date(), w_.chartEnd->date()), true,
            QStringLiteral("借出最多的项目（前10名，按项目速查字段）"));
}

void OverduePage::showTopReaders() {
    showTop(topReadersQuery(w_.chartStart->date(), w_.chartEnd->date()), false,
            QStringLiteral("借阅最多的读者（前10名，按姓名）"));
}

void OverduePage::saveChart() {
    if (!chartView_ || !chartView_->chart() || chartView_->chart()->series().isEmpty()) {
        c_.dialogs->about(c_.window, QStringLiteral("不能输出"), QStringLiteral("没有图表，不能保存。"));
        return;
    }
    QString fileName = c_.dialogs->saveFileName(
        c_.window, QStringLiteral("图表保存为PNG"),
        QDir(saveFolder()).filePath(QStringLiteral("借还图表") + exportTimestamp(c_.clock()) + QStringLiteral(".png")),
        QStringLiteral("PNG图片(*.png)"));
    if (fileName.isEmpty())
        return;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".png");
    // Drawn at the view's size, the way it is seen, captions and all.
    const QImage image = chartView_->grab().toImage();
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        c_.dialogs->critical(c_.window, QStringLiteral("错误"),
                             errorRepresentation(ExportError("cannot write " + fileName.toStdString() + ": " +
                                                             file.errorString().toStdString())));
        return;
    }
    c_.dialogs->about(c_.window, QStringLiteral("图表保存为PNG"), QStringLiteral("已保存为：") + fileName);
}

} // namespace desk
