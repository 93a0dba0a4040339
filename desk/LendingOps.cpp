// Item lookup and lending.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "desk/Lending.h"
#include "desk/ReaderLookup.h"

#include <QCheckBox>

#include <iostream>

namespace {

const QString NoReaderPrompt = QStringLiteral("请先查询可借读者。");

} // namespace

void MainWindow::btNoDbJiechu_Click() {
    NoDbJiechu();
}

void MainWindow::btSelItem_Click() {
    SelJCItem();
}

void MainWindow::txtSelItem_return_pressed() {
    SelJCItem();
}

void MainWindow::cbZhaiyao_stateChanged(int state) {
    if (!initializing)
        return;
    for (QCheckBox *box : PnlCBZhaiyao->findChildren<QCheckBox *>(QString(), Qt::FindDirectChildrenOnly))
        box->setChecked(state == Qt::Checked);
}

// Every lend needs a reader judged "可借"; otherwise prompt, speak and hand the reader field back.
bool MainWindow::readerMayBorrow() {
    if (tbReaderKejie->text() == desk::verdict::MayBorrow)
        return true;
    lbJiechuTishi->setText(NoReaderPrompt);
    txtSelItem->clear();
    if (cbSoundR->isChecked())
        speak(NoReaderPrompt);
    handFocus(txtReaderCode);
    return false;
}

namespace {

desk::ItemColumns itemColumns(const QLabel *code, const QLabel *identifier, const QWidget *summaryPanel) {
    desk::ItemColumns columns{code->text(), identifier->text(), {}};
    // Children are kept in the order they were added, which is the order of the summary fields.
    for (const QCheckBox *box : summaryPanel->findChildren<QCheckBox *>(QString(), Qt::FindDirectChildrenOnly))
        if (box->isChecked())
            columns.summaries << box->text();
    return columns;
}

} // namespace

void MainWindow::SelJCItem() {
    const KeptCodeSelection kept{this};
    try {
        desk::clearGrid(dataGridSelItem_2);
        lbITEMBIAOSHI_3val->clear();
        lbSelItemNum->setText(QStringLiteral("0"));
        lbJiechuTishi->clear();
        if (!readerMayBorrow())
            return;

        const QString code = txtSelItem->text().trimmed();
        const QString problem = desk::itemCodeProblem(code, cbItem9str->isChecked());
        if (!problem.isEmpty()) {
            lbJiechuTishi->setText(problem);
            handFocus(txtSelItem);
            return;
        }

        const QString searchColumn = rbAnItemSCZD->isChecked() ? tbItemSCZD->text() : cmbSelItem->currentText();
        const desk::Json reply = sessn->select2(
            ipport, desk::itemsByCodeQuery(itemColumns(tbItemSCZD, lbITEMBIAOSHI_3, PnlCBZhaiyao), searchColumn, code));
        // A reply that is no table is a failure, not "no such item", which could lend the code as a
        // non-library item.
        desk::requireTable(reply, "item");
        if (!desk::hasRows(reply)) {
            lbJiechuTishi->setText(QStringLiteral("没查询到[") + code + QStringLiteral("]"));
            lbSelItemNum->setText(QStringLiteral("0"));
            if (cbNoDbJiechu->isChecked())
                NoDbJiechu();
            else
                handFocus(txtSelItem);
            return;
        }

        const QString count = QString::number(reply.size() - 1);
        lbJiechuTishi->setText(QStringLiteral("[") + code + QStringLiteral("]有") + count + QStringLiteral("条。"));
        lbSelItemNum->setText(count);
        const desk::GridAction lend{QStringLiteral("借出"), [this](int row) { selDtiselBt_click(row); }};
        desk::showResultTable(dataGridSelItem_2, reply, this, &lend);
        lstSelJCItem.clear();
        for (const QString &id : desk::firstColumn(reply))
            lstSelJCItem << id;

        if (!cbShoutiaoJiechu->isChecked())
            return;
        lendItemRow(reply.at(1), QStringLiteral("项目首条已借出。"));
    } catch (const std::exception &error) {
        std::cerr << "item lookup: " << error.what() << std::endl;
    }
}

void MainWindow::selDtiselBt_click(int row) {
    const KeptCodeSelection kept{this};
    try {
        if (row < 0 || row >= lstSelJCItem.size())
            return;
        const QString id = lstSelJCItem.at(row).toString();
        const desk::Json reply =
            sessn->select2(ipport, desk::itemByIdQuery(itemColumns(tbItemSCZD, lbITEMBIAOSHI_3, PnlCBZhaiyao), id));
        if (!desk::hasRows(reply))
            return; // the item has gone meanwhile
        lendItemRow(reply.at(1), QStringLiteral("第(") + QString::number(row + 1) + QStringLiteral(")条项目已借出。"));
    } catch (const std::exception &error) {
        std::cerr << "item lend: " << error.what() << std::endl;
    }
}

void MainWindow::lendItemRow(const desk::Json &row, const QString &message) {
    const desk::ItemRow item = desk::itemFromRow(row);
    lbITEMBIAOSHI_3val->setText(item.identifier);
    const desk::ReaderFields reader{tbUserSCZDval->text(), tbReaderUser->text(), tbReaderName->text(),
                                    tbReaderDepart->text()};
    JieChu(desk::itemLend(item, reader, lbDenglu->text(), now()), message);
}

void MainWindow::NoDbJiechu() {
    const KeptCodeSelection kept{this};
    try {
        // Like the item lookup: a record without a judged reader would be a loan to nobody.
        if (!readerMayBorrow())
            return;
        const QString summary = txtNoDbJiechu->text().trimmed();
        const QString code = txtSelItem->text().trimmed();
        const desk::NonLibraryProblem problem = desk::nonLibraryProblem(summary, code);
        if (problem.field != desk::NonLibraryProblem::None) {
            lbJiechuTishi->setText(problem.prompt);
            seams.dialogs->critical(this, QStringLiteral("错误"), problem.boxText);
            handFocus(problem.field == desk::NonLibraryProblem::Summary ? txtNoDbJiechu : txtSelItem);
            return;
        }
        const desk::ReaderFields reader{tbUserSCZDval->text(), tbReaderUser->text(), tbReaderName->text(),
                                        tbReaderDepart->text()};
        JieChu(desk::nonLibraryLend(code, summary, reader, lbDenglu->text(), now()),
               QStringLiteral("非库项目已借出。"));
    } catch (const std::exception &error) {
        std::cerr << "non-library lend: " << error.what() << std::endl;
    }
}

void MainWindow::JieChu(const QStringList &record, const QString &message) {
    const KeptCodeSelection kept{this};
    try {
        // A write without a clear reply is settled by asking the server, so a lend is reported
        // exactly when the server holds it, and a second try never writes it twice.
        std::string why;
        const desk::LendWriter::Result result = lendWriter.lend(*sessn, ipport, record, &why);
        if (!why.empty())
            std::cerr << "lend: " << why << std::endl;
        // Earlier lends that had no answer and that the server shows written go into the log now.
        for (const QStringList &earlier : result.earlier)
            desk::append_scroll(txtJiechuJilu, desk::lendLogLine(earlier));
        // Not written (or not known): nothing changes, so the operator can try again.
        if (result.outcome != desk::WriteOutcome::Written)
            return;
        lendWritten(result.record, message);
    } catch (const std::exception &error) {
        std::cerr << "lend: " << error.what() << std::endl;
    }
}

void MainWindow::lendWritten(const QStringList &record, const QString &message) {
    // Continuous lending keeps the reader for the next item; the reader is judged again below.
    const QString keptReader = cbLianxuJiechu->isChecked() ? tbReaderId->text() : QString();
    if (cbSoundJ->isChecked())
        playmp3(QStringLiteral("lib/jiechu.mp3"));
    lbJiechuTishi->setText(message);
    desk::append_scroll(txtJiechuJilu, desk::lendLogLine(record));

    if (keptReader.isEmpty()) {
        resetReaderPanel();
        clearReaderGrid();
    } else {
        // The verdict was given before this lend; until the reader is judged again no lend may
        // rest on it, even if a request below fails.
        showVerdict(desk::verdict::Ask);
    }
    txtSelItem->clear();
    lbITEMBIAOSHI_3val->clear();
    lbSelItemNum->setText(QStringLiteral("0"));
    desk::clearGrid(dataGridSelItem_2);

    const desk::Json newest = sessn->select2(ipport, desk::newestRecordQuery());
    if (desk::hasRows(newest))
        desk::showResultTable(dataGridSelItem_2, newest, this);
    if (keptReader.isEmpty())
        handFocus(txtReaderCode);
    else
        lookUpReader(keptReader, ReaderConfirm::ContinueLending);
}

void MainWindow::txtSelItem_escape_pressed() {
    if (cbLianxuJiechu->isChecked())
        handFocus(txtReaderCode);
}
