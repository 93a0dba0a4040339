#pragma once

#include "server/ServerConnection.h"

#include <QString>

#include <functional>

class QStandardItemModel;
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

// Shows a ResultTable in the view: a new model owned by `owner` (the view's previous model is
// deleted when it belonged to the same owner), the grid set-up, and the action column when asked
// for and the reply has no "选择" column of its own. Returns the new model.
QStandardItemModel *showResultTable(QTableView *view, const ResultTable &table, QWidget *owner,
                                    const GridAction *action = nullptr);

// The grid set-up shared by every records grid: edit triggers, row height, alternating colours,
// stretched last column, columns and rows sized to their contents.
void setUpGrid(QTableView *view);

// Sets a model made elsewhere on the view, deleting the view's previous model, then the set-up.
void showModel(QTableView *view, QStandardItemModel *model);

// Removes the view's model (and deletes it).
void clearGrid(QTableView *view);

// Appends one paragraph and scrolls to the end, so the newest line is in view.
void append_scroll(QTextEdit *area, const QString &line);

} // namespace desk
