#include "app/ResultGrid.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>

using desk::Json;

namespace {

QString cell(QTableView *view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

QPushButton *button(QTableView *view, int row) {
    return qobject_cast<QPushButton *>(view->indexWidget(view->model()->index(row, 0)));
}

QList<int> rowHeights(QTableView *view) {
    QList<int> heights;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        heights << view->rowHeight(r);
    return heights;
}

} // namespace

class ResultGridTest : public QObject {
    Q_OBJECT

    QWidget owner;
    QTableView *view = nullptr;

private slots:
    void init() { view = new QTableView(&owner); }
    void cleanup() { delete view; }

    void shows_rows_under_the_column_names_and_sets_the_grid_up() {
        const Json table = Json::parse(R"([["id","姓名","次数","比例","有效"],
                                           [7,"张三",null,5.0,true],
                                           [8,"None","NaN",0.1,false]])");
        auto *model = desk::showResultTable(view, table, &owner);
        QCOMPARE(view->model(), model);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->columnCount(), 5);
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("姓名"));
        QCOMPARE(
            QStringList({cell(view, 0, 0), cell(view, 0, 1), cell(view, 0, 2), cell(view, 0, 3), cell(view, 0, 4)}),
            QStringList({"7", "张三", "", "5.0", "True"}));
        QCOMPARE(QStringList({cell(view, 1, 1), cell(view, 1, 2), cell(view, 1, 3), cell(view, 1, 4)}),
                 QStringList({"", "", "0.1", "False"}));
        QCOMPARE(view->editTriggers(), QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
        // 20 px, unless the font makes the header's own minimum larger.
        QCOMPARE(view->verticalHeader()->defaultSectionSize(), qMax(20, view->verticalHeader()->minimumSectionSize()));
        QVERIFY(view->alternatingRowColors());
        QVERIFY(view->horizontalHeader()->stretchLastSection());
    }

    void a_short_row_leaves_its_last_cells_empty_and_extra_values_are_ignored() {
        const Json table = Json::parse(R"([["a","b","c"],[1],[1,2,3,4]])");
        auto *model = desk::showResultTable(view, table, &owner);
        QCOMPARE(model->columnCount(), 3);
        QCOMPARE(cell(view, 0, 0), QString("1"));
        QVERIFY(!model->index(0, 1).data().isValid()); // no value at all, as a cell without an item
        QVERIFY(!model->index(0, 2).data().isValid());
        QCOMPARE(cell(view, 1, 2), QString("3"));
    }

    void a_header_only_reply_gives_headers_and_no_buttons() {
        desk::GridAction action{"借出", [](int) {}};
        auto *model = desk::showResultTable(view, Json::parse(R"([["id","名称"]])"), &owner, &action);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->columnCount(), 3);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("选择"));
    }

    void action_buttons_act_on_their_own_rows() {
        QList<int> clicked;
        desk::GridAction action{"归还", [&](int row) { clicked << row; }};
        auto *model =
            desk::showResultTable(view, Json::parse(R"([["id","x"],[31,"a"],[32,"b"],[33,"c"]])"), &owner, &action);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("选择"));
        QCOMPARE(cell(view, 0, 1), QString("31")); // the reply's first column moves to grid column 1
        QCOMPARE(button(view, 0)->text(), QString("归还"));
        QVERIFY(button(view, 0)->styleSheet().contains("color: rgb( 255, 0,0);"));
        view->setCurrentIndex(model->index(1, 2)); // the current cell does not decide the row
        button(view, 2)->click();
        button(view, 0)->click();
        QCOMPARE(clicked, QList<int>({2, 0}));
    }

    void a_reply_with_its_own_choice_column_gets_no_buttons() {
        desk::GridAction action{"选择", [](int) {}};
        auto *model = desk::showResultTable(view, Json::parse(R"([["选择","id"],["x",1]])"), &owner, &action);
        QCOMPARE(model->columnCount(), 2);
        QVERIFY(view->indexWidget(model->index(0, 0)) == nullptr);
    }

    void a_button_may_refill_its_own_grid() {
        int clicks = 0;
        desk::GridAction action;
        action.caption = "选择";
        action.onClick = [&](int) {
            ++clicks;
            desk::showResultTable(view, Json::parse(R"([["id"],[2]])"), &owner);
        };
        desk::showResultTable(view, Json::parse(R"([["id"],[1]])"), &owner, &action);
        QPointer<QAbstractItemModel> first = view->model();
        button(view, 0)->click();
        QCOMPARE(clicks, 1);
        QCOMPARE(cell(view, 0, 0), QString("2"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull()); // the old model does not pile up
    }

    void an_edited_cell_keeps_its_text_in_the_grid() {
        auto *model = desk::showResultTable(view, Json::parse(R"([["id","名称"],[1,"甲"],[2]])"), &owner);
        QVERIFY(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
        QVERIFY(model->setData(model->index(0, 1), QString("乙")));
        QVERIFY(model->setData(model->index(1, 1), QString("新"))); // a cell the row did not reach
        QCOMPARE(cell(view, 0, 1), QString("乙"));
        QCOMPARE(cell(view, 1, 1), QString("新"));
        QCOMPARE(cell(view, 1, 0), QString("2"));
    }

    // A long grid measures its rows once; the heights must be those the view itself gives every row.
    void a_long_grid_gets_the_row_heights_of_sizing_each_row() {
        Json table = Json::array({Json::array({"id", "姓名", "备注"})});
        for (int i = 0; i < 400; ++i)
            table.push_back(Json::array({i, i % 3 ? "张三" : "", i == 7 ? "两\n行" : i == 9 ? "" : "note"}));
        table[9 + 1][2] = "第一行\n第二行\n第三行";
        table[20 + 1] = Json::array({20}); // a short row: no text beyond its id
        view->resize(400, 300);
        desk::showResultTable(view, table, &owner);
        const QList<int> measuredOnce = rowHeights(view);
        QVERIFY(measuredOnce[9] > measuredOnce[0]); // the line breaks make that row taller
        view->resizeRowsToContents();
        QCOMPARE(measuredOnce, rowHeights(view));

        // A column too narrow for its words wraps them, and those rows grow as the view would make them.
        table[50 + 1][2] = "several words that cannot fit";
        desk::showResultTable(view, table, &owner);
        view->horizontalHeader()->setStretchLastSection(false);
        view->setColumnWidth(2, 40);
        desk::resizeRowsToContents(view);
        const QList<int> narrow = rowHeights(view);
        QVERIFY(narrow[50] > narrow[0]);
        view->resizeRowsToContents();
        QCOMPARE(narrow, rowHeights(view));
    }

    // Texts that wrap are measured once per column and text; repeated texts of different lengths
    // (one, two, three lines in a narrow column), and a column of unique texts that wrap (there
    // the measuring stops remembering), must still give each row the view's own height.
    void repeated_and_unique_wrapping_texts_get_the_views_heights() {
        const char *const names[] = {"张三", "欧阳明日", "司马相如先生", "短", "诸葛孔明先生大人"};
        Json table = Json::array({Json::array({"id", "姓名", "时间"})});
        for (int i = 0; i < 2500; ++i)
            table.push_back(Json::array({i, names[i % 5], "2026-07-" + std::to_string(i) + " 09:32:" + std::to_string(i % 60)}));
        view->resize(400, 300);
        desk::showResultTable(view, table, &owner);
        view->horizontalHeader()->setStretchLastSection(false);
        view->setColumnWidth(1, 30);
        view->setColumnWidth(2, 90);
        desk::resizeRowsToContents(view);
        const QList<int> once = rowHeights(view);
        view->resizeRowsToContents();
        QCOMPARE(once, rowHeights(view));
        QVERIFY(once[4] > once[1] && once[1] > once[3]); // three, two and one lines
    }

    // ASCII texts too wide for their column, asked by their shape whether they may wrap (times,
    // codes and numbers rarely repeat): the view wraps some at a space where the line-break rules
    // see no break (between numbers), some at punctuation, some not at all. Every row must get the
    // view's height, and the header's minimum row height must still follow its font afterwards.
    void ascii_texts_wider_than_their_column_get_the_views_heights() {
        const char *const shapes[] = {"2026-08-%1 14:%2:29", "ZC-00%1%2", "%1 %2", "ab%1-cd%2", "x%1/y%2",
                                      "%1,000,%2", "(%1) %2", "Ab%1!Cd%2", "http://a.b/c?d=%1&e=%2", "v%1.%2",
                                      "%1%2", "%1  %2", "A%1 B%2", "tel:+%1-%2"};
        Json table = Json::array({Json::array({"id", "值"})});
        for (int i = 0; i < 1400; ++i) {
            const QString text = QString(shapes[i % 14]).arg(i % 97).arg(i * 7919 % 100003);
            table.push_back(Json::array({i, text.toStdString()}));
        }
        view->resize(400, 300);
        desk::showResultTable(view, table, &owner);
        view->horizontalHeader()->setStretchLastSection(false);
        view->setColumnWidth(1, 45);
        QHeaderView *header = view->verticalHeader();
        const int minimum = header->minimumSectionSize();
        desk::resizeRowsToContents(view);
        const QList<int> once = rowHeights(view);
        view->resizeRowsToContents();
        QCOMPARE(once, rowHeights(view));
        QVERIFY(*std::max_element(once.begin(), once.end()) > once[10]); // some wrap, "%1%2" does not

        QCOMPARE(header->minimumSectionSize(), minimum);
        QFont larger = header->font();
        larger.setPointSize(larger.pointSize() * 3);
        header->setFont(larger);
        QVERIFY(header->minimumSectionSize() > minimum);
    }

    void append_scroll_keeps_the_newest_line_in_view() {
        QTextEdit log;
        log.resize(200, 80);
        log.show();
        for (int i = 0; i < 200; ++i)
            desk::append_scroll(&log, QString("第%1行 <b>不是标记</b>").arg(i));
        QCOMPARE(log.document()->blockCount(), 200);
        QCOMPARE(log.document()->lastBlock().text(), QString("第199行 <b>不是标记</b>"));
        QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
        QVERIFY(log.verticalScrollBar()->maximum() > 0);
    }
};

QTEST_MAIN(ResultGridTest)
#include "tst_resultgrid.moc"
