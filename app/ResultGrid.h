#pragma once

#include "server/ServerConnection.h"
#include "server/TextTable.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QAbstractItemModel;
class QTableView;
class QTextEdit;
class QWidget;

namespace desk {

// An action column for a result grid: one button per row with this caption; onClick gets the
// grid row (from 0) of the button that was pressed.
struct GridAction {
    QString caption;
    std::function<void(int row)> onClick;
};

// The model of a result grid: one row per data row of a ResultTable, the column names as headers,
// each cell showing its value's text (CellText.h). The texts are kept as a TextTable (one UTF-8
// string per row) rather than one item per cell, so 100,000 records fill and hold quickly. Cells are editable;
// an edited text stays in the model. A row shorter than the header has no data in its last cells.
// With an action column, column 0 is the empty "选择" column and the reply's columns follow.
class ResultModel : public QAbstractTableModel {
public:
    ResultModel(const ResultTable &table, bool actionColumn, QObject *parent);
    ResultModel(TextTable table, bool actionColumn, QObject *parent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // 1 when column 0 is the action column, else 0.
    int actionColumns() const { return offset_; }
    // The text of a cell ("" where it has none).
    QString text(int row, int column) const;
    // The cell's text as UTF-8 without copying it, or nullptr when the cell has no stored text or
    // was edited (then use text()).
    const char *utf8(int row, int column, int *size) const;

private:
    quint64 key(int row, int column) const { return quint64(row) * quint64(columns_.size()) + quint64(column); }

    QStringList columns_;
    int offset_ = 0; // 1 with the action column
    int rows_ = 0;
    int dataColumns_ = 0;
    TextTable table_;
    QHash<quint64, QString> edited_; // key(row, column) -> text, for cells the operator changed
};

// Shows a ResultTable in the view: a new model owned by `owner` (the view's previous model is
// deleted when it belonged to the same owner), the grid set-up, and the action column when asked
// for and the reply has no "选择" column of its own. Returns the new model.
ResultModel *showResultTable(QTableView *view, const ResultTable &table, QWidget *owner,
                             const GridAction *action = nullptr);
ResultModel *showResultTable(QTableView *view, TextTable table, QWidget *owner,
                             const GridAction *action = nullptr);

// The grid set-up shared by every records grid: edit triggers, row height, alternating colours,
// stretched last column, columns and rows sized to their contents.
void setUpGrid(QTableView *view);

// Sizes every row to its contents like QTableView::resizeRowsToContents, but measures a long grid
// once: rows whose cells all fit on one line share one height, and only rows with a cell that can
// wrap are measured one by one.
void resizeRowsToContents(QTableView *view);

// Sets a model made elsewhere on the view, deleting the view's previous model, then the set-up.
void showModel(QTableView *view, QAbstractItemModel *model);

// Removes the view's model (and deletes it).
void clearGrid(QTableView *view);

// Appends one paragraph and scrolls to the end, so the newest line is in view.
void append_scroll(QTextEdit *area, const QString &line);

} // namespace desk
