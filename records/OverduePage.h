#pragma once

#include "records/LendChart.h"
#include "records/OverdueList.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QLayout;
class QPrinter;
class QPushButton;
class QTableView;
class QWidget;
namespace QtCharts {
class QChart;
class QChartView;
} // namespace QtCharts

namespace desk {

class Dialogs;
class ServerConnection;

// The overdue lists and the charts of the records (tab 8): the list of overdue loans per class, its
// workbook and printout, the lends per day or week and the top ten items and readers. The widgets
// stand in the window's form; this page works them. It reads no label of the window: what it needs
// of the server comes in through setServer, the connection and the clock through Context.
class OverduePage : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QPushButton *list, *exportButton, *preview, *print;
        QComboBox *classBox;
        QLabel *status, *cutOff;
        QTableView *grid, *classGrid;
        QDateEdit *chartStart, *chartEnd;
        QPushButton *lends, *items, *readers, *save;
        QLabel *chartStatus;
        QWidget *chartPanel;
        QLayout *chartLayout;
    };
    struct Context {
        QWidget *window;
        std::function<ServerConnection &()> connection;
        std::function<QString()> address;
        std::function<QDateTime()> now;
        std::function<std::chrono::system_clock::time_point()> clock;
        std::shared_ptr<Dialogs> dialogs;
    };
    // What a connection told of the server: the organisation's name for the printout's heading,
    // the names of its quick-lookup and identifier fields, the loan days.
    struct Server {
        QString organisation;
        OverdueLabels labels;
        int loanDays = 7;
    };

    OverduePage(const Widgets &widgets, Context context);
    ~OverduePage() override;

    void setServer(const Server &server);
    // Nothing listed or drawn (logout, another server); the charts' range back to the last 30 days.
    void clear();

    void listOverdue();
    void exportPerClass();
    void preview();
    void print();
    void showLends();
    void showTopItems();
    void showTopReaders();
    void saveChart();

    // The listed records of the chosen class (all classes for the first entry).
    std::vector<OverdueRecord> shown() const;
    // Puts the shown records on `printer` as its page is set (A4 sideways), sizes in points, a page or more per class,
    // the header row on every page, "第1页/共3页" at the foot. Gives the number of pages.
    int paint(QPrinter *printer) const;

private:
    void showList();
    void clearList();
    bool printable();
    void showChart(QtCharts::QChart *chart);
    void showTop(const QueryRequest &request, bool items, const QString &title);
    QString chartCaption(const QString &what) const;
    // Clears the chart's status; false (and says so) when the dates are the wrong way round.
    bool chartRangeValid();
    void chartFailed(const char *chart, const std::exception &error);

    Widgets w_;
    Context c_;
    Server server_;
    std::vector<OverdueRecord> list_;
    QDate listedOn_;
    QtCharts::QChartView *chartView_ = nullptr;
};

// Where a save dialog opens: the user's Desktop, else Documents, else the home folder, whichever
// exists first (a desk user made by a script may have none of the first two).
QString saveFolder();

} // namespace desk
