// The conflict list's window: its dialog, the confirmations and the outcomes shown. The list itself
// and its actions are desk::ConflictList.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "records/XlsxExport.h"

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
#include <optional>
#include <variant>

const QStringList &MainWindow::conflictHeader() {
    return desk::ConflictList::header();
}

std::vector<std::pair<qint64, QStringList>> MainWindow::conflictRows() const {
    return conflictList.rows();
}

// Runs one action in two passes over the same Desk: ask() gives either a question or a final
// outcome, and resolve() runs only after the operator says yes. Returns true only for a Done
// outcome; a declined question, any other outcome or a caught exception gives false.
bool MainWindow::resolveConflict(qint64 entryId, ConflictAction action) {
    using Outcome = desk::ConflictList::Outcome;
    // A scope guard, because the function has several exits: the button's count is brought up to
    // date after an early return, a declined question or an exception alike.
    const auto shown = qScopeGuard([this] { showConflictNotice(); });
    // What the desk is at this moment, as values: the list reads no widget.
    const bool online = !offline && !serverKey.isEmpty();
    // Declared at function level because the Desk holds only a raw pointer to it; it has to
    // outlive both ask() and resolve(). It stays empty while offline, which becomes the null
    // transport.
    std::optional<desk::ConnectionTransport> transport;
    if (online)
        transport.emplace(*sessn, ipport);
    // Taken once, before the question box opens, so the operator, server and time that were
    // confirmed are the ones resolve() works with, however long the box stays open.
    const desk::ConflictList::Desk desk{lbDenglu->text(),
                                        online ? serverKey : QString(),
                                        ipport,
                                        transport ? &*transport : nullptr,
                                        uploadVocabulary(),
                                        now()};
    // Shared ending for an outcome from ask() and one from resolve(). The log lines and settled
    // reports are shown whatever the kind, since an action that ends Refused or Failed may still
    // have written or settled something on the way.
    auto show = [this](const Outcome &done) {
        // Returns come before lends, matching the order in which closing another loan and then
        // lending takes effect.
        for (const QString &line : done.returnLog)
            desk::append_scroll(txtGuihuanJilu, line);
        for (const QString &line : done.lendLog)
            desk::append_scroll(txtJiechuJilu, line);
        // Earlier writes the action's settling found written or not are told as an upload tells them.
        if (const QStringList told = takeSettledReports(); !told.isEmpty())
            seams.dialogs->about(this, QStringLiteral("处理冲突"), told.join(QString()));
        showJournalNotice();
        switch (done.kind) {
        case Outcome::Kind::Done:
            // Returns put back in the queue are still only local, so the upload is offered at once
            // instead of leaving them to wait.
            if (done.requeued > 0)
                offerUpload(true);
            return true;
        case Outcome::Kind::Refused:
            seams.dialogs->critical(this, QStringLiteral("错误"), done.reason);
            return false;
        case Outcome::Kind::Failed:
            // A refused login goes through loginLost() instead of the error box, because the cure
            // is a new login and not another try at this conflict.
            if (done.loginRefused)
                loginLost(lbJiechuTishi);
            else
                seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("冲突未处理：") + done.reason);
            return false;
        // Nothing was done and nothing went wrong, for example when the entry is no conflict any
        // more, so no box appears; the caller still gets false.
        case Outcome::Kind::Unchanged:
            break;
        }
        return false;
    };
    try {
        const desk::ServerConnection::Step step{*sessn};
        const std::variant<desk::ConflictList::Question, Outcome> asked = conflictList.ask(entryId, action, desk);
        // An outcome at this stage ends the action without a confirmation, so resolve() is not
        // reached.
        if (const Outcome *done = std::get_if<Outcome>(&asked))
            return show(*done);
        const auto &question = std::get<desk::ConflictList::Question>(asked);
        if (!seams.dialogs->question(this, question.title, question.text))
            return false;
        return show(conflictList.resolve(entryId, action, desk));
    } catch (const std::exception &error) {
        std::cerr << "conflict: " << error.what() << std::endl;
        return false;
    }
}

// Checks first whether an export is possible, so the operator doesn't choose a file name for
// nothing. The operator's name is read once and serves both the check and the export.
bool MainWindow::exportConflicts() {
    using Outcome = desk::ConflictList::Outcome;
    const QString operatorName = lbDenglu->text();
    try {
        const Outcome may = conflictList.exportable(operatorName);
        if (may.kind == Outcome::Kind::Refused) {
            seams.dialogs->critical(this, QStringLiteral("错误"), may.reason);
            return false;
        }
        // Whatever is neither Refused nor Done, such as an empty list, is told as information and
        // not as an error.
        if (may.kind != Outcome::Kind::Done) {
            seams.dialogs->about(this, QStringLiteral("不能输出"), may.reason);
            return false;
        }
    } catch (const std::exception &error) {
        seams.dialogs->critical(this, QStringLiteral("错误"), desk::errorRepresentation(error));
        return false;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString fileName = seams.dialogs->saveFileName(
        this, QStringLiteral("离线冲突记录保存为xlsx"),
        folder + QStringLiteral("/离线冲突记录") + desk::exportTimestamp(seams.clock()) + QStringLiteral(".xlsx"),
        QStringLiteral("Excel文件(*.xlsx)"));
    // An empty name means the operator cancelled the file dialog, so nothing is written and no
    // message is shown.
    if (fileName.isEmpty())
        return false;
    const Outcome saved = conflictList.exportTo(fileName, operatorName);
    if (saved.kind != Outcome::Kind::Done) {
        seams.dialogs->critical(this, QStringLiteral("错误"), saved.reason);
        return false;
    }
    seams.dialogs->about(this, QStringLiteral("离线冲突记录保存为xlsx"), QStringLiteral("已保存为：") + fileName);
    return true;
}

// Read errors are caught here because resolveConflict() calls this from a scope guard, whose
// destructor must not let an exception out. After such an error the count stays 0 and the button
// is hidden.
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

// The dialog lives on the stack and owns its widgets. The button handlers hold references to local
// lambdas and to the id list, which works because exec() doesn't return until the dialog closes.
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
    // Runs parallel to the table: ids[r] is the journal id of the entry shown in row r. Both are
    // rebuilt together in fill(), and the table must not be sorted on its own or an action would
    // hit another entry.
    std::vector<qint64> ids;
    auto fill = [&] {
        const auto rows = conflictRows();
        ids.clear();
        // clear() drops the header labels along with the cells, so they are set again each time,
        // and after the column count because labels beyond the existing columns are ignored.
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
    // Refills whatever the result, since even an action that wasn't carried out may find the list
    // changed. Afterwards the row numbers may mean other entries, so the id is looked up afresh on
    // every click.
    auto act = [&](ConflictAction action) {
        const int row = table->currentRow();
        // currentRow() is -1 when no row is current, for instance when the list is empty; the
        // click then does nothing.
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
        // The action is copied into each handler, as the loop variable is gone by the time a
        // button is clicked.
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
