// The fingerprint desk: reader connection, template library and identification.
#include "app/MainWindow.h"

#include "app/CellText.h"
#include "app/ResultGrid.h"
#include "fingerprint/USBPermissionManager.h"

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace {

// Twenty polls a second; check_fingerprint_message takes at most one work message per poll.
constexpr int PollIntervalMs = 50;
const QString ReaderCodeKind = QStringLiteral("用户速查字段");

} // namespace

void MainWindow::btLoadZWYi_Click() {
    LoadZhiwens();
}

void MainWindow::btReLoadZWYi_Click() {
    ReLoadZhiwens();
}

void MainWindow::showReaderState(const char *text, const char *style) {
    tbzwState->setText(QString::fromUtf8(text));
    tbzwState->setStyleSheet(QString::fromUtf8(style));
}

// Throws EngineError both when there is no connection and when its library did not load. The timer
// and event handlers that end up here catch it, because an exception must not escape into Qt's
// event loop.
desk::FingerprintEngine &MainWindow::fingerEngine() const {
    if (!finger || !finger->fp_dll)
        throw desk::EngineError("the fingerprint reader is not connected");
    return *finger->fp_dll;
}

void MainWindow::emitfingerStr(const QString &text) {
    desk::append_scroll(textEditStatus, text);
}

void MainWindow::dropPollTimer() {
    if (!timer)
        return;
    timer->stop();
    // Never called from the timer's own timeout, so it can go at once.
    delete timer;
    timer = nullptr;
}

// Dropping the old timer first keeps at most one poll alive. A second connect while the reader is
// open would otherwise add another timer and poll the engine twice as often.
void MainWindow::startPollTimer() {
    dropPollTimer();
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("fingerprintPoll"));
    connect(timer, &QTimer::timeout, this, &MainWindow::check_fingerprint_message);
    timer->start(PollIntervalMs);
}

// Merges the stored rows into the library without clearing it, so a caller that wants removed ids
// gone must clear zhiwens first. The label shows the library size, not the row count: three new
// ids, one with an empty template, add only 2.
void MainWindow::fillTemplatesFromStore() {
    const desk::TemplateRows rows = store.templates();
    if (rows.empty())
        return;
    desk::fillLibrary(zhiwens, rows);
    lbLoadZwNum->setText(QString::number(zhiwens.size()));
}

// With a reader already open, only the second half runs: the stored templates are merged again and
// capture restarts on the same connection. Otherwise the old connection, library and timer are
// dropped before a new connection is built.
void MainWindow::LoadZhiwens() {
    try {
        if (!finger || !finger->device_opened) {
            finger.reset();
            zhiwens.clear();
            lbLoadZwNum->setText(QStringLiteral("0"));
            showReaderState("指纹仪未连接", "color: red ; ");
            isOpenZWY = false;
            imgZhiwen->clear();
            textEditStatus->clear();
            dropPollTimer();

            finger = std::make_unique<desk::LRUFinger>(seams.usbPermissions);
            // Must come before initialize(), which emits the collected status text; a later
            // connect would miss it. A reader that fails to open shows up as device_opened ==
            // false, not as an exception, so the "not connected" label set above stays.
            connect(finger.get(), &desk::LRUFinger::fingerStr, this, &MainWindow::emitfingerStr);
            finger->initialize();
        }
        if (finger && finger->device_opened) {
            showReaderState("指纹仪已打开", "color: blue ; ");
            isOpenZWY = true;
            fillTemplatesFromStore();
            // With an empty library the reader stays open but idle until a later connect.
            if (!zhiwens.empty()) {
                fingerEngine().CaptureTemplate();
                startPollTimer();
            }
        }
    } catch (const std::exception &error) {
        std::cerr << "fingerprint reader: " << error.what() << std::endl;
        showReaderState("指纹仪错误", "color: red ; ");
        isOpenZWY = false;
    }
}

void MainWindow::check_fingerprint_message() {
    if (!isOpenZWY)
        return;
    try {
        desk::FingerprintEngine &engine = fingerEngine();
        const int code = engine.GetWorkMsg();
        // Idle re-arms the capture, which the early returns of handle_gen_char rely on. The value
        // then falls to the default case, so nothing is shown for it.
        if (code == desk::fpengine::Idle)
            engine.CaptureTemplate();
        switch (code) {
        case FPM_PLACE:
            desk::append_scroll(textEditStatus, QStringLiteral("请按下手指"));
            break;
        case FPM_LIFT:
            desk::append_scroll(textEditStatus, QStringLiteral("请抬起手指"));
            break;
        case FPM_GENCHAR:
            handle_gen_char();
            break;
        case FPM_NEWIMAGE:
            handle_new_image();
            break;
        case FPM_TIMEOUT:
            desk::append_scroll(textEditStatus, QStringLiteral("操作超时，请重试"));
            break;
        case FPM_IMGVAL:
            desk::append_scroll(textEditStatus, QStringLiteral("图像质量不佳，请重试"));
            break;
        default:
            break;
        }
    } catch (const std::exception &error) {
        // Errors of the engine, the user query and the routed operation end here. If
        // handle_gen_char had already stopped the timer, the poll stays paused until a watched
        // field gains focus or the reader is connected again.
        desk::append_scroll(textEditStatus, QStringLiteral("指纹操作错误:") + desk::shownReason("fingerprint", error));
    }
}

void MainWindow::handle_new_image() {
    try {
        fingerEngine().GetRawImage(reinterpret_cast<unsigned char *>(raw_data.data()), &raw_size);
        // The image wraps raw_data without copying it: one grey byte per pixel and 256 bytes per
        // row, so the buffer must hold at least 256 * 288 = 73728 bytes.
        const QImage image(reinterpret_cast<const uchar *>(raw_data.constData()), desk::fpengine::IMGWIDTH,
                           desk::fpengine::IMGHEIGHT, desk::fpengine::IMGWIDTH, QImage::Format_Grayscale8);
        // fromImage copies, so the buffer is free for the next image.
        imgZhiwen->setPixmap(QPixmap::fromImage(image));
    } catch (const std::exception &) {
        // A lost image is of no consequence: identification goes on without it.
    }
}

// Arms the engine before starting the timer, so a CaptureTemplate that throws leaves a paused poll
// paused. Without a timer, as after connecting with an empty library, nothing happens. On a
// running timer, start() just begins the interval anew.
void MainWindow::restartCapture() {
    if (!isOpenZWY || !timer)
        return;
    fingerEngine().CaptureTemplate();
    timer->start(PollIntervalMs);
}

void MainWindow::handle_gen_char() {
    desk::FingerprintEngine &engine = fingerEngine();
    // Without a usable template the method just returns; the timer is still running, so later
    // polls carry on.
    if (engine.GetRetMsg() != 1)
        return;
    QByteArray capture(MATTPSIZE, '\0');
    int captureSize = MATTPSIZE;
    if (engine.GetTemplateByCap(reinterpret_cast<unsigned char *>(capture.data()), &captureSize) != 1)
        return;

    // The engine always reads REFTPSIZE bytes, so each template is handed over in a buffer of that
    // size (a shorter one zero-filled), never read past its end.
    QByteArray reference(REFTPSIZE, '\0');
    const desk::TemplateLibrary::Entry *winner = nullptr;
    int score = 0;
    // The first entry above the threshold wins, in library order, not the best one. Scores of 40,
    // 85 and 95 pick the second entry with 85, and the third is never compared; a score of exactly
    // 80 is no match.
    for (const desk::TemplateLibrary::Entry &entry : zhiwens) {
        reference.fill('\0');
        // The fill above wipes the previous entry's tail. A 256-byte template leaves 256 zero
        // bytes behind it, and one longer than 512 bytes is cut to 512.
        std::memcpy(reference.data(), entry.second.constData(), std::size_t(std::min(entry.second.size(), REFTPSIZE)));
        score = engine.MatchTemplateOne(reinterpret_cast<unsigned char *>(capture.data()),
                                        reinterpret_cast<unsigned char *>(reference.data()), REFTPSIZE);
        if (score > desk::fpengine::MatchThreshold) {
            winner = &entry;
            break;
        }
    }

    if (!winner) {
        imgZhiwen->clear();
        textEditStatus->clear();
        desk::append_scroll(textEditStatus, QStringLiteral("未找到匹配的指纹"));
        desk::append_scroll(textEditStatus, QStringLiteral("请按手指进行识别"));
        restartCapture();
        return;
    }

    // Copied out of the entry, so the routing below does not depend on the library staying
    // unchanged.
    const QString uid = winner->first;
    // Stopped before the lookup and routing, so no further timeout can start a second
    // identification while this one is being handled.
    if (timer)
        timer->stop();
    desk::append_scroll(textEditStatus, QStringLiteral("识别成功，用户id:%1(分数:%2)").arg(uid).arg(score));
    if (offline) {
        routeIdentifiedOffline(uid);
        return;
    }
    const desk::Json table =
        sessn->select2(ipport, desk::query("select 编号,用户名,姓名,部门,权限,有效 from users where id= ? ",
                                           desk::Json::array({uid.toStdString()}), {}));
    if (desk::hasRows(table)) {
        // The user's row is at index 1, and its cells follow the select list: 0 is 编号 and 4 is 权限.
        // Reordering the columns of the query means changing these indexes too.
        const desk::Json &row = table.at(1);
        const QString code = desk::cellText(row.at(0));
        lbZhiwenState->setText(code);
        // The poll stays paused whatever the routing does; a watched field's focus-in resumes it.
        routeIdentifiedUser(uid, code, desk::cellText(row.at(4)));
        return;
    }
    // The template matched but the server has no such user, for instance when the local library is
    // older than the user table. Nothing is routed, so the capture is restarted here.
    for (QLabel *label : {lbZhiwenState, lbZhiwenState5, lbZhiwenState6, lbZhiwenState7})
        label->setText(QStringLiteral("未找到数据库用户"));
    imgZhiwen->clear();
    textEditStatus->clear();
    restartCapture();
}

// Entered with the poll stopped, so each path must either restart the capture or leave that to a
// later focus-in.
void MainWindow::routeIdentifiedOffline(const QString &uid) {
    // The templates are kept by user id, and the snapshot holds every valid user by id: the server
    // is not asked. The snapshot keeps no permission, so a finger logs nobody in while offline.
    const std::optional<desk::SnapshotReader> reader =
        offlineData ? desk::OfflineDesk::readerById(*offlineData, uid) : std::nullopt;
    if (reader) {
        lbZhiwenState->setText(reader->code);
        routeIdentifiedUser(uid, reader->code, QString());
        return;
    }
    for (QLabel *label : {lbZhiwenState, lbZhiwenState5, lbZhiwenState6, lbZhiwenState7})
        label->setText(QStringLiteral("未找到数据库用户"));
    if (tabs->currentIndex() == 5 && txtReaderCode->hasFocus()) {
        // As a scanned code the snapshot does not know: the panel says "无读者", and handing the
        // reader field back re-arms the capture.
        routeIdentifiedUser(uid, lbZhiwenState5->text(), QString());
        return;
    }
    imgZhiwen->clear();
    textEditStatus->clear();
    restartCapture();
}

// While a finger's operation runs, the first failure is also kept for routeIdentifiedUser to
// throw; later ones are only logged. Outside such an operation, this just logs.
void MainWindow::reportFailure(const char *operation, const std::exception &error) {
    std::cerr << operation << ": " << error.what() << std::endl;
    if (fingerOperation && !fingerOperationError)
        fingerOperationError = error.what();
}

// The current tab and the focused field decide what a finger does. On tabs 5 to 7 the label shows
// the code even without focus, but the search runs only when the reader field has it.
void MainWindow::routeIdentifiedUser(const QString &uid, const QString &code, const QString &permission) {
    // The routed operations handle their own failures as at the keyboard; one that fails
    // unexpectedly is also reported as a failure of the finger's operation (the poll's error line).
    fingerOperation = true;
    fingerOperationError.reset();
    // Clears the flag on every way out, including an exception, so later keyboard failures are not
    // recorded as the finger's.
    const auto routed = qScopeGuard([this] { fingerOperation = false; });
    switch (tabs->currentIndex()) {
    case 0:
        // Only permission "2" or "3" logs in; the empty permission passed while offline never
        // does.
        if (tbCUsername->hasFocus() && (permission == QLatin1String("2") || permission == QLatin1String("3")))
            CDenglu(true, uid);
        break;
    case 5:
        lbZhiwenState5->setText(code);
        if (txtReaderCode->hasFocus())
            anReaderNameSel(uid);
        break;
    case 6:
        lbZhiwenState6->setText(code);
        if (txtUserSCZDgh->hasFocus()) {
            // The code is not an argument of the search, so it has to be in the field before the
            // call; tab 7 works the same way, while tab 5 passes the user id directly.
            txtUserSCZDgh->setText(code);
            SelGHReader(ReaderCodeKind);
        }
        break;
    case 7:
        lbZhiwenState7->setText(code);
        if (txtRSCJl->hasFocus()) {
            txtRSCJl->setText(code);
            JiLuSel(ReaderCodeKind);
        }
        break;
    default:
        break;
    }
    if (fingerOperationError)
        throw std::runtime_error(*fingerOperationError);
}

// Resumes the poll that a match paused. The event is still passed on to the base class, so the
// field gets its focus as usual.
bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusIn && isOpenZWY && timer &&
        (watched == tbCUsername || watched == txtReaderCode || watched == txtUserSCZDgh || watched == txtRSCJl)) {
        try {
            imgZhiwen->clear();
            textEditStatus->clear();
            restartCapture();
        } catch (const std::exception &error) {
            std::cerr << "fingerprint capture: " << error.what() << std::endl;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::btCloseZWYi_Click() {
    try {
        imgZhiwen->clear();
        textEditStatus->setPlainText(QStringLiteral("已断开指纹仪连接"));
        zhiwens.clear();
        showReaderState("指纹仪未连接", "color: red ; ");
        // The flag is cleared and the timer dropped before CloseDevice, so no poll can reach the
        // engine while it closes.
        isOpenZWY = false;
        lbLoadZwNum->setText(QStringLiteral("0"));
        dropPollTimer();
        if (finger && finger->device_opened)
            fingerEngine().CloseDevice();
        finger.reset();
    } catch (const std::exception &error) {
        std::cerr << "fingerprint reader: " << error.what() << std::endl;
        showReaderState("指纹仪错误", "color: red ; ");
        isOpenZWY = false;
    }
}

void MainWindow::ReLoadZhiwens() {
    if (!seams.dialogs->question(this, QStringLiteral("重新加载指纹库"),
                                 QStringLiteral("将删除客户端现有的指纹库，重新加载指纹库。确定要重新加载指纹库吗？")))
        return;
    try {
        const desk::ServerConnection::Reply reply = sessn->loadzhiweis(ipport);
        std::cout << "HTTP状态码:" << reply.status << std::endl;
        std::cout << "响应大小:" << reply.body.size() << "字节" << std::endl;
        if (reply.body.isEmpty()) {
            const QString empty = QStringLiteral("响应内容为空。无法重新加载指纹库。");
            seams.dialogs->critical(this, QStringLiteral("请求错误"), empty);
            desk::append_scroll(textEditStatus, empty);
            std::cout << "响应内容为空" << std::endl;
            return;
        }

        // A malformed reply throws here, before the store or the library is touched.
        const desk::TemplateRows entries = desk::decodeTemplateMap(reply.body);
        const int count = static_cast<int>(entries.size());
        const QString decoded = QStringLiteral("成功解码%1条指纹数据。").arg(count);
        desk::append_scroll(textEditStatus, decoded);
        std::cout << decoded.toStdString() << std::endl;
        // A valid but empty map, the single byte 0x80, decodes to 0 rows and leaves the present
        // library in place.
        if (count < 1)
            return;

        // The delete and every insert commit together: a reload that fails part-way leaves the
        // previous library in the file and in memory.
        store.replaceTemplates(entries);
        desk::append_scroll(textEditStatus, QStringLiteral("已删除现有指纹库。"));
        // Needed because the refill only adds or replaces: ids missing from the new reply would
        // otherwise still match.
        zhiwens.clear();
        lbLoadZwNum->setText(QStringLiteral("0"));
        desk::append_scroll(textEditStatus, QStringLiteral("成功加载%1条指纹数据。").arg(count));
        fillTemplatesFromStore();
        seams.dialogs->about(this, QStringLiteral("重新加载指纹库"),
                             QStringLiteral("已重新加载%1条指纹数据。").arg(count));
    } catch (const std::exception &error) {
        seams.dialogs->critical(this, QStringLiteral("重新加载指纹库错误"),
                                QStringLiteral("重新加载指纹库错误:") + desk::shownReason("template reload", error));
    }
}
