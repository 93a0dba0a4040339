// Offline scans the server's data no longer allowed: the list, its actions and its export.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "desk/Lending.h"
#include "desk/ReaderLookup.h"
#include "desk/Returns.h"
#include "records/XlsxExport.h"
#include "server/QueryText.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

#include <iostream>

namespace {

const QString Lend = QStringLiteral("lend");

desk::ItemColumns conflictItemColumns(const QLabel *code, const QLabel *identifier, const QWidget *summaryPanel) {
    desk::ItemColumns columns{code->text(), identifier->text(), {}};
    for (const QCheckBox *box : summaryPanel->findChildren<QCheckBox *>(QString(), Qt::FindDirectChildrenOnly))
        if (box->isChecked())
            columns.summaries << box->text();
    return columns;
}

desk::Json parsed(const QString &values) {
    try {
        return desk::Json::parse(values.toStdString());
    } catch (const desk::Json::exception &) {
        return desk::Json::object();
    }
}

} // namespace

const QStringList &MainWindow::conflictHeader() {
    static const QStringList header{QStringLiteral("序号"),   QStringLiteral("操作"),   QStringLiteral("项目"),
                                    QStringLiteral("读者"),   QStringLiteral("操作员"), QStringLiteral("扫描时间"),
                                    QStringLiteral("原因及服务器现状")};
    return header;
}

std::vector<std::pair<qint64, QStringList>> MainWindow::conflictRows() const {
    std::vector<std::pair<qint64, QStringList>> rows;
    for (const desk::JournalEntry &entry : store.journalOffline()) {
        if (entry.state != desk::JournalConflict)
            continue;
        const std::optional<desk::OfflineScan> scan = desk::offlineScan(entry);
        if (!scan)
            continue;
        rows.emplace_back(entry.id, QStringList{QString::number(scan->sequence),
                                                scan->kind == Lend ? QStringLiteral("借出") : QStringLiteral("归还"),
                                                scan->itemCode, scan->name, scan->operatorName, scan->time,
                                                entry.note});
    }
    return rows;
}

bool MainWindow::resolveConflict(qint64 entryId, ConflictAction action) {
    const auto shown = qScopeGuard([this] { showConflictNotice(); });
    // Every action carries the operator who took it: none without a login.
    if (lbDenglu->text().isEmpty()) {
        seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("请先登录，再处理冲突。"));
        return false;
    }
    std::optional<desk::JournalEntry> found;
    for (const desk::JournalEntry &entry : store.journalOffline())
        if (entry.id == entryId)
            found = entry;
    // Done already (or never a conflict): repeating an action changes nothing.
    if (!found || found->state != desk::JournalConflict)
        return false;
    const std::optional<desk::OfflineScan> scan = desk::offlineScan(*found);
    if (!scan)
        return false;
    const bool lend = scan->kind == Lend;
    const QString what = QStringLiteral("%1[%2]（读者 %3，%4 %5）")
                             .arg(lend ? QStringLiteral("借出") : QStringLiteral("归还"), scan->itemCode, scan->name,
                                  scan->operatorName, scan->time);
    const QString by = QStringLiteral("操作员 %1 于 %2").arg(lbDenglu->text(), desk::timeText(now()));

    if (action == ConflictAction::Discard) {
        if (!seams.dialogs->question(this, QStringLiteral("作废离线记录"),
                                     QStringLiteral("确定作废离线%1吗？作废后不再上传。").arg(what)))
            return false;
        store.journalMark(entryId, desk::JournalVoid, 0, 0, now().toMSecsSinceEpoch(),
                          found->note + QStringLiteral("；已作废（") + by + QStringLiteral("）"));
        return true;
    }
    if (offline || serverKey.isEmpty() || lbDenglu->text().isEmpty()) {
        seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("请先联机并登录，再处理冲突。"));
        return false;
    }
    // A write whose outcome is not known yet goes first: the action may depend on it.
    try {
        if (!journal.open(serverKey).empty()) {
            seams.dialogs->critical(this, QStringLiteral("错误"),
                                    QStringLiteral("有记录待服务器确认，确认前不处理冲突，请稍后再试。"));
            return false;
        }
    } catch (const std::exception &error) {
        std::cerr << "conflict: " << error.what() << std::endl;
        return false;
    }
    if (!lend) {
        seams.dialogs->critical(this, QStringLiteral("错误"),
                                QStringLiteral("服务器上没有可归还的未还记录，此离线归还只能作废。"));
        return false;
    }
    const bool closeOther = action == ConflictAction::CloseOtherThenLend;
    if (!seams.dialogs->question(
            this, closeOther ? QStringLiteral("先还后借") : QStringLiteral("照写离线借出"),
            closeOther ? QStringLiteral("确定先按离线时间归还此项目的其他未还记录，再写入离线%1吗？").arg(what)
                       : QStringLiteral("确定不顾冲突，照写离线%1吗？").arg(what)))
        return false;

    const desk::ServerConnection::Step step{*sessn};
    try {
        // The record as the online lend would write it; an item the server does not know is written
        // as a non-library item under its scanned code.
        const desk::Json items = sessn->select2(
            ipport, desk::itemsByCodeQuery(conflictItemColumns(tbItemSCZD, lbITEMBIAOSHI_3, PnlCBZhaiyao),
                                           tbItemSCZD->text(), scan->itemCode));
        desk::requireTable(items, "item");
        const QDateTime time = QDateTime::fromString(scan->time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const desk::ReaderFields reader{scan->readerCode, scan->login, scan->name, scan->department};
        QStringList record = desk::hasRows(items)
                                 ? desk::itemLend(desk::itemFromRow(items.at(1)), reader, scan->operatorName, time)
                                 : desk::nonLibraryLend(scan->itemCode, QStringLiteral("离线借出（项目未登记）"), reader,
                                                        scan->operatorName, time);
        record[desk::LendTime] = scan->time;

        if (closeOther) {
            const desk::Json open =
                sessn->select2(ipport, desk::openItemRecordsQuery(record[desk::LendIdentifier], scan->itemCode));
            desk::requireTable(open, "open records of the item");
            for (std::size_t r = 1; desk::hasRows(open) && r < open.size(); ++r) {
                const desk::Json &row = open[r];
                const QStringList logData{scan->time, scan->itemCode, desk::valueText(row.at(5)),
                                          desk::valueText(row.at(3))};
                std::string why;
                const desk::WriteJournal::Result back =
                    journal.giveBack(*sessn, ipport, serverKey, desk::returnValues(scan->operatorName, scan->time, row.at(0)),
                                     logData, desk::valueText(row.at(3)), &why);
                if (back.outcome != desk::WriteOutcome::Written) {
                    std::cerr << "conflict: the other loan was not closed: " << why << std::endl;
                    showJournalNotice();
                    return false;
                }
                desk::append_scroll(txtGuihuanJilu, desk::returnLogLine(logData));
            }
        }

        desk::Json values = parsed(found->values);
        desk::Json array = desk::Json::array();
        for (const QString &value : record)
            array.push_back(value.toStdString());
        values["record"] = array;
        desk::JournalEntry entry = *found;
        entry.values = QString::fromStdString(values.dump());
        std::string why;
        const std::optional<bool> there =
            desk::askServer([&] { return sessn->select2(ipport, desk::lendCheckQuery(record)); }, &why);
        if (!there)
            throw desk::ServerError("the lend check failed: " + why);
        const QString note = found->note + (closeOther ? QStringLiteral("；先还后借（") : QStringLiteral("；照写（")) + by +
                             QStringLiteral("）");
        if (*there) {
            store.journalMark(entryId, desk::JournalWritten, 0, 0, now().toMSecsSinceEpoch(), note, entry.values);
            if (writeQueue.requeueReturnsAfter(*found) > 0)
                offerUpload(true);
            return true;
        }
        const desk::WriteJournal::Result result = journal.sendRecorded(*sessn, ipport, entry, &why);
        if (!why.empty())
            std::cerr << "conflict: " << why << std::endl;
        showJournalNotice();
        if (result.outcome != desk::WriteOutcome::Written)
            return false;
        store.journalMark(entryId, desk::JournalWritten, 0, 0, 0, note);
        desk::append_scroll(txtJiechuJilu, desk::lendLogLine(record));
        // The item's later offline return refused for want of this loan can close it now.
        if (writeQueue.requeueReturnsAfter(*found) > 0)
            offerUpload(true);
        return true;
    } catch (const std::exception &error) {
        std::cerr << "conflict: " << error.what() << std::endl;
        return false;
    }
}

bool MainWindow::exportConflicts() {
    if (lbDenglu->text().isEmpty()) {
        seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("请先登录，再输出冲突记录。"));
        return false;
    }
    const std::vector<std::pair<qint64, QStringList>> rows = conflictRows();
    if (rows.empty()) {
        seams.dialogs->about(this, QStringLiteral("不能输出"), QStringLiteral("没有冲突记录，不能输出。"));
        return false;
    }
    try {
        const desk::XlsxWorkbook workbook(conflictHeader(), int(rows.size()),
                                          desk::XlsxWorkbook::CellReader([&](int row, int column) {
                                              return rows[std::size_t(row)].second.value(column);
                                          }));
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const QString fileName = seams.dialogs->saveFileName(
            this, QStringLiteral("离线冲突记录保存为xlsx"),
            folder + QStringLiteral("/离线冲突记录") + desk::exportTimestamp(seams.clock()) + QStringLiteral(".xlsx"),
            QStringLiteral("Excel文件(*.xlsx)"));
        if (fileName.isEmpty())
            return false;
        workbook.saveAs(fileName);
        seams.dialogs->about(this, QStringLiteral("离线冲突记录保存为xlsx"), QStringLiteral("已保存为：") + fileName);
        return true;
    } catch (const std::exception &error) {
        seams.dialogs->critical(this, QStringLiteral("错误"), desk::errorRepresentation(error));
        return false;
    }
}

void MainWindow::showConflictNotice() {
    int conflicts = 0;
    try {
        conflicts = int(conflictRows().size());
    } catch (const std::exception &error) {
        std::cerr << "offline conflicts: " << error.what() << std::endl;
    }
    btConflicts->setText(QStringLiteral("离线冲突(%1)").arg(conflicts));
    btConflicts->setVisible(conflicts > 0);
}

void MainWindow::showConflicts() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("conflictList"));
    dialog.setWindowTitle(QStringLiteral("离线冲突记录"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *hint = new QLabel(QStringLiteral("以下离线记录因服务器上的数据已不允许而未写入。请逐条选择处理方式；"
                                           "每项处理都要确认，且只做一次。"),
                            &dialog);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *table = new QTableWidget(&dialog);
    table->setObjectName(QStringLiteral("conflictTable"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
    std::vector<qint64> ids;
    auto fill = [&] {
        const auto rows = conflictRows();
        ids.clear();
        table->clear();
        table->setColumnCount(conflictHeader().size());
        table->setHorizontalHeaderLabels(conflictHeader());
        table->setRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            ids.push_back(rows[std::size_t(r)].first);
            for (int c = 0; c < conflictHeader().size(); ++c)
                table->setItem(r, c, new QTableWidgetItem(rows[std::size_t(r)].second.value(c)));
        }
        table->resizeColumnsToContents();
        showConflictNotice();
    };
    fill();
    auto *buttons = new QHBoxLayout;
    auto act = [&](ConflictAction action) {
        const int row = table->currentRow();
        if (row < 0 || row >= int(ids.size()))
            return;
        resolveConflict(ids[std::size_t(row)], action);
        fill();
    };
    const std::pair<QString, ConflictAction> actions[] = {
        {QStringLiteral("照写"), ConflictAction::WriteAnyway},
        {QStringLiteral("先还后借"), ConflictAction::CloseOtherThenLend},
        {QStringLiteral("作废"), ConflictAction::Discard}};
    for (const auto &[caption, action] : actions) {
        auto *button = new QPushButton(caption, &dialog);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&act, action = action] { act(action); });
        buttons->addWidget(button);
    }
    auto *exportButton = new QPushButton(QStringLiteral("输出为xlsx"), &dialog);
    QObject::connect(exportButton, &QPushButton::clicked, &dialog, [this] { exportConflicts(); });
    buttons->addWidget(exportButton);
    auto *close = new QPushButton(QStringLiteral("关闭"), &dialog);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    dialog.resize(900, 400);
    dialog.exec();
}
