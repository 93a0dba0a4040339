// Return lookup and return.
#include "app/MainWindow.h"

#include "app/CellText.h"
#include "app/ResultGrid.h"
#include "desk/ReaderLookup.h"
#include "desk/Returns.h"
#include "server/QueryText.h"

#include <iostream>
#include <stdexcept>

namespace {

const QString ItemCode = QStringLiteral("项目速查字段");
const QString ItemIdentifier = QStringLiteral("项目标识");
const QString ItemSummary = QStringLiteral("项目摘要");
const QString ReaderCode = QStringLiteral("用户速查字段");
const QString ReaderName = QStringLiteral("姓名");

int dataRows(const desk::Json &table) {
    return static_cast<int>(table.size()) - 1;
}

} // namespace

void MainWindow::btItemSCZDgh_Click() {
    SelGuiHuan(ItemCode);
}
void MainWindow::btITEMBIAOSHIgh_Click() {
    SelGuiHuan(ItemIdentifier);
}
void MainWindow::btIZhaiyaogh_Click() {
    SelGuiHuan(ItemSummary);
}
void MainWindow::btUserSCZDgh_Click() {
    SelGHReader(ReaderCode);
}
void MainWindow::btUserNamegh_Click() {
    SelGHReader(ReaderName);
}
void MainWindow::txtItemSCZDgh_return_pressed() {
    SelGuiHuan(ItemCode);
}
void MainWindow::txtITEMBIAOSHIgh_return_pressed() {
    SelGuiHuan(ItemIdentifier);
}
void MainWindow::txtIZhaiyaogh_return_pressed() {
    SelGuiHuan(ItemSummary);
}
void MainWindow::txtUserSCZDgh_return_pressed() {
    SelGHReader(ReaderCode);
}
void MainWindow::txtUserNamegh_return_pressed() {
    SelGHReader(ReaderName);
}

QLineEdit *MainWindow::returnInput(const QString &kind) const {
    if (kind == ItemCode)
        return txtItemSCZDgh;
    if (kind == ItemIdentifier)
        return txtITEMBIAOSHIgh;
    if (kind == ItemSummary)
        return txtIZhaiyaogh;
    return kind == ReaderCode ? txtUserSCZDgh : txtUserNamegh;
}

void MainWindow::clearPendingReturn() {
    GHselStr.clear();
    GHselParams = desk::Json::array();
}

void MainWindow::showOpenRecords(const desk::Json &table) {
    const desk::GridAction action{QStringLiteral("归还"), [this](int row) { selGuihuanBt_click(row); }};
    desk::showResultTable(dataGridSelItemgh, table, this, &action);
    lstGuihuanId = desk::recordIds(table);
}

void MainWindow::SelGuiHuan(const QString &kind) {
    const KeptCodeSelection kept{this};
    const desk::ServerConnection::Step step{*sessn};
    try {
        lbItemNumgh->setText(QStringLiteral("0"));
        lbguihuanTishi->clear();
        desk::clearGrid(dataGridSelItemgh);
        clearPendingReturn();

        QLineEdit *input = returnInput(kind);
        const QString value = input->text().trimmed();
        if (value.isEmpty()) {
            lbguihuanTishi->setText(desk::emptyInputMessage(kind));
            handFocus(input);
            return;
        }

        if (offline) {
            returnOffline(kind, value);
            return;
        }
        const desk::QueryRequest request = desk::openRecordsQuery(kind, value);
        const desk::Json table = sessn->select2(ipport, request);
        if (!desk::hasRows(table)) {
            if (answeredBySettling())
                return;
            if (cbSounGHState->isChecked())
                playmp3(QStringLiteral("lib/meichadao.mp3"));
            lbguihuanTishi->setText(desk::noOpenRecordMessage(kind, value));
            lbItemNumgh->clear();
            for (QLineEdit *field : {txtItemSCZDgh, txtITEMBIAOSHIgh, txtUserSCZDgh, txtUserNamegh})
                field->clear();
            desk::clearGrid(dataGridSelItemgh);
            clearPendingReturn();
            handFocus(input);
            return;
        }

        const int count = dataRows(table);
        lbguihuanTishi->setText(desk::openRecordsMessage(count));
        lbItemNumgh->setText(QString::number(count));
        showOpenRecords(table);
        if (count > 1) {
            if (cbSounGHState->isChecked())
                playmp3(QStringLiteral("lib/qingxuanze.mp3"));
            GHselStr = QString::fromStdString(request.selStr);
            GHselParams = request.selParams;
            handFocus(txtUserSCZDgh);
            return;
        }

        clearPendingReturn();
        closeOpenRecord(table[1], desk::returnedOneMessage());
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
        offerOffline(error);
    }
}

void MainWindow::SelGHReader(const QString &kind) {
    const KeptCodeSelection kept{this};
    const desk::ServerConnection::Step step{*sessn};
    try {
        if (GHselStr.isEmpty()) {
            lbguihuanTishi->setText(desk::noPendingSearchMessage());
            lbItemNumgh->setText(QStringLiteral("0"));
            txtUserSCZDgh->clear();
            txtUserNamegh->clear();
            handFocus(txtItemSCZDgh);
            return;
        }

        // An empty reader value is sent as it is: it finds the records without a reader code, or
        // every record with a name.
        QLineEdit *input = returnInput(kind);
        const QString value = input->text().trimmed();
        if (offline) {
            narrowReturnOffline(kind, value);
            return;
        }
        const desk::Json table = sessn->select2(ipport, desk::narrowedQuery(GHselStr, GHselParams, kind, value));
        if (!desk::hasRows(table)) {
            if (answeredBySettling())
                return;
            lbguihuanTishi->setText(desk::noReaderRecordMessage(kind, value));
            lbItemNumgh->setText(QStringLiteral("0"));
            handFocus(input);
            return;
        }

        desk::clearGrid(dataGridSelItemgh);
        const int count = dataRows(table);
        lbguihuanTishi->setText(desk::readerRecordsMessage(count));
        lbItemNumgh->setText(QString::number(count));
        showOpenRecords(table);
        if (count > 1) {
            handFocus(txtUserSCZDgh);
            return;
        }

        // The pending search stays until the return is written (which clears it), so Enter on the
        // kept reader code tries a failed return again.
        closeOpenRecord(table[1], desk::returnedByReaderMessage());
    } catch (const std::exception &error) {
        reportFailure("return narrowing", error);
    }
}

void MainWindow::selGuihuanBt_click(int row) {
    const KeptCodeSelection kept{this};
    const desk::ServerConnection::Step step{*sessn};
    try {
        if (row < 0 || row >= lstGuihuanId.size())
            return;
        const desk::Json id = lstGuihuanId[row].toString().toStdString();
        const desk::Json table = sessn->select2(ipport, desk::recordByIdQuery(id));
        clearPendingReturn();
        if (!desk::hasRows(table))
            return;
        // The button's return names the record by its id as text.
        desk::Json row = table[1];
        if (row.is_array() && !row.empty())
            row[0] = desk::cellText(row[0]).toStdString();
        closeOpenRecord(row, desk::returnedChosenMessage());
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
    }
}

bool MainWindow::answeredBySettling() {
    if (serverKey.isEmpty())
        return false;
    const SettleReport settled = settleWrites(lbguihuanTishi, nullptr, QString());
    if (settled.clear && !settled.returnWritten)
        return false;
    startNextReturn();
    return true;
}

// An earlier return turned out to be what this step tried again: the tab starts afresh.
void MainWindow::startNextReturn() {
    for (QLineEdit *field : {txtItemSCZDgh, txtITEMBIAOSHIgh, txtUserSCZDgh, txtUserNamegh})
        field->clear();
    lbItemNumgh->clear();
    desk::clearGrid(dataGridSelItemgh);
    clearPendingReturn();
    handFocus(txtItemSCZDgh);
}

void MainWindow::closeOpenRecord(const desk::Json &row, const QString &message) {
    const desk::ReturnRecord record = desk::returnRecord(row);
    const QString time = desk::timeText(now());
    GuiHuan(desk::returnValues(lbDenglu->text(), time, record.id), message, desk::returnLogData(time, record));
}

void MainWindow::GuiHuan(const desk::Json &values, const QString &message, const QStringList &logData) {
    const KeptCodeSelection kept{this};
    const desk::ServerConnection::Step step{*sessn};
    try {
        // Every write waiting for the server's word is settled first. An earlier return of this
        // item that turns out written was what this scan tried again: it is reported, and no other
        // reader's record of the item is closed in its place.
        const SettleReport settled = settleWrites(lbguihuanTishi, nullptr, logData.value(1));
        if (!settled.clear)
            return;
        if (settled.sameItemReturned) {
            startNextReturn();
            return;
        }

        std::string why;
        const desk::WriteJournal::Result result =
            journal.giveBack(*sessn, ipport, serverKey, values, logData, logData.value(3), &why);
        showJournalNotice();
        if (result.loginRefused) {
            loginLost(lbguihuanTishi);
            return;
        }
        // Refused (also when the record was closed meanwhile) or not known: no cue, no message,
        // inputs kept. Without a clear answer that is a failure of the step, which a return
        // started by a finger also reports in the status box.
        if (result.blocked)
            lbguihuanTishi->setText(QStringLiteral("有一笔记录待上传或待服务器确认，确认前不写入新记录，未归还。"));
        if (result.outcome != desk::WriteOutcome::Written) {
            if (!why.empty())
                reportFailure("return", std::runtime_error(why));
            return;
        }
        if (!why.empty())
            std::cerr << "return: " << why << std::endl;

        const desk::Json id = values.at(3);
        if (cbSoundgh->isChecked())
            playmp3(QStringLiteral("lib/guihuan.mp3"));
        lbguihuanTishi->setText(message);
        tbJiluId->setText(desk::cellText(id));
        desk::append_scroll(txtGuihuanJilu, desk::returnLogLine(logData));
        for (QLineEdit *field : {txtItemSCZDgh, txtITEMBIAOSHIgh, txtUserSCZDgh, txtUserNamegh})
            field->clear();
        lbItemNumgh->clear();

        // The open records give way to the closed one, or to nothing. The query runs no events, so
        // the grid is filled once instead of cleared and filled; it is cleared when the query fails.
        desk::Json closed;
        try {
            closed = sessn->select2(ipport, desk::recordByIdQuery(id));
        } catch (...) {
            desk::clearGrid(dataGridSelItemgh);
            throw;
        }
        if (desk::hasRows(closed))
            desk::showResultTable(dataGridSelItemgh, closed, this);
        else
            desk::clearGrid(dataGridSelItemgh);
        clearPendingReturn();
        handFocus(txtItemSCZDgh);
    } catch (const std::exception &error) {
        reportFailure("return", error);
    }
}
