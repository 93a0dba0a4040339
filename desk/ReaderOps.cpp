// Reader lookup and eligibility.
#include "app/MainWindow.h"

#include "app/ResultGrid.h"
#include "app/WindowFit.h"
#include "desk/ReaderLookup.h"

#include <QPixmap>
#include <QStandardItemModel>

#include <iostream>

void MainWindow::btReaderNameClear_Click() {
    handFocus(txtReaderCode);
}

// The typed text stays; the focus is handed over again so the fingerprint capture re-arms.
void MainWindow::rbAnUserSCZD_Click() {
    if (rbAnUserSCZD->isChecked()) {
        txtReaderCode->clearFocus();
        txtReaderCode->setFocus(Qt::OtherFocusReason);
        selectKeptCode();
    }
}

void MainWindow::rbAnUserName_Click() {
    if (rbAnUserName->isChecked()) {
        txtReaderCode->clearFocus();
        txtReaderCode->setFocus(Qt::OtherFocusReason);
        selectKeptCode();
    }
}

void MainWindow::btReaderCode_Click() {
    anReaderNameSel(QString());
}

void MainWindow::txtReaderCode_return_pressed() {
    anReaderNameSel(QString());
}

void MainWindow::selDtReaderBt_click(int row) {
    if (!Readermodel)
        return;
    // An empty id would turn into a typed lookup.
    const QString id = Readermodel->index(row, 1).data().toString();
    if (!id.isEmpty())
        anReaderNameSel(id);
}

void MainWindow::showVerdict(const QString &verdict) {
    tbReaderKejie->setText(verdict);
    // Setting a style sheet polishes the label again, even when it is the same.
    const QString style = desk::verdictStyle(verdict);
    if (tbReaderKejie->styleSheet() != style)
        tbReaderKejie->setStyleSheet(style);
}

void MainWindow::resetReaderPanel() {
    lbSelReaderImg->clear();
    for (QLabel *label : {tbReaderId, tbReaderUser, tbReaderSex, tbReaderLeibie, tbReaderDepart, tbReaderCode,
                          tbReaderName, tbUserSCZDval, tbReaderWHShu, tbReaderXJShu, tbReaderKJShu, tbReaderTShu})
        label->clear();
    tbReaderYouxiao->setText(QStringLiteral("0"));
    showVerdict(desk::verdict::Ask);
}

void MainWindow::clearReaderGrid() {
    desk::clearGrid(dataGridReader);
    Readermodel = nullptr;
}

void MainWindow::anReaderNameSel(const QString &userId) {
    lookUpReader(userId, ReaderConfirm::Announce);
}

void MainWindow::lookUpReader(const QString &userId, ReaderConfirm confirm) {
    const KeptCodeSelection kept{this};
    const desk::ServerConnection::Step step{*sessn};
    const bool continuing = confirm == ReaderConfirm::ContinueLending;
    try {
        resetReaderPanel();
        if (userId.isEmpty())
            clearReaderGrid(); // a lookup by id keeps the list, so another reader of it can be picked
        // Continuing, the item side still shows the lend just made: its message and record.
        if (!continuing) {
            desk::clearGrid(dataGridSelItem_2);
            txtSelItem->clear();
            lbITEMBIAOSHI_3val->clear();
            lbSelItemNum->setText(QStringLiteral("0"));
            lbJiechuTishi->clear();
        }

        desk::QueryRequest request;
        if (userId.isEmpty()) {
            const desk::ReaderSearch search =
                rbAnUserName->isChecked() ? desk::ReaderSearch::Name : desk::ReaderSearch::QuickLookup;
            const desk::ReaderQuery typed = desk::typedReaderQuery(search, txtReaderCode->text(), tbUserSCZD->text());
            if (!typed.emptyVerdict.isEmpty()) {
                showVerdict(typed.emptyVerdict);
                handFocus(txtReaderCode);
                return;
            }
            request = typed.request;
        } else {
            request = desk::readerByIdQuery(userId);
        }

        if (offline) {
            judgeReaderOffline(userId, confirm);
            return;
        }
        const desk::Json reply = sessn->select2(ipport, request);
        serverAnswered();
        switch (desk::replyRows(reply)) {
        case desk::ReplyRows::None:
            showVerdict(desk::verdict::NoReader);
            handFocus(txtReaderCode);
            return;
        case desk::ReplyRows::Several: {
            showVerdict(desk::verdict::ChooseReader);
            const desk::GridAction choose{QStringLiteral("选择"), [this](int row) { selDtReaderBt_click(row); }};
            Readermodel = desk::showResultTable(dataGridReader, reply, this, &choose);
            lbJiechuTishi->setText(desk::readersToChoose(reply)); // the narrow list may hide the class
            return;
        }
        case desk::ReplyRows::One:
            break;
        }

        const desk::ReaderRow reader = desk::readerFromReply(reply, tbUserSCZD->text());
        tbReaderId->setText(reader.id);
        tbReaderYouxiao->setText(reader.valid);
        tbReaderUser->setText(reader.login);
        tbReaderSex->setText(reader.sex);
        tbReaderLeibie->setText(reader.category);
        tbReaderDepart->setText(reader.department);
        tbReaderCode->setText(reader.code);
        tbReaderName->setText(reader.name);
        tbUserSCZDval->setText(reader.quickLookupValue);

        // A missing or unreadable photo leaves the label empty; the lookup goes on. An empty path
        // makes no request.
        // The photo comes from the server the desk is connected to, whatever the field shows now.
        // A photo that went silent ends the lookup: a dead server would cost the next request the
        // whole silence limit again.
        try {
            const auto bytes = sessn->storedFile(ipport, reader.photo);
            const qreal ratio = lbSelReaderImg->devicePixelRatioF();
            if (bytes && !bytes->isEmpty() && *bytes == photoBytes && ratio == photoRatio) {
                lbSelReaderImg->setPixmap(photoShown);
            } else if (QPixmap photo; bytes && photo.loadFromData(*bytes)) {
                photoShown = desk::scaledForLabel(photo, QSize(100, 135), lbSelReaderImg);
                photoBytes = *bytes;
                photoRatio = ratio;
                lbSelReaderImg->setPixmap(photoShown);
            }
        } catch (const desk::ServerTimeout &) {
            throw;
        } catch (const std::exception &error) {
            std::cerr << "reader photo: " << error.what() << std::endl;
        }

        // The reader's own records, as the desk wrote them: not those of a namesake.
        const desk::ReaderKey key{reader.quickLookupValue, reader.login, reader.name};
        const desk::Json loans = sessn->select2(ipport, desk::openLoansQuery(key));
        // A reply that is no table is a failure, not "no open loans": read as a count of 0 it would
        // let a reader at the limit borrow.
        desk::requireTable(loans, "open loans");
        const int openLoans = desk::openLoanCount(loans);
        tbReaderWHShu->setText(QString::number(openLoans));
        tbReaderTShu->setText(QString::number(限借天数));

        const desk::Eligibility judged =
            desk::judgeReader(tbReaderLeibie->text(), openLoans, 限借次数, cbXTianshu->isChecked());
        tbReaderXJShu->setText(judged.limitText);
        if (judged.student)
            cbXTianshu->setChecked(true);
        tbReaderKJShu->setText(judged.remainingText);
        QString verdict = judged.verdict;
        if (judged.overdueTest) {
            const QString cutoff = desk::overdueCutoff(now().date(), 限借天数);
            const desk::Json count =
                sessn->selectisexit2(ipport, desk::overdueQuery(judged.student, key, cutoff));
            verdict = desk::verdictAfterOverdueTest(desk::countAboveZero(count));
        }
        showVerdict(verdict);
        confirmVerdict(verdict, continuing);
    } catch (const std::exception &error) {
        reportFailure("reader lookup", error);
        // The verdict reads "查询读者" now; the next scan belongs to the reader field.
        if (continuing)
            handFocus(txtReaderCode);
        offerOffline(error);
    }
}

void MainWindow::confirmVerdict(const QString &verdict, bool continuing) {
    // Speech, then the cue, then the focus: each blocks until it has ended.
    if (verdict == desk::verdict::MayBorrow && continuing) {
        handFocus(txtSelItem); // the reader was announced at the first item
    } else if (verdict == desk::verdict::MayBorrow) {
        if (cbSoundR->isChecked())
            speak(tbReaderName->text());
        if (cbSounJCState->isChecked())
            playmp3(QStringLiteral("lib/kejie.mp3"));
        handFocus(txtSelItem);
    } else {
        if (cbSounJCState->isChecked())
            playmp3(QStringLiteral("lib/bunengjie.mp3"));
        handFocus(txtReaderCode);
    }
}
