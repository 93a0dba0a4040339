// Record query.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "records/RecordQuery.h"
#include "server/QueryText.h"

#include <iostream>

// Every search slot below ends here, differing only in kind, which selects the input box to read.
// A kind that matches none of the branches leaves input empty.
void MainWindow::JiLuSel(const QString &kind) {
    const KeptCodeSelection kept{this};
    // The old results go before the filter is checked, so a refused filter or a failed request
    // leaves an empty grid and a count of 0, not rows of an earlier search.
    lbJiluTishi->clear();
    lbNumJilu->setText(QStringLiteral("0"));
    desk::clearGrid(dataGridJilu);

    using namespace desk::recordkind;
    QString input;
    if (kind == ReaderCode)
        input = txtRSCJl->text();
    else if (kind == Name)
        input = txtRNameJl->text();
    else if (kind == Department)
        input = cbRDepartJl->currentText();
    else if (kind == ItemCode)
        input = txtISCJl->text();
    else if (kind == Identifier)
        input = txtIBiaoshiJl->text();
    else if (kind == Summary)
        input = txtIZhaiyaoJl->text();

    desk::RecordFilter filter;
    filter.kind = kind;
    filter.value = desk::recordValue(kind, input);
    filter.fuzzyName = rbRNmohuJl->isChecked();
    // With neither of the two buttons checked the state falls through to All.
    filter.state = rbWeihuanJilu->isChecked()  ? desk::ReturnState::Open
                   : rbYihuanJilu->isChecked() ? desk::ReturnState::Returned
                                               : desk::ReturnState::All;
    // A checked box means no date limit, hence the inversion. Both date texts are copied either
    // way, so limitDates alone carries the choice.
    filter.limitDates = !cbNolimitRiqiJl->isChecked();
    filter.start = txtJhStartValue->text().trimmed();
    filter.end = txtJhEndValue->text().trimmed();
    filter.newestFirst = rbJiangxuJl->isChecked();
    // A problem found in the filter ends the search here, before any request goes to the server.
    if (const auto problem = desk::recordQueryProblem(filter)) {
        seams.dialogs->critical(this, QStringLiteral("错误"), *problem);
        return;
    }

    try {
        desk::TextTable table = sessn->select2Texts(ipport, desk::recordQuery(filter));
        if (table.rows == 0) {
            lbJiluTishi->setText(QStringLiteral("没查到记录。"));
            lbNumJilu->setText(QStringLiteral("0"));
            return;
        }
        // The count is taken while table still holds its rows; the call below moves table away, so
        // nothing may read it afterwards.
        const int rows = table.rows;
        lbJiluTishi->setText(QStringLiteral("查到%1条记录。").arg(rows));
        lbNumJilu->setText(QString::number(rows));
        desk::showResultTable(dataGridJilu, std::move(table), this);
    } catch (const std::exception &error) {
        reportFailure("record query", error);
    }
}

// JiLuSel reads the text box and not the picker, so a picked date enters the filter only through
// this copy.
void MainWindow::datepickerJlStart_dateChanged(const QDateTime &value) {
    txtJhStartValue->setText(desk::timeText(value));
}
void MainWindow::datepickerJlEnd_dateChanged(const QDateTime &value) {
    txtJhEndValue->setText(desk::timeText(value));
}
void MainWindow::btJlClearStart_Click() {
    txtJhStartValue->clear();
}
void MainWindow::btJlClearEnd_Click() {
    txtJhEndValue->clear();
}

// Searches by no field, yet JiLuSel still passes on the chosen state, dates and order.
void MainWindow::btNoZDSel_Click() {
    JiLuSel(desk::recordkind::NoField);
}
void MainWindow::btRSCJl_Click() {
    JiLuSel(desk::recordkind::ReaderCode);
}
void MainWindow::btRDepartJl_Click() {
    JiLuSel(desk::recordkind::Department);
}
void MainWindow::btRNameJl_Click() {
    JiLuSel(desk::recordkind::Name);
}
void MainWindow::btISCJl_Click() {
    JiLuSel(desk::recordkind::ItemCode);
}
void MainWindow::btIBiaoshiJl_Click() {
    JiLuSel(desk::recordkind::Identifier);
}
void MainWindow::btIZhaiyaoJl_Click() {
    JiLuSel(desk::recordkind::Summary);
}
void MainWindow::txtRSCJl_return_pressed() {
    JiLuSel(desk::recordkind::ReaderCode);
}
void MainWindow::txtRNameJl_return_pressed() {
    JiLuSel(desk::recordkind::Name);
}
void MainWindow::txtISCJl_return_pressed() {
    JiLuSel(desk::recordkind::ItemCode);
}
void MainWindow::txtIBiaoshiJl_return_pressed() {
    JiLuSel(desk::recordkind::Identifier);
}
void MainWindow::txtIZhaiyaoJl_return_pressed() {
    JiLuSel(desk::recordkind::Summary);
}

// Empties the text boxes and the results without a new search. The department, state, date and
// order controls keep their settings and apply to the next one.
void MainWindow::btQuxiaoJilu_Click() {
    lbNumJilu->setText(QStringLiteral("0"));
    for (QLineEdit *field : {txtRSCJl, txtRNameJl, txtISCJl, txtIBiaoshiJl, txtIZhaiyaoJl})
        field->clear();
    lbJiluTishi->setText(QStringLiteral(" 清除查询结果"));
    desk::clearGrid(dataGridJilu);
}
