#include "app/ResultGrid.h"

#include "app/CellText.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>

#include <iostream>

namespace desk {

namespace {

const char *const ActionColumn = "选择";

const char *const ActionButtonStyle =
    "QPushButton{color: rgb( 255, 0,0);border-style:solid;border-width:1px;border-radius:5px;"
    "border-color: rgb(89, 173, 229);}"
    "QPushButton:hover{background:qconicalgradient(cx:0, cy:0, angle:135, stop:0 rgba(255, 255, 0, 80), "
    "stop:0.375 rgba(255, 255, 0, 80), stop:0.423533 rgba(251, 255, 0, 145), stop:0.45 rgba(247, 255, 0, 208), "
    "stop:0.477581 rgba(255, 244, 71, 130), stop:0.518717 rgba(255, 218, 71, 130), stop:0.55 rgba(255, 255, 0, "
    "255), stop:0.57754 rgba(255, 203, 0, 130), stop:0.625 rgba(255, 255, 0, 80), stop:1 rgba(255, 255, 0, 80));}";

// The previous model goes once the view has let go of it; deleteLater keeps a button that is
// still delivering its click (and refills its own grid) safe.
void replaceModel(QTableView *view, QAbstractItemModel *model) {
    QAbstractItemModel *old = view->model();
    view->setModel(model);
    if (old && old != model)
        old->deleteLater();
}

} // namespace

void setUpGrid(QTableView *view) {
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->setAlternatingRowColors(true);
    view->horizontalHeader()->setStretchLastSection(true);
    view->resizeColumnsToContents();
    view->resizeRowsToContents();
}

QStandardItemModel *showResultTable(QTableView *view, const ResultTable &table, QWidget *owner,
                                    const GridAction *action) {
    const bool isTable = table.is_array() && !table.empty() && table[0].is_array();
    const int rows = table.is_array() && !table.empty() ? static_cast<int>(table.size()) - 1 : 0;
    const int columns = isTable ? static_cast<int>(table[0].size()) : 0;

    auto *model = new QStandardItemModel(rows, columns, owner);
    QStringList labels;
    bool hasActionColumn = false;
    for (int c = 0; c < columns; ++c) {
        labels << cellText(table[0][c]);
        hasActionColumn = hasActionColumn || labels.back() == QString::fromUtf8(ActionColumn);
    }
    model->setHorizontalHeaderLabels(labels);

    for (int r = 1; r <= rows; ++r) {
        const auto &row = table[r];
        if (!row.is_array())
            continue;
        const int cells = std::min(columns, static_cast<int>(row.size()));
        for (int c = 0; c < cells; ++c) {
            try {
                model->setItem(r - 1, c, new QStandardItem(cellText(row[c])));
            } catch (const std::exception &error) {
                std::cerr << "cell " << r << "," << c << ": " << error.what() << std::endl;
            }
        }
    }

    replaceModel(view, model);
    setUpGrid(view);

    if (action && !hasActionColumn) {
        model->insertColumn(0);
        model->setHorizontalHeaderItem(0, new QStandardItem(QString::fromUtf8(ActionColumn)));
        for (int r = 0; r < model->rowCount(); ++r) {
            auto *button = new QPushButton(action->caption);
            button->setStyleSheet(QString::fromUtf8(ActionButtonStyle));
            QObject::connect(button, &QPushButton::clicked, owner, [onClick = action->onClick, r] { onClick(r); });
            view->setIndexWidget(model->index(r, 0), button);
        }
        view->resizeColumnsToContents();
        view->resizeRowsToContents();
    }
    return model;
}

void showModel(QTableView *view, QStandardItemModel *model) {
    replaceModel(view, model);
    setUpGrid(view);
}

void clearGrid(QTableView *view) {
    replaceModel(view, nullptr);
}

void append_scroll(QTextEdit *area, const QString &line) {
    // A line is plain text: values from the server never turn into markup in the log.
    QTextCursor cursor(area->document());
    cursor.movePosition(QTextCursor::End);
    if (!area->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace desk
