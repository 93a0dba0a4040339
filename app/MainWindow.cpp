#include "app/MainWindow.h"

#include "app/ReadableLooks.h"
#include "app/ResultGrid.h"
#include "app/WindowFit.h"
#include "desk/Lending.h"
#include "desk/Returns.h"
#include "fingerprint/USBPermissionManager.h"
#include "records/OverduePage.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QTimer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <functional>
#include <iostream>

namespace desk {

DeskSeams DeskSeams::production() {
    DeskSeams seams;
    seams.dialogs = std::make_shared<WidgetDialogs>();
    seams.audio = makeSdlAudioOut();
    seams.speech = makeSystemSpeech(seams.audio);
    seams.clock = [] { return std::chrono::system_clock::now(); };
    seams.usbPermissions = &desk::USBPermissionManager::makeReal;
    return seams;
}

} // namespace desk

MainWindow::MainWindow(QWidget *parent, desk::DeskSeams deskSeams) : QMainWindow(parent), seams(std::move(deskSeams)) {
    // The images live in a static archive; make sure they are registered before the form uses them.
    Q_INIT_RESOURCE(resources);

    initializing = false;
    setupUi(this);
    // Lists, calendars and messages readable under the panels' style sheets.
    desk::readableLists(this);
    desk::readableCalendars(this, [this] { return now().date(); });
    for (QLabel *prompt : {lbJiechuTishi, lbguihuanTishi, lbJiluTishi})
        desk::wrapMessages(prompt);
    // The non-library summary field shows its usual text whole. The options row is the lending
    // page's widest, so it gives up its gaps for that rather than widening the window.
    txtNoDbJiechu->setMinimumWidth(txtNoDbJiechu->fontMetrics().horizontalAdvance(QStringLiteral("非库摘要")) + 10);
    if (QLayout *optionsRow = txtNoDbJiechu->parentWidget()->layout())
        optionsRow->setSpacing(0);
    desk::makePagesScroll(tabs);
    // Labels show codes typed at the desk and texts from the server, and no label of the form is
    // rich text: markup in such a text shows as typed instead of loading files or changing looks.
    for (QLabel *label : findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    overduePage = std::make_unique<desk::OverduePage>(
        desk::OverduePage::Widgets{btOverdueList, btOverdueExport, btOverduePreview, btOverduePrint, cmbOverdueClass,
                                   lbOverdueTishi, lbOverdueCutoff, dataGridOverdue, dataGridOverdueClasses,
                                   dateChartStart, dateChartEnd, btChartLends, btChartItems, btChartReaders,
                                   btChartSave, lbChartTishi, PnlChart, layout_PnlChart},
        desk::OverduePage::Context{this, [this]() -> desk::ServerConnection & { return *sessn; },
                                   [this] { return ipport; }, [this] { return now(); }, seams.clock, seams.dialogs});

    try {
        engine = seams.speech->init();
    } catch (const std::exception &error) {
        std::cout << "初始化语音引擎失败:" << error.what() << std::endl;
        try {
            engine = seams.speech->init(QStringLiteral("sapi5"));
        } catch (const std::exception &) {
            std::cout << "无法初始化任何语音引擎" << std::endl;
        }
    }

    限借次数 = 1;
    限借天数 = 7;
    lyCBZhaiyao = new QGridLayout(PnlCBZhaiyao);
    lyCBZhaiyao->setObjectName(QStringLiteral("lyCBZhaiyao"));
    lstSelJCItem.clear();
    ipport.clear();
    sessn = std::make_unique<desk::ServerConnection>(seams.serverLimits);

    for (QLineEdit *field : {tbCUsername, txtReaderCode, txtUserSCZDgh, txtRSCJl})
        field->installEventFilter(this);

    Readermodel = nullptr;
    lstGuihuanId.clear();
    GHselStr.clear();
    GHselParams = desk::Json::array();
    tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab:selected{background-color: rgb(255, 255, 0);}"));
    isOpenZWY = false;

    // Writes still waiting for the server's word are told in the status bar, under the tabs.
    journalNotice = new QLabel(this);
    journalNotice->setObjectName(QStringLiteral("journalNotice"));
    journalNotice->setTextFormat(Qt::PlainText);
    journalNotice->setStyleSheet(QStringLiteral("color: red; "));
    statusBar()->addWidget(journalNotice, 1);
    statusBar()->setSizeGripEnabled(false);

    // Offline work: a banner above the tabs while it lasts, and its switch in the tab bar's corner
    // (neither takes room from the pages while the desk is online).
    offlineBanner = new QLabel(this);
    offlineBanner->setObjectName(QStringLiteral("offlineBanner"));
    offlineBanner->setTextFormat(Qt::PlainText);
    offlineBanner->setWordWrap(true);
    offlineBanner->setStyleSheet(
        QStringLiteral("background-color: rgb(200, 0, 0); color: white; font-weight: bold; padding: 4px; "));
    offlineBanner->hide();
    placeAboveTabs(offlineBanner);
    auto *corner = new QWidget(this);
    auto *cornerRow = new QHBoxLayout(corner);
    cornerRow->setContentsMargins(0, 0, 0, 0);
    cornerRow->setSpacing(2);
    btConflicts = new QPushButton(corner);
    btConflicts->setObjectName(QStringLiteral("btConflicts"));
    btConflicts->setFocusPolicy(Qt::TabFocus);
    btConflicts->setStyleSheet(QStringLiteral("color: red; "));
    btConflicts->hide();
    btOffline = new QPushButton(QStringLiteral("离线工作"), corner);
    btOffline->setObjectName(QStringLiteral("btOffline"));
    btOffline->setCheckable(true);
    btOffline->setFocusPolicy(Qt::TabFocus);
    cornerRow->addWidget(btConflicts);
    cornerRow->addWidget(btOffline);
    // No taller than the tabs, so the pages keep their height.
    corner->setMaximumHeight(tabs->tabBar()->sizeHint().height());
    tabs->setCornerWidget(corner, Qt::TopRightCorner);
    // The snapshot is refreshed while the desk is idle: from the event loop only, never inside a step.
    snapshotTimer = new QTimer(this);
    snapshotTimer->setInterval(10 * 60 * 1000);
    probeTimer = new QTimer(this);
    probeTimer->setInterval(std::max(seams.serverProbeMs, 1));
    journal.onStep = seams.writeStep;

    connect_loaded();
    ui_loaded();
    userexit();
    showJournalNotice();
    showConflictNotice();
    initializing = true;
}

MainWindow::~MainWindow() {
    // A server check still running ends within its short limits; its answer is then dropped.
    if (probeThread.joinable())
        probeThread.join();
}

void MainWindow::connect_loaded() {
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::tabs_tab_changed);
    connect(btOffline, &QPushButton::toggled, this, &MainWindow::btOffline_toggled);
    connect(btConflicts, &QPushButton::clicked, this, &MainWindow::showConflicts);
    connect(snapshotTimer, &QTimer::timeout, this, [this] {
        if (!QApplication::activeModalWidget() && !droppingInput)
            refreshSnapshot();
        showOfflineBanner();
    });
    connect(probeTimer, &QTimer::timeout, this, &MainWindow::probeServer);

    connect(btAddZhancun, &QPushButton::clicked, this, &MainWindow::btAddZhancun_Click);
    connect(cbShoutiaoJiechu, &QCheckBox::stateChanged, this, &MainWindow::cbShoutiaoJiechu_stateChanged);
    connect(cbItem9str, &QCheckBox::stateChanged, this, &MainWindow::cbItem9str_stateChanged);
    connect(cbSoundR, &QCheckBox::stateChanged, this, &MainWindow::cbSoundR_stateChanged);
    connect(cbNoDbJiechu, &QCheckBox::stateChanged, this, &MainWindow::cbNoDbJiechu_stateChanged);

    connect(btoutwebip, &QPushButton::clicked, this, &MainWindow::btoutwebip_Click);

    connect(tbCUsername, &QLineEdit::returnPressed, this, &MainWindow::tbCUsername_return_pressed);
    connect(tbCPassword, &QLineEdit::returnPressed, this, &MainWindow::tbCPassword_return_pressed);
    connect(btCDengluClear, &QPushButton::clicked, this, &MainWindow::btCDengluClear_Click);
    connect(btUserExit, &QPushButton::clicked, this, &MainWindow::btUserExit_Click);
    connect(btCDenglu, &QPushButton::clicked, this, &MainWindow::btCDenglu_Click);

    connect(btReaderNameClear, &QPushButton::clicked, this, &MainWindow::btReaderNameClear_Click);
    connect(rbAnUserSCZD, &QRadioButton::clicked, this, &MainWindow::rbAnUserSCZD_Click);
    connect(rbAnUserName, &QRadioButton::clicked, this, &MainWindow::rbAnUserName_Click);
    connect(btReaderCode, &QPushButton::clicked, this, &MainWindow::btReaderCode_Click);
    connect(txtReaderCode, &QLineEdit::returnPressed, this, &MainWindow::txtReaderCode_return_pressed);

    connect(btNoDbJiechu, &QPushButton::clicked, this, &MainWindow::btNoDbJiechu_Click);
    connect(btSelItem, &QPushButton::clicked, this, &MainWindow::btSelItem_Click);
    connect(txtSelItem, &QLineEdit::returnPressed, this, &MainWindow::txtSelItem_return_pressed);
    connect(cbZhaiyao, &QCheckBox::stateChanged, this, &MainWindow::cbZhaiyao_stateChanged);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), txtSelItem, nullptr, nullptr, Qt::WidgetShortcut),
            &QShortcut::activated, this, &MainWindow::txtSelItem_escape_pressed);

    connect(btItemSCZDgh, &QPushButton::clicked, this, &MainWindow::btItemSCZDgh_Click);
    connect(btITEMBIAOSHIgh, &QPushButton::clicked, this, &MainWindow::btITEMBIAOSHIgh_Click);
    connect(btIZhaiyaogh, &QPushButton::clicked, this, &MainWindow::btIZhaiyaogh_Click);
    connect(btUserSCZDgh, &QPushButton::clicked, this, &MainWindow::btUserSCZDgh_Click);
    connect(btUserNamegh, &QPushButton::clicked, this, &MainWindow::btUserNamegh_Click);
    connect(txtItemSCZDgh, &QLineEdit::returnPressed, this, &MainWindow::txtItemSCZDgh_return_pressed);
    connect(txtITEMBIAOSHIgh, &QLineEdit::returnPressed, this, &MainWindow::txtITEMBIAOSHIgh_return_pressed);
    connect(txtIZhaiyaogh, &QLineEdit::returnPressed, this, &MainWindow::txtIZhaiyaogh_return_pressed);
    connect(txtUserSCZDgh, &QLineEdit::returnPressed, this, &MainWindow::txtUserSCZDgh_return_pressed);
    connect(txtUserNamegh, &QLineEdit::returnPressed, this, &MainWindow::txtUserNamegh_return_pressed);

    connect(datepickerJlStart, &QDateTimeEdit::dateTimeChanged, this, &MainWindow::datepickerJlStart_dateChanged);
    connect(datepickerJlEnd, &QDateTimeEdit::dateTimeChanged, this, &MainWindow::datepickerJlEnd_dateChanged);
    connect(btJlClearStart, &QPushButton::clicked, this, &MainWindow::btJlClearStart_Click);
    connect(btJlClearEnd, &QPushButton::clicked, this, &MainWindow::btJlClearEnd_Click);
    connect(btNoZDSel, &QPushButton::clicked, this, &MainWindow::btNoZDSel_Click);
    connect(btRSCJl, &QPushButton::clicked, this, &MainWindow::btRSCJl_Click);
    connect(btRDepartJl, &QPushButton::clicked, this, &MainWindow::btRDepartJl_Click);
    connect(btRNameJl, &QPushButton::clicked, this, &MainWindow::btRNameJl_Click);
    connect(btISCJl, &QPushButton::clicked, this, &MainWindow::btISCJl_Click);
    connect(btIBiaoshiJl, &QPushButton::clicked, this, &MainWindow::btIBiaoshiJl_Click);
    connect(btIZhaiyaoJl, &QPushButton::clicked, this, &MainWindow::btIZhaiyaoJl_Click);
    connect(btQuxiaoJilu, &QPushButton::clicked, this, &MainWindow::btQuxiaoJilu_Click);
    connect(txtRSCJl, &QLineEdit::returnPressed, this, &MainWindow::txtRSCJl_return_pressed);
    connect(txtRNameJl, &QLineEdit::returnPressed, this, &MainWindow::txtRNameJl_return_pressed);
    connect(txtISCJl, &QLineEdit::returnPressed, this, &MainWindow::txtISCJl_return_pressed);
    connect(txtIBiaoshiJl, &QLineEdit::returnPressed, this, &MainWindow::txtIBiaoshiJl_return_pressed);
    connect(txtIZhaiyaoJl, &QLineEdit::returnPressed, this, &MainWindow::txtIZhaiyaoJl_return_pressed);

    connect(btReduJl, &QPushButton::clicked, this, &MainWindow::btReduJl_Click);
    connect(btReduJl_2, &QPushButton::clicked, this, &MainWindow::btReduJl_2_Click);
    connect(btDaochuJl, &QPushButton::clicked, this, &MainWindow::btDaochuJl_Click);


    connect(btLoadZWYi, &QPushButton::clicked, this, &MainWindow::btLoadZWYi_Click);
    connect(btReLoadZWYi, &QPushButton::clicked, this, &MainWindow::btReLoadZWYi_Click);
    connect(btCloseZWYi, &QPushButton::clicked, this, &MainWindow::btCloseZWYi_Click);
}

void MainWindow::ui_loaded() {
    groupBox_4->setTitle(QString());
    for (QLabel *label : {showLogo, imgZhiwen, lbSelReaderImg})
        label->clear();
    textEditStatus->clear();
    lbZhiwenTab->setText(QStringLiteral("登录"));
    lbdatype->setText(QStringLiteral("Tavirel_借还客户端"));
    for (QLabel *label : {tbReaderYouxiao, lbSelItemNum, lbNumJilu})
        label->setText(QStringLiteral("0"));
    tbReaderKejie->setText(QStringLiteral("查询读者"));
    tbReaderKejie->setStyleSheet(QStringLiteral("color: red; "));
    for (QLabel *label : {lbWebState, tbDlState}) {
        label->setText(QStringLiteral("未初始化"));
        label->setStyleSheet(QStringLiteral("color: red; "));
    }
    for (QTableView *grid : {dataGridReader, dataGridSelItem_2, dataGridSelItemgh, dataGridJilu})
        desk::clearGrid(grid);
    Readermodel = nullptr;
    for (QLabel *label : {lbdanwName,      lbZhiwenState,   lbZhiwenState5,     lbZhiwenState6, lbZhiwenState7,
                          tbReaderId,      tbReaderUser,    tbReaderSex,        tbReaderLeibie, tbReaderDepart,
                          tbReaderWHShu,   tbReaderXJShu,   tbReaderKJShu,      tbReaderTShu,   tbReaderCode,
                          tbReaderName,    lbITEMBIAOSHI_3, lbITEMBIAOSHI_3val, tbUserSCZDval,  tbItemSCZDgh,
                          lbITEMBIAOSHIgh, lbItemNumgh,     tbJiluId,           lbguihuanTishi, tbUserSCZDgh})
        label->clear();
    for (QLineEdit *field :
         {txtReaderCode, txtSelItem, txtItemSCZDgh, txtITEMBIAOSHIgh, txtUserSCZDgh, txtUserNamegh, txtJhStartValue,
          txtJhEndValue, txtRSCJl, txtRNameJl, txtISCJl, txtIBiaoshiJl, txtIZhaiyaoJl})
        field->clear();
    txtJiechuJilu->clear();
    overduePage->clear();

    selXinxi();
}

void MainWindow::tabs_tab_changed(int index) {
    struct TabEntry {
        const char *caption;
        QLineEdit *field;
    };
    TabEntry entry{"", nullptr};
    switch (index) {
    case 0:
        entry = {"登录", tbCUsername};
        break;
    case 5:
        entry = {"项目借出", txtReaderCode};
        break;
    case 6:
        entry = {"归还项目", txtItemSCZDgh};
        break;
    case 7:
        entry = {"借还记录", txtRSCJl};
        break;
    default:
        break;
    }
    lbZhiwenTab->setText(QString::fromUtf8(entry.caption));
    lbZhiwenState->clear();
    if (entry.field)
        handFocus(entry.field);
}

void MainWindow::placeAboveTabs(QWidget *banner) {
    // The tabs sit in a row of the central area's grid beside the fingerprint panel: that row
    // becomes a column with the banner on top, so the banner spans the whole central area.
    auto *grid = qobject_cast<QGridLayout *>(centralWidget()->layout());
    const std::function<bool(QLayout *)> holdsTabs = [&](QLayout *layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (item->widget() == tabs || (item->layout() && holdsTabs(item->layout())))
                return true;
        }
        return false;
    };
    for (int i = 0; grid && i < grid->count(); ++i) {
        QLayoutItem *item = grid->itemAt(i);
        if (item->widget() != tabs && !(item->layout() && holdsTabs(item->layout())))
            continue;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        grid->takeAt(i);
        auto *stack = new QVBoxLayout;
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(grid->verticalSpacing());
        stack->addWidget(banner);
        if (QLayout *layout = item->layout())
            stack->addLayout(layout);
        else {
            stack->addWidget(item->widget());
            delete item;
        }
        grid->addLayout(stack, row, column, rows, columns);
        return;
    }
    // A form without that grid: the banner goes above the whole central area.
    auto *wrapper = new QWidget(this);
    auto *stack = new QVBoxLayout(wrapper);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(banner);
    stack->addWidget(takeCentralWidget());
    setCentralWidget(wrapper);
}

void MainWindow::handFocus(QLineEdit *field) {
    field->clearFocus();
    field->clear();
    field->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showEvent(QShowEvent *event) {
    if (!startSizeFitted) {
        startSizeFitted = true;
        fitStartSize();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::fitStartSize() {
    // Styles and style sheets are in place by the first show, so the pages' needs are measured then.
    desk::fitStartSize(this, tabs);
}

void MainWindow::changeEvent(QEvent *event) {
    // A window manager frames the window after it was shown; the frame must fit the screen too.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !frameFitted)
        frameFitted = desk::keepFrameOnScreen(this);
    QMainWindow::changeEvent(event);
}

void MainWindow::resetDeskTabs() {
    // A reader kept open for several items belongs to the operator and server that judged them.
    cbLianxuJiechu->setChecked(false);
    resetReaderPanel();
    clearReaderGrid();
    txtReaderCode->clear();
    txtSelItem->clear();
    lbITEMBIAOSHI_3val->clear();
    lbSelItemNum->setText(QStringLiteral("0"));
    desk::clearGrid(dataGridSelItem_2);
    lstSelJCItem.clear();

    for (QLineEdit *field : {txtItemSCZDgh, txtITEMBIAOSHIgh, txtUserSCZDgh, txtUserNamegh})
        field->clear();
    lbItemNumgh->clear();
    desk::clearGrid(dataGridSelItemgh);
    lstGuihuanId.clear();
    clearPendingReturn();
}

void MainWindow::showJournalNotice() {
    // Every change of the journal, by this desk or another process on the store, moves its stamp.
    std::optional<qint64> stamp;
    try {
        stamp = store.journalStamp();
    } catch (const std::exception &) {
        // Read the entries below, which tells what failed.
    }
    if (stamp && stamp == journalNoticeStamp)
        return;
    journalNoticeStamp.reset();
    std::vector<desk::JournalEntry> open;
    try {
        open = store.journalOpen();
        journalNoticeStamp = stamp;
    } catch (const std::exception &error) {
        std::cerr << "write journal: " << error.what() << std::endl;
    }
    if (open.empty()) {
        journalNotice->clear();
        statusBar()->hide();
        return;
    }
    const desk::JournalEntry &first = open.front();
    const QString kind = first.kind == QStringLiteral("lend") ? QStringLiteral("借出") : QStringLiteral("归还");
    const QString when = QDateTime::fromMSecsSinceEpoch(first.createdMs).toString(QStringLiteral("MM-dd HH:mm:ss"));
    QString text = QStringLiteral("⏳ 待服务器确认的%1：[%2]%3，读者 %4，操作员 %5，%6，服务器 %7")
                       .arg(kind, when, first.item, first.reader, first.operatorName, first.address, first.server);
    if (open.size() > 1)
        text += QStringLiteral("（另有%1笔）").arg(open.size() - 1);
    text += QStringLiteral("。确认前不向该服务器写入新记录。");
    journalNotice->setText(text);
    statusBar()->show();
}

namespace {

// Eats the input that reaches the application while it is installed.
class InputDrop : public QObject {
public:
    int dropped = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            ++dropped;
            return true;
        default:
            return false;
        }
    }
};

} // namespace

void MainWindow::dropTypedAhead() {
    if (droppingInput)
        return;
    // Everything typed or clicked while the step ran is waiting in the queue now; it is delivered
    // here, with no timer run meanwhile, and dropped, so no scan of it is lent to this reader.
    droppingInput = true;
    InputDrop drop;
    qApp->installEventFilter(&drop);
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    qApp->removeEventFilter(&drop);
    droppingInput = false;
    droppedInput += drop.dropped;
    if (drop.dropped > 0)
        lbJiechuTishi->setText(lbJiechuTishi->text() + QStringLiteral("借出未写入，其间的扫描未采用，请重新扫描。"));
}

void MainWindow::loginLost(QLabel *prompt) {
    const QString text = QStringLiteral("服务器已不认此次登录，未写入。请重新登录。");
    userexit();
    prompt->setText(text);
    seams.dialogs->critical(this, QStringLiteral("错误"), text);
}

MainWindow::SettleReport MainWindow::settleWrites(QLabel *prompt, const QStringList *lend, const QString &returnItem) {
    SettleReport report;
    if (serverKey.isEmpty()) {
        report.clear = false;
        prompt->setText(QStringLiteral("请先进行连接初始化。"));
        return report;
    }
    // Open entries are settled first: an offline scan cut off mid-upload may turn pending again,
    // and then it goes before this write.
    const desk::WriteJournal::Settling settling = journal.settle(*sessn, ipport, serverKey);
    std::optional<desk::JournalEntry> stillWaiting = settling.waiting;
    QStringList told;
    if (!uploading && !settling.waiting) {
        // Offline scans go first, in capture order: nothing new is written before them (the
        // journal refuses a write while one waits).
        auto waitingScans = [this] { return store.journalWaitingScans(serverKey); };
        if (const int waiting = waitingScans(); waiting > 0) {
            if (seams.dialogs->question(this, QStringLiteral("上传离线记录"),
                                        QStringLiteral("尚有%1笔离线借还记录未上传，上传前不写入新记录。现在上传吗？")
                                            .arg(waiting)))
                told << uploadOffline().told;
            if (waitingScans() > 0) {
                report.clear = false;
                prompt->setText(told.join(QString()) + QStringLiteral("尚有离线借还记录未上传，未写入。"));
                showJournalNotice();
                return report;
            }
            // The upload may have left its last scan waiting for the server's word.
            if (const std::vector<desk::JournalEntry> open = journal.open(serverKey); !open.empty())
                stillWaiting = open.front();
        }
    }
    // Whatever any path settled and nobody has reported yet (this settling, an upload's).
    for (const desk::WriteJournal::Settled &settled : journal.takeSettled()) {
        const desk::JournalEntry &entry = settled.entry;
        const bool isLend = entry.kind == QStringLiteral("lend");
        std::cerr << "write journal: entry " << entry.id << " settled as "
                  << (settled.written ? "written" : "not written") << std::endl;
        if (!settled.written) {
            told << QStringLiteral("此前待确认的%1[%2]（读者 %3）未写入。")
                        .arg(isLend ? QStringLiteral("借出") : QStringLiteral("归还"), entry.item, entry.reader);
            continue;
        }
        if (isLend) {
            const QStringList record = desk::WriteJournal::lendRecord(entry);
            if (lend && !report.sameWrite && desk::sameLend(record, *lend)) {
                report.sameWrite = entry;
                continue;
            }
            report.otherLendWritten = true;
            desk::append_scroll(txtJiechuJilu, desk::lendLogLine(record));
        } else {
            report.returnWritten = true;
            if (!returnItem.isEmpty() && entry.item == returnItem)
                report.sameItemReturned = true;
            desk::append_scroll(txtGuihuanJilu, desk::returnLogLine(desk::WriteJournal::returnLogData(entry)));
        }
        QString who = entry.operatorName == lbDenglu->text() ? QString() : QStringLiteral("，操作员 %1").arg(entry.operatorName);
        told << QStringLiteral("此前待确认的%1[%2]（读者 %3%4）已写入。")
                    .arg(isLend ? QStringLiteral("借出") : QStringLiteral("归还"), entry.item, entry.reader, who);
    }
    if (stillWaiting) {
        const desk::JournalEntry &waiting = *stillWaiting;
        report.clear = false;
        told << QStringLiteral("有一笔%1[%2]（读者 %3）待服务器确认，确认前不写入新记录，请稍后再试。")
                    .arg(waiting.kind == QStringLiteral("lend") ? QStringLiteral("借出") : QStringLiteral("归还"),
                         waiting.item, waiting.reader);
    }
    if (!told.isEmpty())
        prompt->setText(told.join(QString()));
    showJournalNotice();
    return report;
}

void MainWindow::selectKeptCode() {
    QWidget *focused = focusWidget();
    for (QLineEdit *field : {txtReaderCode, txtSelItem, txtItemSCZDgh, txtITEMBIAOSHIgh, txtIZhaiyaogh, txtUserSCZDgh,
                             txtUserNamegh, txtRSCJl, txtRNameJl, txtISCJl, txtIBiaoshiJl, txtIZhaiyaoJl})
        if (field == focused && !field->text().isEmpty())
            field->selectAll();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    int waiting = 0;
    try {
        for (const desk::JournalEntry &entry : store.journalOffline())
            if (entry.state == desk::JournalPending || entry.state == desk::JournalConflict)
                ++waiting;
    } catch (const std::exception &error) {
        std::cerr << "write journal: " << error.what() << std::endl;
    }
    const QString text = waiting == 0 ? QStringLiteral("确定要关闭程序吗？")
                                      : QStringLiteral("尚有%1笔离线借还记录未上传到服务器（已保存在本机，联机后再上传）。"
                                                       "确定要关闭程序吗？")
                                            .arg(waiting);
    if (seams.dialogs->question(this, QStringLiteral("确认退出程序"), text))
        event->accept();
    else
        event->ignore();
}

QDateTime MainWindow::now() const {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(seams.clock().time_since_epoch()).count());
}

void MainWindow::playmp3(const QString &path) {
    paintBeforeSound();
    seams.audio->playmp3(path);
}

void MainWindow::paintBeforeSound() {
    // A cue or a spoken name blocks the GUI thread for a second or two: what the step has shown so
    // far (the verdict, the reader, the lend's message) is put on the screen first. Only layout and
    // painting run here, never input, timers or queued scans, so nothing can enter the step.
    if (!isVisible())
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The window's pending update, which paints just the parts the step changed (a whole repaint
    // cost some 5 ms per cue).
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void MainWindow::speak(const QString &text) {
    paintBeforeSound();
    try {
        // A fresh engine at every utterance, so one that failed at start is tried again.
        engine = seams.speech->init();
        engine->say(text);
        engine->runAndWait();
    } catch (const std::exception &error) {
        seams.dialogs->critical(this, QStringLiteral("错误"),
                                QStringLiteral("初始化语音引擎失败:") + QString::fromUtf8(error.what()));
    }
}
