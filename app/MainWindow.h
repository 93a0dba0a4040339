#pragma once

#include "app/DeskSeams.h"
#include "desk/ConflictList.h"
#include "desk/Offline.h"
#include "desk/OfflineDesk.h"
#include "desk/ReconciledWrite.h"
#include "desk/WriteJournal.h"
#include "desk/WriteQueue.h"
#include "desk/WriteVocabulary.h"
#include "fingerprint/LRUFinger.h"
#include "fingerprint/TemplateLibrary.h"
#include "server/ErrorReason.h"
#include "server/ServerConnection.h"
#include "store/LocalStore.h"

#include "ui_MainWin.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QVariantList>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QCloseEvent;
namespace desk {
class OverduePage;
} // namespace desk
class QShowEvent;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTimer;

// The one controller of the desk: the shown window and its form at once, so every widget is a
// member under its object name. Its operations are spread over the folders by subject
// (store/, server/, desk/, records/, fingerprint/); they all run on the GUI thread.
class MainWindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr, desk::DeskSeams seams = desk::DeskSeams::production());
    ~MainWindow() override;

    // One login attempt: by name and password, or (zw) by the user id a fingerprint matched.
    void CDenglu(bool zw = false, const QString &uid = QString());
    // Logged-out state: no operator, tab 0 current, tabs 1 to 8 disabled, the name field focused.
    void userexit();

    // Sound cue and speech; both block until they have ended, and both paint the window first.
    void playmp3(const QString &path);
    void speak(const QString &text);

    // Members that later steps read back.
    bool initializing = false;
    int 限借次数 = 1;
    int 限借天数 = 7;
    QString ipport;
    std::unique_ptr<desk::ServerConnection> sessn;
    std::unique_ptr<desk::SpeechEngine> engine;
    QGridLayout *lyCBZhaiyao = nullptr;
    QVariantList lstSelJCItem;
    QAbstractItemModel *Readermodel = nullptr;
    QVariantList lstGuihuanId;
    QString GHselStr;
    desk::Json GHselParams = desk::Json::array();
    // The server the desk is connected to, as the connection learned it (ServerConnection::peer):
    // the key of its writes in the journal. Empty while not connected.
    QString serverKey;
    // That server's own words (title, field names, record summaries), as the connection read them:
    // kept with the snapshot, so that a desk resumed offline after a restart shows them.
    desk::ServerVocabulary vocabulary;

    // Working offline: the operator logged in keeps lending and taking back from the snapshot, and
    // every scan waits in the journal for the upload.
    bool offline = false;
    qint64 offlineSinceMs = 0;
    QLabel *offlineBanner = nullptr;  // above the tabs, shown while offline
    QPushButton *btOffline = nullptr; // the tab bar's corner: "离线工作" (checkable)
    // Takes the snapshot now (at login, and when idle); false when the server could not give it.
    bool refreshSnapshot();
    // Switches to offline work (true when it did) and back online (uploading what waits, if the
    // operator agrees).
    bool goOffline();
    // confirmed: the operator already agreed to the upload (the server-back box), so it is not asked again.
    void goOnline(bool confirmed = false);
    // Uploads the waiting offline scans in capture order; the counts of what became of them.
    struct UploadSummary {
        int written = 0, conflicts = 0, waiting = 0;
        QStringList told; // earlier writes the upload settled
    };
    UploadSummary uploadOffline();
    // Asks whether to upload the waiting offline scans now, and does.
    void offerUpload(bool confirmed = false);
    // A line per server address other than the connected one that offline scans still wait for.
    QString elsewhereNote() const;
    // After a restart with the server away: the operator whose password matches the hash kept from
    // their last online login works offline. False when this desk keeps nothing for that name.
    bool resumeOffline(const QString &name, const QString &password);

    // Offline scans the server's data no longer allowed (the list is conflictList). Each action is
    // confirmed, journaled and done once: a second press on a settled entry changes nothing (false).
    using ConflictAction = desk::ConflictList::Action;
    bool resolveConflict(qint64 entryId, ConflictAction action);
    // The list: journal id and the row's texts under conflictHeader().
    std::vector<std::pair<qint64, QStringList>> conflictRows() const;
    static const QStringList &conflictHeader();
    bool exportConflicts();
    void showConflicts();
    QPushButton *btConflicts = nullptr; // beside the offline switch while conflicts wait

    // Fingerprint desk state.
    std::unique_ptr<desk::LRUFinger> finger; // the reader connection; absent while disconnected
    bool isOpenZWY = false;
    desk::TemplateLibrary zhiwens;
    QTimer *timer = nullptr; // the poll timer, a child of the window; at most one exists
    QByteArray raw_data = QByteArray(desk::fpengine::IMGSIZE, '\0');
    int raw_size = 1;

protected:
    void closeEvent(QCloseEvent *event) override;
    // The first show fits the start size to the fonts (see fitStartSize).
    void showEvent(QShowEvent *event) override;
    // The first activation keeps the window manager's frame on the screen (see desk::keepFrameOnScreen).
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connect_loaded();
    void ui_loaded();
    void selXinxi();
    void tabs_tab_changed(int index);
    // The start size: the form's, widened to what the pages need with the fonts in use, within the screen.
    void fitStartSize();
    bool startSizeFitted = false;
    bool frameFitted = false;
    // Puts the widget in the central area above the row of the tabs, as wide as that area.
    void placeAboveTabs(QWidget *banner);
    // Takes the focus away, empties the field and gives the focus back, so a focus-in event fires.
    static void handFocus(QLineEdit *field);
    // The lending tab and the returns tab as a successful lend and return leave them: no judged
    // reader, no item, no pending return query, empty grids. Logout and connecting start with it.
    void resetDeskTabs();
    // A scan field of tabs 5 to 7 that keeps a code with the focus after a step has it selected,
    // so the next scan replaces the code while Enter tries it again.
    void selectKeptCode();
    struct KeptCodeSelection {
        MainWindow *window;
        ~KeptCodeSelection() { window->selectKeptCode(); }
    };
    QDateTime now() const;
    void paintBeforeSound();

    // Local store
    void btAddZhancun_Click();
    void cbShoutiaoJiechu_stateChanged(int state);
    void cbItem9str_stateChanged(int state);
    void cbSoundR_stateChanged(int state);
    void cbNoDbJiechu_stateChanged(int state);

    // Connecting
    void btoutwebip_Click();

    // Login
    void tbCUsername_return_pressed();
    void tbCPassword_return_pressed();
    void btCDengluClear_Click();
    void btUserExit_Click();
    void btCDenglu_Click();

    // Reader lookup
    void btReaderNameClear_Click();
    void rbAnUserSCZD_Click();
    void rbAnUserName_Click();
    void btReaderCode_Click();
    void txtReaderCode_return_pressed();
    // The lookup; an empty id is a typed lookup, else the reader with that id (grid, fingerprint).
    void anReaderNameSel(const QString &userId);
    // How a lookup confirms its verdict: a lookup announces the reader (name, cue, focus); the
    // re-judgement after a lend in continuous lending keeps the item side, stays quiet on "可借"
    // and hands the item field back for the next item.
    enum class ReaderConfirm { Announce, ContinueLending };
    void lookUpReader(const QString &userId, ReaderConfirm confirm);
    void selDtReaderBt_click(int row);
    void resetReaderPanel();
    void clearReaderGrid();
    void showVerdict(const QString &verdict);

    // Lending
    void btNoDbJiechu_Click();
    void btSelItem_Click();
    void txtSelItem_return_pressed();
    void cbZhaiyao_stateChanged(int state);
    // Esc in the item field hands the reader field back while continuous lending is on.
    void txtSelItem_escape_pressed();
    void SelJCItem();
    void selDtiselBt_click(int row);
    void NoDbJiechu();
    // Writes one lending record (twelve values in jieyue's column order) and resets the desk.
    void JieChu(const QStringList &record, const QString &message);
    // The end of a lend the server holds: cue, message, log line, reset, newest record, focus.
    void lendWritten(const QStringList &record, const QString &message);
    bool readerMayBorrow();
    void lendItemRow(const desk::Json &row, const QString &message);

    // Returns
    void btItemSCZDgh_Click();
    void btITEMBIAOSHIgh_Click();
    void btIZhaiyaogh_Click();
    void btUserSCZDgh_Click();
    void btUserNamegh_Click();
    void txtItemSCZDgh_return_pressed();
    void txtITEMBIAOSHIgh_return_pressed();
    void txtIZhaiyaogh_return_pressed();
    void txtUserSCZDgh_return_pressed();
    void txtUserNamegh_return_pressed();
    // kind: "项目速查字段", "项目标识", "项目摘要" (by item); "用户速查字段", "姓名" (narrowing by reader).
    void SelGuiHuan(const QString &kind);
    void SelGHReader(const QString &kind);
    void selGuihuanBt_click(int row);
    // values: "0", operator, return time, record id; logData: time, 项目速查字段, 项目摘要, 姓名.
    void GuiHuan(const desk::Json &values, const QString &message, const QStringList &logData);
    void closeOpenRecord(const desk::Json &row, const QString &message);
    void showOpenRecords(const desk::Json &table);
    void clearPendingReturn();
    QLineEdit *returnInput(const QString &kind) const;

    // Record query
    void datepickerJlStart_dateChanged(const QDateTime &value);
    void datepickerJlEnd_dateChanged(const QDateTime &value);
    void btJlClearStart_Click();
    void btJlClearEnd_Click();
    void btNoZDSel_Click();
    void btRSCJl_Click();
    void btRDepartJl_Click();
    void btRNameJl_Click();
    void btISCJl_Click();
    void btIBiaoshiJl_Click();
    void btIZhaiyaoJl_Click();
    void btQuxiaoJilu_Click();
    void txtRSCJl_return_pressed();
    void txtRNameJl_return_pressed();
    void txtISCJl_return_pressed();
    void txtIBiaoshiJl_return_pressed();
    void txtIZhaiyaoJl_return_pressed();
    // One record query by selection kind ("用户速查字段", "姓名", ..., "无字段").
    void JiLuSel(const QString &kind);

    // Rankings and export
    void btReduJl_Click();
    void btReduJl_2_Click();
    void btDaochuJl_Click();
    // One ranking from a one-column statement; `all` and `firstN` are the ranking row's own controls.
    void showRanking(const char *statement, const QString &countHeader, const QRadioButton *all,
                     const QSpinBox *firstN);

    // The overdue lists and charts of tab 8 (a page of its own, working the form's widgets there).
    std::unique_ptr<desk::OverduePage> overduePage;

    // Fingerprints
    void LoadZhiwens();
    void btLoadZWYi_Click();
    void btReLoadZWYi_Click();
    void btCloseZWYi_Click();
    void ReLoadZhiwens();
    void emitfingerStr(const QString &text);
    void check_fingerprint_message();
    void handle_gen_char();
    void handle_new_image();
    // Sends an identified user to the operation of the current tab and focused field.
    void routeIdentifiedUser(const QString &uid, const QString &code, const QString &permission);
    // Offline: the matched user as the snapshot knows them, routed as online.
    void routeIdentifiedOffline(const QString &uid);
    // An operation's unexpected failure: to the console, and kept for the status box while the
    // operation was started by a matched finger.
    void reportFailure(const char *operation, const std::exception &error);
    bool fingerOperation = false;
    std::optional<std::string> fingerOperationError;
    // A new capture and the poll timer running again; only while a reader is open and a timer exists.
    void restartCapture();
    void startPollTimer();
    void dropPollTimer();
    void fillTemplatesFromStore();
    void showReaderState(const char *text, const char *style);
    desk::FingerprintEngine &fingerEngine() const;
    static constexpr int FPM_PLACE = desk::fpengine::FPM_PLACE;
    static constexpr int FPM_LIFT = desk::fpengine::FPM_LIFT;
    static constexpr int FPM_GENCHAR = desk::fpengine::FPM_GENCHAR;
    static constexpr int FPM_NEWIMAGE = desk::fpengine::FPM_NEWIMAGE;
    static constexpr int FPM_TIMEOUT = desk::fpengine::FPM_TIMEOUT;
    static constexpr int FPM_IMGVAL = desk::fpengine::FPM_IMGVAL;
    static constexpr int MATTPSIZE = desk::fpengine::MATTPSIZE;
    static constexpr int REFTPSIZE = desk::fpengine::REFTPSIZE;

    // The write journal. Before a write, settleWrites asks the server about this server's open
    // entries and reports what it settles; false while one stays open (nothing new is written then).
    struct SettleReport {
        bool clear = true;
        std::optional<desk::JournalEntry> sameWrite; // an earlier try of this very write, found written
        bool otherLendWritten = false;               // another lend settled as written: judge the reader again
        bool sameItemReturned = false;               // an earlier return of this item settled as written
        bool returnWritten = false;                  // an earlier return (of any item) settled as written
    };
    SettleReport settleWrites(QLabel *prompt, const QStringList *lend, const QString &returnItem);
    // A return step that found no open record: an earlier return waiting for the server's word may
    // be why (it was written, and this scan tried it again). Settles the journal; true when that
    // answered the step (reported, or still waiting), so "not found" is not said.
    bool answeredBySettling();
    void startNextReturn();
    // The status bar line that tells of writes still waiting for the server's word, and for whom.
    void showJournalNotice();
    QLabel *journalNotice = nullptr;
    // The journal's stamp when the notice was last read from it: while it stays, so does the notice.
    std::optional<qint64> journalNoticeStamp;
    // The reader photo shown last, as it came and as it was scaled for the label: a reader scanned
    // again is not decoded again.
    QByteArray photoBytes;
    qreal photoRatio = 0;
    QPixmap photoShown;
    // After a lend that wrote nothing, drops the scans typed while it ran (they were meant for
    // that step's reader or the next one), and says so.
    void dropTypedAhead();
    bool droppingInput = false;
    int droppedInput = 0;
    // Before a lend: an open record of the same item. Returns false when nothing may be written.
    bool itemIsFree(const QStringList &record);
    // Tells the operator that the server no longer knows the login, and logs out.
    void loginLost(QLabel *prompt);

    // One check box per record-summary column, all checked (the last ones removed).
    void showSummaryBoxes(const QStringList &names);

    // Offline work
    void btOffline_toggled(bool on);
    // A desk resumed offline after a restart: the server's words kept with the snapshot in place of
    // the form's placeholders.
    void showServerVocabulary(const desk::Snapshot &snapshot);
    QString offlineNote; // said in the banner after the offline state
    void showOfflineBanner();
    void showConflictNotice();
    // A step that failed because the server cannot be reached offers offline work, once.
    void offerOffline(const std::exception &error);
    bool offlineOffered = false;
    std::optional<desk::Snapshot> offlineData;
    // The ledger the offline steps judge by (kept in memory with the scans, see OfflineBook).
    const desk::OfflineLedger &offlineLedger();
    std::vector<desk::OfflineScan> offlineScans() const;
    void judgeReaderOffline(const QString &userId, ReaderConfirm confirm);
    // Speech, cue and focus after a verdict, as the lookup gives them.
    void confirmVerdict(const QString &verdict, bool continuing);
    void lendOffline(const QString &code);
    void returnOffline(const QString &kind, const QString &value);
    void narrowReturnOffline(const QString &kind, const QString &value);
    // Shows what an offline return step came to (see desk::OfflineDesk::Return).
    void showOfflineReturn(const desk::OfflineDesk::Return &step, const QString &kind);
    desk::OfflineDesk::Clock offlineClock() const;
    // The server's wall time at the last answer and the monotonic time since, for the clock-jump flag.
    void serverAnswered();
    qint64 contactWallMs = 0;
    QElapsedTimer contactElapsed;
    QTimer *snapshotTimer = nullptr;
    bool uploading = false;
    // While offline, a background request asks now and then whether the server answers again; the
    // window never waits for it and only one runs at a time. When it answers, the banner says so
    // (never a box, which a scanner's Enter would answer); the operator goes online with the switch
    // and confirms the upload once.
    QTimer *probeTimer = nullptr;
    std::thread probeThread;
    bool probing = false;
    bool serverBack = false;
    void probeServer();
    void serverProbed(bool answered);
    // The server's vocabulary as the connection gave it, for the queue's upload.
    desk::WriteQueue::Vocabulary uploadVocabulary() const;
    // Entries settled later by any path, not reported yet: one line each, logged and told.
    QStringList takeSettledReports();

    desk::DeskSeams seams;
    desk::LocalStore store{seams.storePath.isEmpty() ? QString::fromLatin1(desk::LocalStore::DefaultPath)
                                                     : seams.storePath};
    // Every write to a server, its order, the offline scans and their upload (see WriteQueue).
    desk::WriteQueue writeQueue{store, [this] { return now().toMSecsSinceEpoch(); }, seams.monotonic};
    desk::WriteJournal &journal = writeQueue.journal();
    desk::OfflineBook &offlineBook = writeQueue.book();
    // The offline steps' own logic and state; the window gathers a scan's values and shows the answer.
    desk::OfflineDesk offlineDesk{offlineBook};
    desk::ConflictList conflictList{writeQueue};
    // The record-summary columns checked on the lending tab, kept as each box toggles.
    desk::SummaryChoice summaryChoice;
};
