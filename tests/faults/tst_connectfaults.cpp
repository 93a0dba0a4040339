// Connecting and logging in against a server that fails one request at a time.
#include "faults/FaultDesk.h"

using namespace desk::test;

namespace {

// Each value travels as an int through the table's "expected" column. The connect test uses the
// first two and the login test the other three.
enum Outcome {
    ConnectFails, // the connect's failure path: its box, the red state, the address field enabled again
    Connected,    // the wrong shape reads as an empty list: connected
    LoginSilent,  // logged out, no box (the request failed)
    LoginRefused, // logged out with the "用户不存在" box (the reply read as no user)
    LoginNoTabs,  // the operator is shown, no tab opens (a permission that is no number)
};

const QString ConnectFailed = QStringLiteral("请检查网址是否正确，或服务是否开启？");

// The permission is spliced in as raw JSON, so the caller chooses its type as well as its value:
// R"("2")" puts a quoted text into the last cell, while a bare 2 would put a number there. Header
// and row both have twelve cells, so the permission's type is the only thing wrong with the reply.
QByteArray loginReply(const char *permission) {
    return QByteArray(
               R"([["id","姓名","编号","部门","用户名","性别","类别","查阅次数","有效","图片","序号","权限"],)") +
           R"(["1","陈静","T9001","信息中心","admin","女","教师","0","1","","1",)" + permission + "]]";
}

// isVisibleTo asks whether a box would show if its panel did, so the count doesn't depend on which
// tab is in front.
int summaryBoxes(MainWindow *w) {
    int count = 0;
    for (const QCheckBox *box : w->PnlCBZhaiyao->findChildren<QCheckBox *>(QString(), Qt::FindDirectChildrenOnly))
        count += box->isVisibleTo(w->PnlCBZhaiyao);
    return count;
}

void checkConnected(FaultDesk &d) {
    QCOMPARE(d->lbWebState->text(), QStringLiteral("初始化成功"));
    QVERIFY(!d->txtIpPort->isEnabled());
    // The expected count comes from the server's own table, so a change of the seed data needs no
    // change here.
    QCOMPARE(d->cmbSelItem->count(),
             std::stoi(d.f.server.queryText("select count(*) from itemlbs where Web检索='检索'")));
    QCOMPARE(summaryBoxes(d.f.window()), 3);
    QCOMPARE(d->lbITEMBIAOSHI_3->text(), QStringLiteral("资产编号"));
    QCOMPARE(d->限借次数, 3);
}

} // namespace

class ConnectFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void a_connect_fault_takes_the_failure_path_and_the_next_connect_works_data() {
        faultColumns();
        // With no afterWriting argument, transportRows adds five rows that share one outcome:
        // these requests only read, so a reply cut off midway counts like any other failure.
        transportRows("configuration", "/xinxi", "", ConnectFails);
        // Three of the connect's requests share the path /select2, so a piece of the body picks
        // the one that is to fail.
        transportRows("search fields", "/select2", "Web检索", ConnectFails);
        transportRows("departments", "/select2", "distinct 部门", ConnectFails);
        transportRows("summary fields", "/select2", "是否记录", ConnectFails);
        transportRows("identifier", "/selecttop2", "", ConnectFails);
        shapeRow("configuration: an array", "/xinxi", "", R"(["datype","danwei"])", ConnectFails);
        // The member left out is tianshu; the next row has it and is wrong only in the type of
        // datype.
        shapeRow("configuration: a missing member", "/xinxi", "",
                 R"({"datype":"x","danwei":"y","blob":"","userSCZD":"编号","itemSCZD":"条码","cishu":3})",
                 ConnectFails);
        shapeRow("configuration: a number where a text belongs", "/xinxi", "",
                 R"({"datype":5,"danwei":"y","blob":"","userSCZD":"编号","itemSCZD":"条码","cishu":3,"tianshu":7})",
                 ConnectFails);
        shapeRow("search fields: row shorter than header", "/select2", "Web检索", R"([["字段名"],[]])", ConnectFails);
        shapeRow("search fields: table as object", "/select2", "Web检索", R"({"字段名":"名称"})", Connected);
        shapeRow("identifier: no member s", "/selecttop2", "", R"({"t":"资产编号"})", ConnectFails);
        // Stopped at the desk's reply cap and failed as an unreadable reply, at the production cap.
        otherRow("configuration: a reply that never ends", "/xinxi", "", Fault::Flood, ConnectFails);
        otherRow("search fields: a reply that never ends", "/select2", "Web检索", Fault::Flood, ConnectFails);
    }
    // Runs one faulty connect, checks the state it leaves, then connects and logs in on the same
    // window, so anything left over from the failure would show.
    void a_connect_fault_takes_the_failure_path_and_the_next_connect_works() {
        QFETCH(int, expected);
        FaultDesk d;
        // Taken before the first request and compared at the end: neither the failed connect nor
        // the good one, nor the login, may change the database.
        const QByteArray digest = d.f.server.databaseDigest();
        armRow(d.proxy);
        d->btoutwebip->click();
        // Carries out pending deleteLater calls now, as no event loop has run since the click to
        // do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Without this a row whose path or body piece matched no request would test nothing.
        QCOMPARE(d.proxy.fired(), 1);
        if (expected == ConnectFails) {
            QCOMPARE(int(d.f.fakes.dialogs->shown.size()), 1);
            QCOMPARE(d.f.fakes.dialogs->shown[0].title, ConnectFailed);
            QVERIFY(d.f.fakes.dialogs->shown[0].text.startsWith(QStringLiteral("网址连接失败:")));
            QCOMPARE(d->lbWebState->text(), QStringLiteral("请检查网址或服务"));
            QCOMPARE(d->tbDlState->text(), QStringLiteral("请检查网址或服务"));
            QVERIFY(d->txtIpPort->isEnabled());
            QCOMPARE(d->lbdatype->text(), QStringLiteral("Tavirel_借还客户端"));
        } else {
            QVERIFY(d.f.fakes.dialogs->shown.empty());
            QCOMPARE(d->lbWebState->text(), QStringLiteral("初始化成功"));
            QCOMPARE(d->cmbSelItem->count(), 0);
        }

        // The server is well again: the next connect fills everything anew, and a login follows.
        d.proxy.lift();
        QVERIFY(d.f.connect());
        // The exact counts also catch doubling: entries kept from the broken connect would push
        // the summary boxes above 3.
        checkConnected(d);
        QVERIFY(d.f.login(QStringLiteral("desk")));
        QVERIFY(d->tabs->isTabEnabled(5));
        QCOMPARE(d.f.server.databaseDigest(), digest);
    }

    void a_login_fault_leaves_the_desk_logged_out_and_the_next_login_works_data() {
        faultColumns();
        transportRows("login", "/selectusers", "", LoginSilent);
        // An object in place of the table reads as no user and brings the box, while the malformed
        // rows below make the request itself fail, without a box.
        shapeRow("login: table as object", "/selectusers", "", R"({"用户名":"admin"})", LoginRefused);
        shapeRow("login: row shorter than header", "/selectusers", "", R"([["id","用户名"],["1"]])", LoginSilent);
        shapeRow("login: row not an array", "/selectusers", "", R"([["id"],"admin"])", LoginSilent);
        shapeRow("login: permission as text", "/selectusers", "", loginReply(R"("2")"), LoginNoTabs);
    }
    void a_login_fault_leaves_the_desk_logged_out_and_the_next_login_works() {
        QFETCH(int, expected);
        FaultDesk d;
        // The fault is armed only after this connect, so it can hit nothing but the login.
        QVERIFY(d.f.connect());
        const QByteArray digest = d.f.server.databaseDigest();
        armRow(d.proxy);
        // A permission sent as text still counts as a login; every other row must be turned away.
        QVERIFY(expected == LoginNoTabs ? d.f.login() : !d.f.login());
        QCOMPARE(d.proxy.fired(), 1);
        for (int i = 1; i <= 8; ++i)
            QVERIFY(!d->tabs->isTabEnabled(i));
        QCOMPARE(d->tabs->currentIndex(), 0);
        QVERIFY(d->tbCPassword->text().isEmpty());
        if (expected == LoginRefused) {
            QCOMPARE(int(d.f.fakes.dialogs->shown.size()), 1);
            QCOMPARE(d.f.fakes.dialogs->shown[0].title, QStringLiteral("用户不存在"));
        } else {
            QVERIFY(d.f.fakes.dialogs->shown.empty());
        }
        if (expected != LoginNoTabs) {
            QVERIFY(d->lbDenglu->text().isEmpty());
            QCOMPARE(d->tbDlState2->text(), QStringLiteral("未登录。"));
        }

        d.proxy.lift();
        QVERIFY(d.f.login(QStringLiteral("admin")));
        QCOMPARE(d->lbDenglu->text(), QStringLiteral("admin"));
        // Tabs 1 and 8 are the two ends of the range that had to stay closed after the fault.
        QVERIFY(d->tabs->isTabEnabled(1) && d->tabs->isTabEnabled(8));
        QCOMPARE(d.f.server.databaseDigest(), digest);
    }
};

QTEST_MAIN(ConnectFaultsTest)
#include "tst_connectfaults.moc"
