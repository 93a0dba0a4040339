#pragma once

#include "support/DeskFixture.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <QtTest>

#include <map>
#include <string>

namespace desk::test {

// A lending record written straight into the server's database; columns not given are "". The id
// is given explicitly with "or ignore", so the record is written once even if the fixture's
// execute() steps its statement again.
inline void addRecord(const DeskFixture &f, const std::map<std::string, nlohmann::ordered_json> &values) {
    static const char *columns[] = {"项目标识", "项目速查字段", "项目摘要",   "用户速查字段", "用户名",     "姓名",
                                    "部门",     "状态",         "借出管理员", "借出时间",     "归还管理员", "归还时间"};
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    params.push_back(std::stoll(f.server.queryText("select ifnull(max(id), 0) + 1 from jieyue")));
    for (const char *column : columns) {
        const auto given = values.find(column);
        params.push_back(given != values.end() ? given->second : nlohmann::ordered_json(""));
    }
    f.server.execute("insert or ignore into jieyue (id,项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,"
                     "状态,借出管理员,借出时间,归还管理员,归还时间) values (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     params);
}

inline int serverCount(const DeskFixture &f, const std::string &where, const nlohmann::ordered_json &params = {}) {
    return std::stoi(f.server.queryText("select count(*) from jieyue " + where,
                                        params.is_null() ? nlohmann::ordered_json::array() : params));
}

inline QStringList gridHeader(const QTableView *grid) {
    QStringList header;
    if (const QAbstractItemModel *model = grid->model())
        for (int c = 0; c < model->columnCount(); ++c)
            header << model->headerData(c, Qt::Horizontal).toString();
    return header;
}

// Every row's text in the grid column headed `name`.
inline QStringList gridColumn(const QTableView *grid, const QString &name) {
    QStringList values;
    const QAbstractItemModel *model = grid->model();
    const int column = gridHeader(grid).indexOf(name);
    if (!model || column < 0)
        return values;
    for (int r = 0; r < model->rowCount(); ++r)
        values << model->index(r, column).data().toString();
    return values;
}

inline QStringList gridRows(const QTableView *grid) {
    QStringList rows;
    const QAbstractItemModel *model = grid->model();
    for (int r = 0; model && r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        rows << cells.join('|');
    }
    return rows;
}

// Connects, logs in as admin and opens the records tab.
inline bool openRecordsTab(DeskFixture &f) {
    f.show();
    if (!f.connectAndLogin("admin"))
        return false;
    f->tabs->setCurrentIndex(7);
    return f->tabs->currentIndex() == 7;
}

} // namespace desk::test
