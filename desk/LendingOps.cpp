// Item lookup and lending.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "desk/Lending.h"
#include "desk/ReaderLookup.h"
#include "desk/Returns.h"
#include "server/QueryText.h"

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
    const desk::ServerConnection::Step step{*sessn};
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

        if (offline) {
            lendOffline(code);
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
        offerOffline(error);
    }
}

void MainWindow::selDtiselBt_click(int row) {
    const KeptCodeSelection kept{this};
    const desk::ServerConnection::Step step{*sessn};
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
    const desk::ServerConnection::Step step{*sessn};
    try {
        // Like the item lookup: a record without a judged reader would be a loan to nobody.
        if (!readerMayBorrow())
            return;
        if (offline) {
            // Offline every code is recorded as scanned and looked up at the upload.
            lbJiechuTishi->setText(QStringLiteral("离线工作时不能非库借出。"));
            handFocus(txtSelItem);
            return;
        }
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
    const desk::ServerConnection::Step step{*sessn};
    bool wrote = false;
    try {
        // Every write waiting for the server's word is settled first; while one stays open
        // nothing new is written to that server (the lend may be a second try of it).
        const SettleReport settled = settleWrites(lbJiechuTishi, &record, QString());
        if (settled.sameWrite) {
            // An earlier try of this very lend reached the server: it is this lend's success.
            wrote = true;
            lendWritten(desk::WriteJournal::lendRecord(*settled.sameWrite), message);
            return;
        }
        if (!settled.clear) {
            dropTypedAhead();
            return;
        }
        // Another lend was settled as written since this reader was judged: judge again.
        if (settled.otherLendWritten && !tbReaderId->text().isEmpty()) {
            const QString told = lbJiechuTishi->text();
            lookUpReader(tbReaderId->text(), ReaderConfirm::ContinueLending);
            lbJiechuTishi->setText(told);
            if (tbReaderKejie->text() != desk::verdict::MayBorrow) {
                dropTypedAhead();
                return;
            }
        }
        if (!itemIsFree(record)) {
            dropTypedAhead();
            return;
        }

        std::string why;
        const desk::WriteJournal::Result result = journal.lend(*sessn, ipport, serverKey, record, &why);
        if (!why.empty())
            std::cerr << "lend: " << why << std::endl;
        showJournalNotice();
        if (result.loginRefused) {
            loginLost(lbJiechuTishi);
            return;
        }
        if (result.blocked)
            lbJiechuTishi->setText(QStringLiteral("有一笔记录待上传或待服务器确认，确认前不写入新记录，未借出。"));
        // Not written (or not known): nothing changes, so the operator can try again; an unknown
        // one waits in the journal (and in the status bar) for the server's word.
        if (result.outcome != desk::WriteOutcome::Written) {
            dropTypedAhead();
            return;
        }
        wrote = true;
        lendWritten(record, message);
    } catch (const desk::StoreError &error) {
        // The journal cannot be written (a full disk, a read-only store): nothing was sent.
        std::cerr << "lend: " << error.what() << std::endl;
        if (wrote)
            return;
        lbJiechuTishi->setText(QStringLiteral("本机记录无法写入（磁盘已满或不可写），未借出。"));
        if (cbSounJCState->isChecked())
            playmp3(QStringLiteral("lib/bunengjie.mp3"));
        dropTypedAhead();
    } catch (const std::exception &error) {
        std::cerr << "lend: " << error.what() << std::endl;
        if (!wrote)
            dropTypedAhead();
    }
}

bool MainWindow::itemIsFree(const QStringList &record) {
    const QString code = record.value(desk::LendItemCode);
    const desk::Json open =
        sessn->select2(ipport, desk::openItemRecordsQuery(record.value(desk::LendIdentifier), code));
    // A reply of another shape is a failure, never "not lent".
    desk::requireTable(open, "open records of the item");
    if (!desk::hasRows(open))
        return true;
    // Rows: id, reader's quick-lookup value, login name, name, lend time, summary.
    for (std::size_t r = 1; r < open.size(); ++r) {
        const desk::Json &row = open[r];
        if (desk::valueText(row.at(1)) == record.value(desk::LendReaderCode) &&
            desk::valueText(row.at(2)) == record.value(desk::LendReaderLogin) &&
            desk::valueText(row.at(3)) == record.value(desk::LendReaderName)) {
            lbJiechuTishi->setText(QStringLiteral("[%1]已于%2借给%3，未还，不再重复借出。")
                                       .arg(code, desk::valueText(row.at(4)), desk::valueText(row.at(3))));
            return false;
        }
    }
    // Out to another reader: a circulation desk takes it back first, and only when told to.
    const desk::Json &other = open[1];
    const QString otherName = desk::valueText(other.at(3));
    const QString question = QStringLiteral("[%1]已于%2借给%3，尚未归还。先为%3归还，再借给%4吗？")
                                 .arg(code, desk::valueText(other.at(4)), otherName, record.value(desk::LendReaderName));
    if (!seams.dialogs->question(this, QStringLiteral("项目未还"), question)) {
        lbJiechuTishi->setText(QStringLiteral("[%1]尚未由%2归还，未借出。").arg(code, otherName));
        return false;
    }
    for (std::size_t r = 1; r < open.size(); ++r) {
        const desk::Json &row = open[r];
        const QString time = desk::timeText(now());
        const QStringList logData{time, code, desk::valueText(row.at(5)), desk::valueText(row.at(3))};
        std::string why;
        const desk::WriteJournal::Result back = journal.giveBack(
            *sessn, ipport, serverKey, desk::returnValues(lbDenglu->text(), time, row.at(0)), logData,
            desk::valueText(row.at(3)), &why);
        if (!why.empty())
            std::cerr << "return before lend: " << why << std::endl;
        showJournalNotice();
        if (back.loginRefused) {
            loginLost(lbJiechuTishi);
            return false;
        }
        if (back.outcome != desk::WriteOutcome::Written) {
            lbJiechuTishi->setText(QStringLiteral("[%1]未能为%2归还，未借出。").arg(code, desk::valueText(row.at(3))));
            return false;
        }
        desk::append_scroll(txtGuihuanJilu, desk::returnLogLine(logData));
    }
    return true;
}

void MainWindow::lendWritten(const QStringList &record, const QString &message) {
    // Continuous lending keeps the reader for the next item; the reader is judged again below.
    const QString keptReader = cbLianxuJiechu->isChecked() ? tbReaderId->text() : QString();
    // The message and the log line are on the screen while the cue plays.
    lbJiechuTishi->setText(message);
    desk::append_scroll(txtJiechuJilu, desk::lendLogLine(record));
    if (cbSoundJ->isChecked())
        playmp3(QStringLiteral("lib/jiechu.mp3"));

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

    // The item's grid gives way to the newest record, or stays empty. The query runs no events, so
    // the grid is filled once instead of cleared and filled; it is cleared when the query fails.
    desk::Json newest;
    if (!offline) {
        try {
            newest = sessn->select2(ipport, desk::newestRecordQuery());
        } catch (...) {
            desk::clearGrid(dataGridSelItem_2);
            throw;
        }
    }
    if (desk::hasRows(newest))
        desk::showResultTable(dataGridSelItem_2, newest, this);
    else
        desk::clearGrid(dataGridSelItem_2);
    if (keptReader.isEmpty())
        handFocus(txtReaderCode);
    else
        lookUpReader(keptReader, ReaderConfirm::ContinueLending);
}

void MainWindow::txtSelItem_escape_pressed() {
    if (cbLianxuJiechu->isChecked())
        handFocus(txtReaderCode);
}
