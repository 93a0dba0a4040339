/*
 * Sets up a run folder, reference server, simulated reader and USB set-up for a main window, then
 * drives that window through its own buttons, labels and poll timer. The constructor writes the
 * store, links the library and prepares the rules path before it makes the window, because the
 * window's start-up reads them. The store helpers use their own short-lived SQLite connections, so
 * a test compares the desk's results with what is really in the file.
 */
#include "FingerDesk.h"

#include "FingerModel.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <stdexcept>

namespace desk::test {

namespace {

// Opened without the create flag, so a missing store file is an error and not a new empty
// database.
class Store {
public:
    explicit Store(const QString &path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the local store");
    }
    ~Store() { sqlite3_close(db_); }
    sqlite3 *get() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

} // namespace

QByteArray referenceOf(const char *finger) {
    const auto bytes = fingermodel::referenceTemplate(finger);
    // The array copies the bytes, which matters because the local container ends here.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

TemplateRows demoTemplates(const ServerFixture &server) {
    // The rows come back as one text value, so user 5 with code 12 arrives as "5:12". This relies
    // on ids and codes without commas or colons, and on at least one fingerprint, since splitting
    // an empty text still gives one part.
    const QString pairs = QString::fromStdString(server.queryText(
        "select group_concat(entry, ',') from (select f.user_id || ':' || u.编号 as entry from fingerprints f "
        "join users u on u.id = f.user_id order by f.rowid)"));
    TemplateRows rows;
    for (const QString &pair : pairs.split(QLatin1Char(','))) {
        const QStringList parts = pair.split(QLatin1Char(':'));
        rows.emplace_back(parts[0], referenceOf(parts[1].toUtf8().constData()));
    }
    return rows;
}

FingerDesk::FingerDesk(FingerDeskOptions options) {
    // The server is a member and already runs at this point, so its port is known.
    writeStore(run.storePath(), {address(), "", "1", "1", "1", "0", "非库摘要"});
    // A finger left by someone trying the demo on this machine must not reach the tests.
    qputenv("FPSIM_INBOX", (system.path() + QStringLiteral("/finger")).toUtf8());

    const QString library = run.path() + QStringLiteral("/lib/arm_64/libfpengine.so");
    // Without the library no reader is made, so reader() and identify() must not be used on such a
    // desk.
    if (options.library) {
        QDir(run.path()).mkpath(QStringLiteral("lib/arm_64"));
        if (!QFile::link(builtEngineLibrary(), library))
            throw std::runtime_error("cannot place the engine library");
        // The link shares the built file, so the process holds one simulated reader: reset it.
        reader_ = std::make_unique<SimulatedReader>(library);
        reader_->reset();
        reader_->setOpenResult(options.openResult);
        reader_->setLinkResult(options.linkResult);
    }
    // An empty list given on purpose writes no rows; only an unset option brings in the demo's
    // templates.
    writeTemplates(options.templates ? *options.templates : demoTemplates(server));

    QDir(system.path()).mkdir(QStringLiteral("rules.d"));
    if (options.rulesConfigured) {
        QFile rules(rulesPath());
        // Opening for writing creates an empty file, and its existence alone counts as configured.
        rules.open(QIODevice::WriteOnly);
    }
    runner->answer = options.answer;

    DeskSeams seams = fakes.seams();
    USBPermissionManager::System usb;
    usb.rulesPath = rulesPath();
    usb.runner = runner;
    usb.effectiveUserIsRoot = [root = options.root] { return root; };
    usb.loginName = [] { return std::optional<QString>(QStringLiteral("deskuser")); };
    usb.scriptFolder = system.path();
    // Copied out because the factory outlives the constructor's parameter.
    const bool setupThrows = options.setupThrows;
    seams.usbPermissions = [usb, setupThrows]() -> std::unique_ptr<USBPermissionManager> {
        if (setupThrows)
            throw std::runtime_error("udev is not available");
        return std::make_unique<USBPermissionManager>(usb);
    };
    window_ = std::make_unique<MainWindow>(nullptr, seams);
}

FingerDesk::~FingerDesk() {
    // The window goes first, while the server, seams and reader it uses still exist.
    window_.reset();
}

QString FingerDesk::address() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server.port());
}

QString FingerDesk::rulesPath() const {
    return system.path() + QStringLiteral("/rules.d/90-myusb.rules");
}

void FingerDesk::show() {
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get()))
        qWarning("the window did not become active");
}

bool FingerDesk::connect() {
    window_->btoutwebip->click();
    // No event loop runs between test steps, so objects given to deleteLater would otherwise
    // linger.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window_->lbWebState->text() == QStringLiteral("初始化成功");
}

bool FingerDesk::login(const QString &name) {
    window_->tbCUsername->setText(name);
    window_->tbCPassword->setText(QStringLiteral("demo"));
    window_->btCDenglu->click();
    return window_->lbDenglu->text() == name;
}

int FingerDesk::poll(int times) {
    int fired = 0;
    for (; fired < times; ++fired) {
        // Looked up afresh each round, because a timeout may stop or replace the timer. If the
        // second timeout stops it, poll(5) returns 2.
        QTimer *timer = window_->timer;
        if (!timer || !timer->isActive())
            break;
        // The signal is private to QTimer, so it is invoked by name; the direct connection runs it
        // before the call returns.
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    }
    return fired;
}

void FingerDesk::identify(const QString &finger) {
    reader_->place(finger);
    // A rise in this count marks the capture as handled. The loop gives up after ten polls or once
    // the timer no longer runs, and then only warns.
    const int handled = reader_->calls("GetRetMsg");
    for (int i = 0; i < 10 && reader_->calls("GetRetMsg") == handled; ++i)
        if (poll() == 0)
            break;
    if (reader_->calls("GetRetMsg") == handled)
        qWarning("the capture of %s was not handled", qPrintable(finger));
}

QString FingerDesk::statusText() const {
    return window_->textEditStatus->toPlainText();
}

QString FingerDesk::uidOf(const QString &code) const {
    return QString::fromStdString(server.queryText("select id from users where 编号=?", {code.toStdString()}));
}

TemplateRows FingerDesk::storedTemplates() const {
    Store store(run.storePath());
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(store.get(), "select uid, fingerprint_template from zhiwens order by rowid", -1, &select,
                       nullptr);
    TemplateRows rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
        const auto *uid = reinterpret_cast<const char *>(sqlite3_column_text(select, 0));
        // SQLite returns a null pointer for both NULL and a zero-length blob, so the two read back
        // alike.
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(select, 1));
        rows.emplace_back(QString::fromUtf8(uid), QByteArray(bytes, sqlite3_column_bytes(select, 1)));
    }
    // Finalized while the connection is open, since sqlite3_close refuses one with live
    // statements.
    sqlite3_finalize(select);
    return rows;
}

void FingerDesk::writeTemplates(const TemplateRows &rows) const {
    Store store(run.storePath());
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(store.get(), "insert into zhiwens (uid, fingerprint_template) values (?, ?)", -1, &insert,
                       nullptr);
    for (const auto &[uid, bytes] : rows) {
        const QByteArray id = uid.toUtf8();
        sqlite3_bind_text(insert, 1, id.constData(), id.size(), SQLITE_TRANSIENT);
        // A null array becomes SQL NULL, while an empty but non-null one becomes a zero-length
        // blob.
        if (bytes.isNull())
            sqlite3_bind_null(insert, 2);
        else
            sqlite3_bind_blob(insert, 2, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            throw std::runtime_error("cannot write a template");
        // A stepped statement must be reset before it takes the next row's values.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

void FingerDesk::executeOnStore(const char *sql) const {
    Store store(run.storePath());
    // The exception copies the message before the connection closes.
    if (sqlite3_exec(store.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(store.get()));
}

} // namespace desk::test
