#include "support/DeskFixture.h"

#include <httplib.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QtTest>

#include <thread>

using namespace desk::test;
using desk::Json;

namespace {

// A stand-in server whose replies a test chooses, for replies the reference server never gives.
class ScriptedServer {
public:
    ScriptedServer() {
        server_.Get("/xinxi", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(xinxi, "application/json");
        });
        server_.Post("/select2", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(R"([["字段名"]])", "application/json");
        });
        server_.Post("/selecttop2", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("{}", "application/json");
        });
        server_.Post("/selectusers", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(users, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost, and the loop would never end.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedServer() {
        server_.stop();
        thread_.join();
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    std::string xinxi = R"({"datype":"测试系统","danwei":"测试学校","blob":"","userSCZD":"编号","itemSCZD":"条码",)"
                        R"("cishu":3,"tianshu":7})";
    std::string users;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

QStringList comboItems(QComboBox *box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

QStringList summaryBoxes(MainWindow *w) {
    QStringList texts;
    for (int column = 0; column < w->lyCBZhaiyao->columnCount(); ++column)
        if (QLayoutItem *item = w->lyCBZhaiyao->itemAtPosition(0, column))
            texts << QString("%1:%2:%3")
                         .arg(column)
                         .arg(qobject_cast<QCheckBox *>(item->widget())->text())
                         .arg(qobject_cast<QCheckBox *>(item->widget())->isChecked());
    return texts;
}

QStringList serverColumn(const ServerFixture &server, const std::string &sql) {
    // The first column of every row, through group_concat so one text carries the whole list.
    const std::string joined = server.queryText("select group_concat(v, '|') from (" + sql + ")");
    return QString::fromStdString(joined).split('|');
}

} // namespace

class ConnectTest : public QObject {
    Q_OBJECT

private slots:
    void a_connect_loads_the_servers_vocabulary() {
        DeskFixture f;
        f.show();
        f->tbCUsername->setText("left over");
        QVERIFY(f.connect());
        MainWindow *w = f.window();
        QCOMPARE(w->lbWebState->styleSheet(), QString("color: green; "));
        QCOMPARE(w->tbDlState->text(), QString("初始化成功"));
        QVERIFY(!w->groupBox_4->title().isEmpty());
        QCOMPARE(w->lbdatype->text(), w->groupBox_4->title() + "_借还客户端");
        QVERIFY(!w->lbdanwName->text().isEmpty());
        const QPixmap logo = w->showLogo->pixmap(Qt::ReturnByValue);
        QVERIFY(!logo.isNull());
        QVERIFY(logo.width() <= 314 && logo.height() <= 259 && (logo.width() == 314 || logo.height() == 259));
        for (QLabel *label : {w->tbUserSCZD, w->tbUserSCZDgh, w->tbUserSCZDjl})
            QCOMPARE(label->text(), QString("编号"));
        for (QLabel *label : {w->tbItemSCZD, w->tbItemSCZDgh, w->tbItemSCZDjl})
            QCOMPARE(label->text(), QString("条码"));
        QCOMPARE(w->限借次数, 3);
        QCOMPARE(w->限借天数, 7);
        QCOMPARE(comboItems(w->cmbSelItem),
                 serverColumn(f.server, "select 字段名 as v from itemlbs where Web检索='检索' order by 检索顺序"));
        QCOMPARE(comboItems(w->cbRDepartJl),
                 serverColumn(f.server, "select distinct 部门 as v from jieyue order by 部门 desc"));
        QCOMPARE(summaryBoxes(w), QStringList({"1:名称:1", "2:类别:1", "3:型号:1"}));
        QVERIFY(w->cbZhaiyao->isChecked());
        QCOMPARE(w->lbITEMBIAOSHI_3->text(), QString("资产编号"));
        QVERIFY(!w->txtIpPort->isEnabled());
        QCOMPARE(readStoreRow(f.run.storePath()).at(1), f.address());
        QCOMPARE(QApplication::focusWidget(), w->tbCUsername);
        QVERIFY(w->tbCUsername->text().isEmpty());
        QVERIFY(f.fakes.dialogs->shown.empty());

        // A second connect builds the lists and boxes anew instead of adding to them.
        const QStringList departments = comboItems(w->cbRDepartJl);
        QVERIFY(f.connect());
        QCOMPARE(summaryBoxes(w), QStringList({"1:名称:1", "2:类别:1", "3:型号:1"}));
        QCOMPARE(w->PnlCBZhaiyao->findChildren<QCheckBox *>().size(), 3);
        QCOMPARE(comboItems(w->cbRDepartJl), departments);
    }

    void the_address_is_trimmed_before_it_is_checked_and_saved() {
        DeskFixture f;
        f->txtIpPort->setText("  " + f.address() + "/  ");
        QVERIFY(f.connect());
        QCOMPARE(f->ipport, f.address() + "/");
        QCOMPARE(readStoreRow(f.run.storePath()).at(1), f.address() + "/");
    }

    void a_refused_address_changes_no_state() {
        DeskFixture f;
        f->txtIpPort->setText("127.0.0.1:30303");
        QVERIFY(!f.connect());
        QCOMPARE(f.fakes.dialogs->shown.size(), size_t(1));
        QCOMPARE(f.fakes.dialogs->shown[0].title, QString("错误"));
        QCOMPARE(f.fakes.dialogs->shown[0].text, QString("网址格式不正确。"));
        QCOMPARE(f->lbWebState->text(), QString("未初始化"));
        QCOMPARE(f->ipport, QString("127.0.0.1:30303"));
        QVERIFY(f->txtIpPort->isEnabled());
    }

    void a_failed_connect_resets_what_it_must_and_keeps_the_rest_data() {
        QTest::addColumn<QString>("xinxi"); // empty: no server at all
        QTest::addColumn<bool>("fieldNamesSet");
        QTest::newRow("server stopped") << "" << false;
        QTest::newRow("not json") << "<html>busy</html>" << false;
        QTest::newRow("missing member") << R"({"datype":"系统","danwei":"学校","blob":""})" << false;
        QTest::newRow("cishu not a number")
            << R"({"datype":"系统","danwei":"学校","blob":"","userSCZD":"编号","itemSCZD":"条码","cishu":"三","tianshu":7})"
            << true;
        QTest::newRow("item field not a text")
            << R"({"datype":"系统","danwei":"学校","blob":"","userSCZD":"编号","itemSCZD":5,"cishu":3,"tianshu":7})"
            << true;
        QTest::newRow("blob not base64")
            << R"({"datype":"系统","danwei":"学校","blob":"***","userSCZD":"编号","itemSCZD":"条码","cishu":3,"tianshu":7})"
            << false;
    }
    void a_failed_connect_resets_what_it_must_and_keeps_the_rest() {
        QFETCH(QString, xinxi);
        QFETCH(bool, fieldNamesSet);
        DeskFixture f;
        QVERIFY(f.connect()); // a good connect first, so the failure has something to reset
        MainWindow *w = f.window();
        QString address;
        std::unique_ptr<ScriptedServer> scripted;
        if (xinxi.isEmpty()) {
            ScriptedServer gone;
            address = gone.address();
        } else {
            scripted = std::make_unique<ScriptedServer>();
            scripted->xinxi = xinxi.toStdString();
            address = scripted->address();
        }
        w->tbUserSCZD->setText("before");
        w->txtIpPort->setEnabled(true);
        w->txtIpPort->setText(address);
        QVERIFY(!f.connect());

        QCOMPARE(f.fakes.dialogs->shown.size(), size_t(1));
        QCOMPARE(f.fakes.dialogs->shown[0].kind, QString("critical"));
        QCOMPARE(f.fakes.dialogs->shown[0].title, QString("请检查网址是否正确，或服务是否开启？"));
        QVERIFY(f.fakes.dialogs->shown[0].text.startsWith("网址连接失败:"));
        QVERIFY(f.fakes.dialogs->shown[0].text.size() > 8);
        for (QLabel *label : {w->lbWebState, w->tbDlState}) {
            QCOMPARE(label->text(), QString("请检查网址或服务"));
            QCOMPARE(label->styleSheet(), QString("color: red; "));
        }
        QVERIFY(w->txtIpPort->isEnabled());
        QCOMPARE(w->groupBox_4->title(), QString());
        QVERIFY(w->lbdanwName->text().isEmpty());
        QVERIFY(w->showLogo->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(w->lbdatype->text(), QString("Tavirel_借还客户端"));
        QVERIFY(summaryBoxes(w).isEmpty());
        QCOMPARE(w->cmbSelItem->count(), 0);
        QCOMPARE(w->tbUserSCZD->text(), fieldNamesSet ? QString("编号") : QString("before"));
        QCOMPARE(readStoreRow(f.run.storePath()).at(1), f.address()); // the last good address stays saved
        // A login needs a connected desk again.
        f.fakes.dialogs->shown.clear();
        QVERIFY(!f.login());
        QCOMPARE(f.fakes.dialogs->shown.back().text, QString("请先进行连接初始化。"));
    }

    void login_opens_the_tabs_of_the_permission_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<int>>("enabled");
        QTest::newRow("权限 2") << "admin" << QList<int>({1, 2, 3, 4, 5, 6, 7, 8});
        // Tab 8, the overdue lists and charts, opens wherever the records tab does.
        QTest::newRow("权限 3") << "desk" << QList<int>({5, 6, 7, 8});
    }
    void login_opens_the_tabs_of_the_permission() {
        QFETCH(QString, name);
        QFETCH(QList<int>, enabled);
        DeskFixture f;
        f.show();
        QVERIFY(f.connect());
        QTest::keyClicks(f->tbCUsername, name);
        QTest::keyClick(f->tbCUsername, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), f->tbCPassword);
        QVERIFY(f->lbDenglu->text().isEmpty()); // Enter in the name field sends nothing
        QTest::keyClicks(f->tbCPassword, "  demo  ");
        QTest::keyClick(f->tbCPassword, Qt::Key_Return);
        QCOMPARE(f->lbDenglu->text(), name);
        QCOMPARE(f->tbDlState2->text(), QString("已登录。"));
        QCOMPARE(f->tbDlState->text(), QString("用户已登录。"));
        QCOMPARE(f->tbDlState->styleSheet(), QString("color: green; "));
        QCOMPARE(f->lbWebState->text(), QString("初始化成功"));
        QVERIFY(f->tbCPassword->text().isEmpty());
        QCOMPARE(f->tabs->currentIndex(), 0);
        for (int i = 1; i <= 8; ++i)
            QCOMPARE(f->tabs->isTabEnabled(i), enabled.contains(i));
        QVERIFY(f.fakes.dialogs->shown.empty());

        // Logging out from the records tab lands on the login tab with everything closed.
        f->tabs->setCurrentIndex(7);
        f->btUserExit->click();
        QCOMPARE(f->tabs->currentIndex(), 0);
        QCOMPARE(f->lbZhiwenTab->text(), QString("登录"));
        QVERIFY(f->lbDenglu->text().isEmpty());
        QCOMPARE(f->tbDlState2->text(), QString("未登录。"));
        for (int i = 1; i <= 8; ++i)
            QVERIFY(!f->tabs->isTabEnabled(i));
        QCOMPARE(QApplication::focusWidget(), f->tbCUsername);
    }

    void refused_logins_leave_the_desk_logged_out_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString unknown = "2或3权限的用户不存在或密码错误或指纹未登记，请核对用户后重新登录。";
        QTest::newRow("wrong password") << "admin" << "Demo" << "用户不存在" << unknown;
        QTest::newRow("unknown user") << "nobody" << "demo" << "用户不存在" << unknown;
        QTest::newRow("empty password") << "admin" << "   " << "用户名或密码为空" << "请输入用户名或密码。";
        QTest::newRow("empty name") << "" << "demo" << "用户名或密码为空" << "请输入用户名或密码。";
    }
    void refused_logins_leave_the_desk_logged_out() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, title);
        QFETCH(QString, text);
        DeskFixture f;
        QVERIFY(f.connectAndLogin("admin"));
        QVERIFY(!f.login(name, password));
        QCOMPARE(f.fakes.dialogs->shown.size(), size_t(1));
        QCOMPARE(f.fakes.dialogs->shown[0].title, title);
        QCOMPARE(f.fakes.dialogs->shown[0].text, text);
        QVERIFY(f->tbCUsername->text().isEmpty());
        QVERIFY(f->tbCPassword->text().isEmpty());
        QCOMPARE(f->tbDlState2->text(), QString("未登录。"));
        for (int i = 1; i <= 8; ++i)
            QVERIFY(!f->tabs->isTabEnabled(i));
    }

    void a_login_before_connecting_is_refused_and_keeps_the_name() {
        DeskFixture f;
        QVERIFY(!f.login("admin", "demo"));
        QCOMPARE(f.fakes.dialogs->shown.size(), size_t(1));
        QCOMPARE(f.fakes.dialogs->shown[0].title, QString("错误"));
        QCOMPARE(f.fakes.dialogs->shown[0].text, QString("请先进行连接初始化。"));
        QCOMPARE(f->tbCUsername->text(), QString("admin"));
    }

    void the_remembered_name_follows_the_check_box() {
        DeskFixture f;
        QVERIFY(f.connect());
        QVERIFY(f->cbOldName->isChecked());
        QVERIFY(f.login("desk"));
        QCOMPARE(readStoreRow(f.run.storePath()).at(2), QString("desk"));
        f->btUserExit->click();
        f->btAddZhancun->click();
        QCOMPARE(f->tbCUsername->text(), QString("desk"));

        f->cbOldName->setChecked(false);
        QVERIFY(f.login("admin"));
        QCOMPARE(readStoreRow(f.run.storePath()).at(2), QString(""));
        f->btAddZhancun->click();
        QVERIFY(f->tbCUsername->text().isEmpty());
    }

    void a_permission_sent_as_text_opens_no_tab() {
        ScriptedServer scripted;
        scripted.users = R"([["id","姓名","编号","部门","用户名","性别","类别","查阅次数","有效","图片","序号","权限"],)"
                         R"([1,"陈静","T9001","信息中心","admin","女","教师",0,"1",null,1,"2"]])";
        DeskFixture f;
        f->txtIpPort->setText(scripted.address());
        QVERIFY(f.connect());
        QVERIFY(f.login("admin", "demo"));
        QCOMPARE(f->lbDenglu->text(), QString("admin"));
        for (int i = 1; i <= 8; ++i)
            QVERIFY(!f->tabs->isTabEnabled(i));
    }

    void the_login_session_is_what_lets_writes_through() {
        DeskFixture f;
        QVERIFY(f.connect());
        const desk::QueryRequest lend = desk::statement(
            "insert into jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,借出时间,"
            "归还管理员,归还时间) values(?,?,?,?,?,?,?,?,?,?,?,?)",
            Json::array({"非库项目", "X1", "测试", "S1", "s1", "某人", "初一", "1", "admin", "2026-12-15 10:00:00", "",
                         ""}));
        QVERIFY_EXCEPTION_THROWN(f->sessn->insert2(f->ipport, lend), desk::ServerError);
        QVERIFY(f.login("admin"));
        QCOMPARE(f->sessn->insert2(f->ipport, lend).at("i"), Json(1));
        QCOMPARE(f.server.queryText("select count(*) from jieyue where 项目速查字段='X1'"), std::string("1"));
    }
};

QTEST_MAIN(ConnectTest)
#include "tst_connect.moc"
