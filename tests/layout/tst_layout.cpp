// The window form as uic builds it: every control the desk code addresses by name, with its kind, its
// construction-time text and state, its size limits, and how the work area behaves when the window is resized.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QResource>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include "ui_MainWin.h"

namespace {

// A window with the form built on it, as the controller's constructor does first.
struct Form {
    // The widgets that setupUi creates become descendants of this window, which owns and deletes
    // them. The members of ui are plain pointers to them, so they must not be used after the Form
    // they came from has gone.
    QMainWindow window;
    Ui_MainWindow ui;
    Form() { ui.setupUi(&window); }

    // Looks an object up by name at run time, so the tables can address it by a string. The
    // default T of QObject also finds layouts, which are not widgets. The result is null when no
    // object has the name or when it is not a T, and callers check for that before using it.
    template <typename T = QObject> T *find(const QString &name) const {
        // findChild searches descendants only, so the window has to be matched by hand for its own
        // row in the inventory.
        if (window.objectName() == name)
            return qobject_cast<T *>(const_cast<QMainWindow *>(&window));
        return window.findChild<T *>(name);
    }
};

// One expected object. The kind is compared with the exact class name, not with a base class. For
// text, nullptr and "" differ: nullptr skips the caption check, while "" demands an empty caption,
// as for showLogo or tbCUsername.
struct Entry {
    const char *name;
    const char *kind;
    const char *text; // nullptr: the object has no caption of its own
};

// Every named object of the window, in the order of the form.
const Entry inventory[] = {
    {"MainWindow", "QMainWindow", nullptr},
    {"centralwidget", "QWidget", nullptr},
    {"gridLayout_4", "QGridLayout", nullptr},
    {"lbdatype", "QLabel", "lbdatype"},
    {"widgetTableview", "QWidget", nullptr},
    {"textEdit_2", "QTextEdit", nullptr},
    {"widget_37", "QWidget", nullptr},
    {"label_18", "QLabel", "如果服务端有用户指纹信息的变化，（在初始化正确连接服务后）请重新加载指纹库。"},
    {"btReLoadZWYi", "QPushButton", " 重新加载指纹库 "},
    {"widget_4", "QWidget", nullptr},
    {"btLoadZWYi", "QPushButton", " 连接指纹仪 "},
    {"label_17", "QLabel", "指纹数:"},
    {"lbLoadZwNum", "QLabel", "0"},
    {"tbzwState", "QLabel", "指纹仪状态"},
    {"lbZhiwenTab", "QLabel", "登录"},
    {"lbZhiwenState", "QLabel", "12345678"},
    {"btCloseZWYi", "QPushButton", " 断开指纹仪 "},
    {"lbWebState", "QLabel", "未初始化"},
    {"label_12", "QLabel", " 用户:"},
    {"lbDenglu", "QLabel", "未登录"},
    {"tbDlState2", "QLabel", "未登录"},
    {"btUserExit", "QPushButton", "用户退出"},
    {"line", "QFrame", nullptr},
    {"horizontalLayout_3", "QHBoxLayout", nullptr},
    {"widget_35", "QWidget", nullptr},
    {"imgZhiwen", "QLabel", "imgZhiwen"},
    {"textEditStatus", "QTextEdit", nullptr},
    {"tabs", "QTabWidget", nullptr},
    // login tab
    {"tabDenglu", "QWidget", nullptr},
    {"gridLayout_7", "QGridLayout", nullptr},
    {"groupBox", "QGroupBox", "借还客户端"},
    {"show_label", "QTextEdit", nullptr},
    {"groupBox_4", "QGroupBox", "lbTitle"},
    {"gridNameTitle", "QGridLayout", nullptr},
    {"showLogo", "QLabel", ""},
    {"lbdanwName", "QLabel", "lbdanwName"},
    {"groupBox_6", "QGroupBox", "用户登录"},
    {"gridLayout_3", "QGridLayout", nullptr},
    {"txtIpPort", "QLineEdit", "http://192.168.1.10:30303"},
    {"tbDlState", "QLabel", "未初始化"},
    {"btoutwebip", "QPushButton", " 连接初始化 "},
    {"lbTitle_2", "QLabel", "用户名："},
    {"tbCUsername", "QLineEdit", ""},
    {"btCDengluClear", "QPushButton", " X "},
    {"cbOldName", "QCheckBox", "记着用户名"},
    {"btAddZhancun", "QPushButton", "暂存名"},
    {"lbTitle_4", "QLabel", "密  码："},
    {"tbCPassword", "QLineEdit", ""},
    {"btCDenglu", "QPushButton", "  登  录  "},
    // placeholders and notice
    {"tab_Item", "QWidget", nullptr},
    {"widget_56", "QWidget", nullptr},
    {"tab_itemAdmin", "QWidget", nullptr},
    {"tabUsers", "QWidget", nullptr},
    {"tabAnku", "QWidget", nullptr},
    {"tab_4", "QWidget", nullptr},
    {"tab_10", "QWidget", nullptr},
    {"gridLayout_6", "QGridLayout", nullptr},
    {"textEdit_3", "QTextEdit", nullptr},
    // lending tab
    {"tab", "QWidget", nullptr},
    {"gridLayout_24", "QGridLayout", nullptr},
    {"groupBox_11", "QGroupBox", "借出读者信息"},
    {"widget_19", "QWidget", nullptr},
    {"lbSelReaderImg", "QLabel", "lbSelReaderImg"},
    {"label_106", "QLabel", "id:"},
    {"tbReaderId", "QLabel", "Id"},
    {"label_108", "QLabel", " 有效:"},
    {"tbReaderYouxiao", "QLabel", "YX"},
    {"label_100", "QLabel", "编号:"},
    {"tbReaderCode", "QLabel", "tbCode"},
    {"label_122", "QLabel", "类别:"},
    {"tbReaderLeibie", "QLabel", "Leibie"},
    {"label_85", "QLabel", "用户名:"},
    {"tbReaderUser", "QLabel", "User"},
    {"label_93", "QLabel", "性别:"},
    {"tbReaderSex", "QLabel", "Sex"},
    {"label_94", "QLabel", "部门:"},
    {"tbReaderDepart", "QLabel", "Dept"},
    {"label_97", "QLabel", "限借数:"},
    {"tbReaderXJShu", "QLabel", "XJS"},
    {"label_96", "QLabel", "未还:"},
    {"tbReaderWHShu", "QLabel", "WHS"},
    {"label_99", "QLabel", "可借:"},
    {"tbReaderKJShu", "QLabel", "KJ"},
    {"cbXTianshu", "QCheckBox", "限借天数："},
    {"tbReaderTShu", "QLabel", "TShu"},
    {"label_92", "QLabel", "姓名:"},
    {"tbReaderName", "QLabel", "Name"},
    {"cbSoundR", "QCheckBox", "语音"},
    {"label_78", "QLabel", "是否可借:"},
    {"tbReaderKejie", "QLabel", "Kejie"},
    {"cbSounJCState", "QCheckBox", "声音"},
    {"label_11", "QLabel", "指纹："},
    {"lbZhiwenState5", "QLabel", "lbZhiwenState5"},
    {"rbAnUserSCZD", "QRadioButton", "按速查字段:"},
    {"tbUserSCZD", "QLabel", "SCZD"},
    {"tbUserSCZDval", "QLabel", "SCZD"},
    {"rbAnUserName", "QRadioButton", "按姓名(模糊查询)："},
    {"btReaderNameClear", "QPushButton", " X↓"},
    {"txtReaderCode", "QLineEdit", ""},
    {"btReaderCode", "QPushButton", "  查询  "},
    {"scrollArea_7", "QScrollArea", nullptr},
    {"dataGridReader", "QTableView", nullptr},
    {"groupBox_12", "QGroupBox", "项目借出"},
    {"cbShoutiaoJiechu", "QCheckBox", "项目首条直接借出"},
    {"cbItem9str", "QCheckBox", "不少于9个字符"},
    {"cbNoDbJiechu", "QCheckBox", "非库项目直接借出"},
    {"cbLianxuJiechu", "QCheckBox", "连续借出"},
    {"label_110", "QLabel", "  非库项目摘要:"},
    {"txtNoDbJiechu", "QLineEdit", "非库摘要"},
    {"btNoDbJiechu", "QPushButton", " 非库项目借出 "},
    {"widget_9", "QWidget", nullptr},
    {"rbAnItemSCZD", "QRadioButton", "按速查字段:"},
    {"tbItemSCZD", "QLabel", "tbItemSCZD"},
    {"rbAnItemQita", "QRadioButton", "按其它:"},
    {"cmbSelItem", "QComboBox", nullptr},
    {"txtSelItem", "QLineEdit", ""},
    {"btSelItem", "QPushButton", "查询项目并借出"},
    {"widget_68", "QWidget", nullptr},
    {"label_15", "QLabel", "记录摘要:"},
    {"scrollCBZhaiyao", "QScrollArea", nullptr},
    {"PnlCBZhaiyao", "QWidget", nullptr},
    {"cbZhaiyao", "QCheckBox", "←全选/全不选"},
    {"cbSoundJ", "QCheckBox", "成功借出声音"},
    {"label_13", "QLabel", " 数量:"},
    {"lbSelItemNum", "QLabel", "0"},
    {"label_98", "QLabel", "[标识]字段:"},
    {"lbITEMBIAOSHI_3", "QLabel", "[标识]"},
    {"label_109", "QLabel", " [标识]值:"},
    {"lbITEMBIAOSHI_3val", "QLabel", "[标识]值"},
    {"lbJiechuTishi", "QLabel", "借出提示"},
    {"widget_50", "QWidget", nullptr},
    {"scrollArea_6", "QScrollArea", nullptr},
    {"dataGridSelItem_2", "QTableView", nullptr},
    {"scrollJLTxt_2", "QScrollArea", nullptr},
    {"PnlJLTxt_2", "QWidget", nullptr},
    {"txtJiechuJilu", "QTextEdit", nullptr},
    // returns tab
    {"tab_3", "QWidget", nullptr},
    {"groupBox_16", "QGroupBox", "归还：未还记录中的项目信息"},
    {"label_134", "QLabel",
     "归还项目：先查询欲归还的项目，如果该项目仅有一条未还记录，则直接归还，如果有多条，可再查询欲还的读者，然后归还。"
     "也可直接选择归还项目。"},
    {"label_128", "QLabel", "按项目速查字段:"},
    {"tbItemSCZDgh", "QLabel", "tbItemSCZD"},
    {"txtItemSCZDgh", "QLineEdit", ""},
    {"btItemSCZDgh", "QPushButton", " 按项目速查字段查询并归还 "},
    {"label_129", "QLabel", "按项目[标识]字段:"},
    {"lbITEMBIAOSHIgh", "QLabel", "[标识]"},
    {"txtITEMBIAOSHIgh", "QLineEdit", ""},
    {"btITEMBIAOSHIgh", "QPushButton", " 按项目标识字段查询并归还 "},
    {"label_145", "QLabel", "按项目[摘要]:"},
    {"label_9", "QLabel", "[摘要]"},
    {"txtIZhaiyaogh", "QLineEdit", ""},
    {"btIZhaiyaogh", "QPushButton", " 按项目摘要模糊查询并归还 "},
    {"label_14", "QLabel", "未还记录数量:"},
    {"lbItemNumgh", "QLabel", "0"},
    {"label_111", "QLabel", "借还记录id："},
    {"tbJiluId", "QLabel", "tbJiluId"},
    {"cbSounGHState", "QCheckBox", "状态声音"},
    {"cbSoundgh", "QCheckBox", "归还成功声音"},
    {"lbguihuanTishi", "QLabel", "归还提示"},
    {"scrollArea_9", "QScrollArea", nullptr},
    {"dataGridSelItemgh", "QTableView", nullptr},
    {"widget_67", "QWidget", nullptr},
    {"groupBox_15", "QGroupBox", "归还：未还记录中的读者信息"},
    {"label_16", "QLabel", "指纹："},
    {"lbZhiwenState6", "QLabel", "lbZhiwenState6"},
    {"label_130", "QLabel", "按读者速查字段:"},
    {"tbUserSCZDgh", "QLabel", "tbUserSCZD"},
    {"txtUserSCZDgh", "QLineEdit", ""},
    {"btUserSCZDgh", "QPushButton", "  查询并归还  "},
    {"label_133", "QLabel", "按读者姓名:"},
    {"txtUserNamegh", "QLineEdit", ""},
    {"btUserNamegh", "QPushButton", "  查询并归还  "},
    {"scrollJLTxt_3", "QScrollArea", nullptr},
    {"PnlJLTxt_3", "QWidget", nullptr},
    {"txtGuihuanJilu", "QTextEdit", nullptr},
    // overdue lists and charts tab
    {"tab_4", "QWidget", nullptr},
    {"tabsOverdue", "QTabWidget", nullptr},
    {"tabOverdueList", "QWidget", nullptr},
    {"btOverdueList", "QPushButton", " 列出超期未还 "},
    {"lbOverdueCutoff", "QLabel", ""},
    {"cmbOverdueClass", "QComboBox", nullptr},
    {"lbOverdueTishi", "QLabel", ""},
    {"btOverdueExport", "QPushButton", " 按班级输出为xlsx "},
    {"btOverduePreview", "QPushButton", " 打印预览 "},
    {"btOverduePrint", "QPushButton", " 打印 "},
    {"dataGridOverdue", "QTableView", nullptr},
    {"dataGridOverdueClasses", "QTableView", nullptr},
    {"tabCharts", "QWidget", nullptr},
    {"dateChartStart", "QDateEdit", nullptr},
    {"dateChartEnd", "QDateEdit", nullptr},
    {"btChartLends", "QPushButton", " 借出量 "},
    {"btChartItems", "QPushButton", " 项目前10名 "},
    {"btChartReaders", "QPushButton", " 读者前10名 "},
    {"btChartSave", "QPushButton", " 图表保存为PNG "},
    {"lbChartTishi", "QLabel", ""},
    {"PnlChart", "QWidget", nullptr},
    // records tab
    {"tab_8", "QWidget", nullptr},
    {"groupBox_17", "QGroupBox", "借还记录查询"},
    {"widget_77", "QWidget", nullptr},
    {"widget_71", "QWidget", nullptr},
    {"rbShengxuJl", "QRadioButton", "升序"},
    {"rbJiangxuJl", "QRadioButton", "降序"},
    {"widget_46", "QWidget", nullptr},
    {"rbAllJilu", "QRadioButton", "全部"},
    {"rbWeihuanJilu", "QRadioButton", "未还"},
    {"rbYihuanJilu", "QRadioButton", "已还"},
    {"widget_80", "QWidget", nullptr},
    {"btNoZDSel", "QPushButton", " 查询 "},
    {"cbNolimitRiqiJl", "QCheckBox", "全部(不限日期)"},
    {"label_125", "QLabel", "起始日期:"},
    {"datepickerJlStart", "QDateTimeEdit", nullptr},
    {"txtJhStartValue", "QLineEdit", ""},
    {"btJlClearStart", "QPushButton", " X "},
    {"label_132", "QLabel", "截止日期:"},
    {"datepickerJlEnd", "QDateTimeEdit", nullptr},
    {"txtJhEndValue", "QLineEdit", ""},
    {"btJlClearEnd", "QPushButton", " X "},
    {"label_141", "QLabel", " 按[读者速查字段]查询"},
    {"tbUserSCZDjl", "QLabel", "速查"},
    {"txtRSCJl", "QLineEdit", ""},
    {"btRSCJl", "QPushButton", " 查询 "},
    {"label_10", "QLabel", "指纹："},
    {"lbZhiwenState7", "QLabel", "lbZhiwenState7"},
    {"label_139", "QLabel", " 按读者姓名查询："},
    {"txtRNameJl", "QLineEdit", ""},
    {"rbRNmohuJl", "QRadioButton", "模糊"},
    {"rbRNjingqueJl", "QRadioButton", "精确"},
    {"btRNameJl", "QPushButton", " 查询 "},
    {"label_113", "QLabel", " 按读者部门查询"},
    {"cbRDepartJl", "QComboBox", nullptr},
    {"btRDepartJl", "QPushButton", " 查询 "},
    {"label_121", "QLabel", " 按读者姓名借还次数查询："},
    {"rbReduAllJl_2", "QRadioButton", "全部"},
    {"rbReduFirstJl_2", "QRadioButton", "前几名:"},
    {"spinBoxReduFirstJl_2", "QSpinBox", nullptr},
    {"btReduJl_2", "QPushButton", " 查询 "},
    {"label_144", "QLabel", " 按[项目速查字段]查询"},
    {"tbItemSCZDjl", "QLabel", "速查"},
    {"txtISCJl", "QLineEdit", ""},
    {"btISCJl", "QPushButton", "查询"},
    {"label_142", "QLabel", " 按项目[标识]"},
    {"lbITEMBIAOSHIJl", "QLabel", "[标识]"},
    {"txtIBiaoshiJl", "QLineEdit", ""},
    {"btIBiaoshiJl", "QPushButton", "查询"},
    {"label_143", "QLabel", " 按项目摘要模糊查询："},
    {"txtIZhaiyaoJl", "QLineEdit", ""},
    {"btIZhaiyaoJl", "QPushButton", " 查询 "},
    {"label_120", "QLabel", " 按项目速查字段借还热度查询："},
    {"rbReduAllJl", "QRadioButton", "全部"},
    {"rbReduFirstJl", "QRadioButton", "前几名:"},
    {"spinBoxReduFirstJl", "QSpinBox", nullptr},
    {"btReduJl", "QPushButton", " 查询 "},
    {"widget_74", "QWidget", nullptr},
    {"label_112", "QLabel", "查询数量:"},
    {"lbNumJilu", "QLabel", "0"},
    {"lbJiluTishi", "QLabel", "提示"},
    {"btQuxiaoJilu", "QPushButton", " 清除查询结果 "},
    {"btDaochuJl", "QPushButton", "   查询结果输出为xlsx   "},
    {"widget_53", "QWidget", nullptr},
    {"scrollArea_10", "QScrollArea", nullptr},
    {"dataGridJilu", "QTableView", nullptr},
};

// Reads the caption through whichever property the class keeps it in. For a line edit that is its
// content, so txtIpPort's preset address counts as its caption. Any other class gives an empty
// string, so a new kind of captioned widget needs a branch here before the inventory can check its
// text.
QString captionOf(QObject *object) {
    if (auto *label = qobject_cast<QLabel *>(object))
        return label->text();
    // QPushButton, QCheckBox and QRadioButton all derive from QAbstractButton, so this one cast
    // serves all three.
    if (auto *button = qobject_cast<QAbstractButton *>(object))
        return button->text();
    if (auto *box = qobject_cast<QGroupBox *>(object))
        return box->title();
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return edit->text();
    return QString();
}

// Exclusive radio groups; the first member of each is checked at construction.
const QStringList radioGroups[] = {
    {"rbAnUserSCZD", "rbAnUserName"}, {"rbAnItemSCZD", "rbAnItemQita"},
    {"rbShengxuJl", "rbJiangxuJl"},   {"rbAllJilu", "rbWeihuanJilu", "rbYihuanJilu"},
    {"rbRNmohuJl", "rbRNjingqueJl"},  {"rbReduAllJl_2", "rbReduFirstJl_2"},
    {"rbReduAllJl", "rbReduFirstJl"},
};

// Brings pending layout work to an end before geometry is read. Activating one layout can resize
// its children and post new requests for the layouts inside them, so a single pass may leave inner
// widgets at old sizes; the rounds let nested layouts follow.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

// The tests share one form and only read it. Those that click, change a value or resize
// (exclusiveGroups, spinBoxes, workArea) build a Form of their own, so the shared one keeps its
// construction-time state and each test can be run alone or in another order. A new test that
// alters anything should do the same.
class LayoutInventory : public QObject {
    Q_OBJECT

    std::unique_ptr<Form> form;

private slots:
    // Runs once before the other tests. The order matters: the form is built last because setupUi
    // already uses the resources and the style.
    void initTestCase() {
        // Registers the compiled-in images explicitly, which is needed when they are linked from a
        // static library. The macro cannot be used inside a namespace, one reason to keep this
        // class outside the anonymous one.
        Q_INIT_RESOURCE(resources);
        // Fusion is built into Qt Widgets on every platform, so size hints and margins do not
        // depend on the style of the desktop the test runs on.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        form = std::make_unique<Form>();
    }

    // Each row is tagged with the object's name, and objects() uses the tag as its search key. A
    // null and an empty QString compare equal, so hasCaption has to carry the difference between
    // "no caption" and "empty caption".
    void objects_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hasCaption");
        QTest::addColumn<QString>("caption");
        for (const Entry &e : inventory)
            QTest::newRow(e.name) << e.kind << (e.text != nullptr) << QString::fromUtf8(e.text ? e.text : "");
    }

    // Checks one inventory row in three steps: the object exists, its class is exactly the
    // expected one, and its caption matches if it has one. The existence check must come first, as
    // the next steps dereference the pointer.
    void objects() {
        QFETCH(QString, kind);
        QFETCH(bool, hasCaption);
        QFETCH(QString, caption);
        const QString name = QString::fromUtf8(QTest::currentDataTag());
        QObject *object = form->find(name);
        QVERIFY2(object, qPrintable("no object named " + name));
        // className() names the most derived class with a meta-object, so a subclass fails here
        // where qobject_cast would accept it: dateChartStart must be a QDateEdit, and a plain
        // QDateTimeEdit in its place would be reported.
        QCOMPARE(QString::fromLatin1(object->metaObject()->className()), kind);
        if (hasCaption)
            QCOMPARE(captionOf(object), caption);
    }

    // Checks the window's own properties and a few settings of single controls that do not fit the
    // tables.
    void window() {
        const QMainWindow &w = form->window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Tavirel_借还客户端"));
        // workArea() counts height changes from this 663, so a new form height has to be changed
        // there as well.
        QCOMPARE(w.size(), QSize(1230, 663));
        QCOMPARE(w.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        // Zero and QWIDGETSIZE_MAX are Qt's values for "no limit". The fixed horizontal policy
        // above is only a hint to a layout and does not stop a top-level window from being
        // resized, which workArea() relies on when it goes up to 2200 pixels.
        QCOMPARE(w.minimumSize(), QSize(0, 0));
        QCOMPARE(w.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.centralWidget(), form->ui.centralwidget);
        // With an ignored vertical policy the contents' height hints set no lower bound for the
        // window, so it can be made lower than its contents ask for.
        QCOMPARE(form->ui.centralwidget->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
        // menuWidget() only looks, whereas menuBar() would create an empty menu bar when there is
        // none and so change the form under test.
        QVERIFY(!w.menuWidget());
        QCOMPARE(form->ui.btUserExit->toolTip(), QStringLiteral("插入【标签】"));
        QCOMPARE(form->ui.tbCPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(form->ui.datepickerJlStart->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(form->ui.datepickerJlEnd->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(form->ui.datepickerJlStart->calendarPopup());
        // the controller installs its own grid on the summary panel, so the form must leave it without one
        QVERIFY(!form->ui.PnlCBZhaiyao->layout());
        // Being the scroll area's widget is more than being its child: only the widget set this
        // way is scrolled. The same holds for the two log panels below.
        QCOMPARE(form->ui.scrollCBZhaiyao->widget(), form->ui.PnlCBZhaiyao);
        QCOMPARE(form->ui.scrollJLTxt_2->widget(), form->ui.PnlJLTxt_2);
        QCOMPARE(form->ui.scrollJLTxt_3->widget(), form->ui.PnlJLTxt_3);
    }

    // Lists the pages in index order. The position is part of what is tested, because other code
    // picks pages by number: workArea() uses 0, 5, 6 and 7 for tabDenglu, tab, tab_3 and tab_8.
    // Inserting a page before one of these shifts those numbers.
    void tabPages_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("leftToRight");
        const struct {
            const char *page, *caption;
            bool ltr;
        } pages[] = {{"tabDenglu", "登录", true}, {"tab_Item", "◇", true},     {"tab_itemAdmin", "◇", true},
                     {"tabUsers", "◇", true},     {"tabAnku", "◇", true},      {"tab", "项目借出", true},
                     {"tab_3", "归还项目", true}, {"tab_8", "借还记录", true}, {"tab_4", "超期与图表", true},
                     {"tab_10", "重要提示", true}};
        int index = 0;
        for (const auto &p : pages) {
            // Object names are plain ASCII, but the captions hold Chinese text and have to be
            // decoded as UTF-8.
            QTest::newRow(p.page) << index << QString::fromLatin1(p.page) << QString::fromUtf8(p.caption) << p.ltr;
            ++index;
        }
    }

    void tabPages() {
        QFETCH(int, index);
        QFETCH(QString, page);
        QFETCH(QString, caption);
        QFETCH(bool, leftToRight);
        QTabWidget *tabs = form->ui.tabs;
        QCOMPARE(tabs->count(), 10);
        QCOMPARE(tabs->currentIndex(), 0);
        // Right-to-left puts the first tab at the right end of the bar. Child widgets inherit the
        // direction unless they set their own, so each page has to be set back to left-to-right,
        // or its rows would be mirrored; the check on the page below covers that.
        QCOMPARE(tabs->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(tabs->widget(index)->objectName(), page);
        QCOMPARE(tabs->tabText(index), caption);
        QCOMPARE(tabs->widget(index)->layoutDirection(), leftToRight ? Qt::LeftToRight : Qt::RightToLeft);
        // The placeholder pages other than tab_Item must be completely empty. children() counts
        // layouts as well as widgets, so even a bare layout fails.
        if (caption == QStringLiteral("◇") && page != QStringLiteral("tab_Item"))
            QVERIFY(tabs->widget(index)->children().isEmpty());
    }

    // Equal minimum and maximum on a side mean a constant size there: tabs has 380 for both
    // heights, so it can neither grow nor shrink. A maximum alone, such as 100 for scrollJLTxt_2,
    // still lets the widget be smaller.
    void sizeLimits_data() {
        // -1: that side is not limited by the form
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        const int any = -1;
        QTest::newRow("widget_35") << QSize(any, 380) << QSize(any, 380);
        QTest::newRow("tabs") << QSize(any, 380) << QSize(any, 380);
        QTest::newRow("imgZhiwen") << QSize(130, 160) << QSize(130, 160);
        QTest::newRow("textEditStatus") << QSize(130, any) << QSize(130, any);
        QTest::newRow("show_label") << QSize(200, 200) << QSize(200, 200);
        QTest::newRow("widget_4") << QSize(any, any) << QSize(any, 30);
        QTest::newRow("lbSelReaderImg") << QSize(100, 135) << QSize(100, 135);
        QTest::newRow("scrollCBZhaiyao") << QSize(any, 30) << QSize(any, 30);
        QTest::newRow("scrollJLTxt_2") << QSize(any, any) << QSize(any, 100);
        QTest::newRow("txtGuihuanJilu") << QSize(any, any) << QSize(any, 270);
        for (const char *name : {"txtItemSCZDgh", "txtITEMBIAOSHIgh", "txtIZhaiyaogh"})
            QTest::newRow(name) << QSize(150, any) << QSize(150, any);
        for (const char *name : {"txtRSCJl", "txtRNameJl", "txtISCJl", "txtIBiaoshiJl", "txtIZhaiyaoJl"})
            QTest::newRow(name) << QSize(any, any) << QSize(100, any);
    }

    // Compares each side on its own, because a size such as (-1, 380) is invalid as a whole to
    // QSize but still holds a limit for the height. A side marked -1 is skipped, not checked to be
    // unlimited.
    void sizeLimits() {
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        auto *widget = form->find<QWidget>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(widget);
        if (minimum.width() >= 0)
            QCOMPARE(widget->minimumWidth(), minimum.width());
        if (minimum.height() >= 0)
            QCOMPARE(widget->minimumHeight(), minimum.height());
        if (maximum.width() >= 0)
            QCOMPARE(widget->maximumWidth(), maximum.width());
        if (maximum.height() >= 0)
            QCOMPARE(widget->maximumHeight(), maximum.height());
    }

    // The rows with bold set to false matter as much as the others. A widget takes over font
    // attributes from its parent, so a control inside a bold group box is drawn plain only if it
    // sets its own weight.
    void fonts_data() {
        QTest::addColumn<int>("pointSize"); // -1: the default size
        QTest::addColumn<bool>("bold");
        QTest::newRow("lbdatype") << 20 << true;
        QTest::newRow("textEditStatus") << 10 << true;
        for (const char *name : {"groupBox_4", "lbdanwName", "tbReaderName", "tbReaderKejie"})
            QTest::newRow(name) << 12 << true;
        for (const char *name : {"groupBox_11", "groupBox_12", "groupBox_15", "groupBox_16", "groupBox_17"})
            QTest::newRow(name) << 11 << true;
        for (const char *name : {"groupBox", "groupBox_6", "tbCPassword", "btCDenglu", "lbWebState", "tbReaderId",
                                 "rbAnUserSCZD", "txtItemSCZDgh", "btDaochuJl"})
            QTest::newRow(name) << -1 << true;
        for (const char *name : {"btReLoadZWYi", "btUserExit", "lbTitle_2", "lbTitle_4", "btReaderNameClear",
                                 "btJlClearStart", "btJlClearEnd", "txtIZhaiyaogh"})
            QTest::newRow(name) << -1 << false;
    }

    void fonts() {
        QFETCH(int, pointSize);
        QFETCH(bool, bold);
        auto *widget = form->find<QWidget>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(widget);
        // The resolve mask records which attributes were set on the font. Testing it tells a
        // weight chosen in the form from one that merely happens to match the default.
        QVERIFY(widget->font().resolve() & QFont::WeightResolved);
        QCOMPARE(widget->font().bold(), bold);
        // With a size in the row, the size must match. With -1 it must not have been set at all,
        // so that the text follows the application's font size instead of being pinned to whatever
        // the default is here.
        if (pointSize > 0)
            QCOMPARE(widget->font().pointSize(), pointSize);
        else
            QVERIFY(!(widget->font().resolve() & QFont::SizeResolved));
    }

    // Ten check boxes start on and three start off. For the radio buttons the expected state comes
    // from the position in radioGroups, so the order inside a group is significant: in the group
    // of rbAllJilu, only that first member is expected to be checked.
    void checkedDefaults_data() {
        QTest::addColumn<bool>("checked");
        for (const char *name : {"cbOldName", "cbXTianshu", "cbSoundR", "cbSounJCState", "cbShoutiaoJiechu",
                                 "cbItem9str", "cbSoundJ", "cbSounGHState", "cbSoundgh", "cbNolimitRiqiJl"})
            QTest::newRow(name) << true;
        for (const char *name : {"cbNoDbJiechu", "cbLianxuJiechu", "cbZhaiyao"})
            QTest::newRow(name) << false;
        for (const QStringList &group : radioGroups)
            for (const QString &name : group)
                QTest::newRow(qPrintable(name)) << (name == group.first());
    }

    void checkedDefaults() {
        QFETCH(bool, checked);
        auto *button = form->find<QAbstractButton>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(button);
        QVERIFY(button->isCheckable());
        QCOMPARE(button->isChecked(), checked);
    }

    // Compares the form with the tables in the opposite direction from checkedDefaults(), which
    // can only notice a listed button that is missing or wrong.
    void everyChoiceIsListed() {
        // a check box or radio button missing from the tables above would escape the default-state checks
        QSet<QString> listed;
        for (const QStringList &group : radioGroups)
            for (const QString &name : group)
                listed.insert(name);
        const auto radios = form->window.findChildren<QRadioButton *>();
        // Equal counts together with the membership test below mean that, with distinct names, the
        // form and the table hold the same 15 radio buttons.
        QCOMPARE(radios.size(), listed.size());
        for (QRadioButton *radio : radios)
            QVERIFY2(listed.contains(radio->objectName()), qPrintable(radio->objectName()));
        // The 13 is the ten checked and three unchecked names in checkedDefaults_data(). A new
        // check box needs a row there as well as a higher number here.
        QCOMPARE(form->window.findChildren<QCheckBox *>().size(), 13);
    }

    // Makes one row per radio button, so each member is picked once, including the one that is
    // already checked at the start.
    void exclusiveGroups_data() {
        QTest::addColumn<QStringList>("group");
        QTest::addColumn<QString>("pick");
        for (const QStringList &group : radioGroups)
            for (const QString &name : group)
                QTest::newRow(qPrintable(name)) << group << name;
    }

    // Clicks one button on a new form and compares every radio button with its earlier state. This
    // shows both that the group is exclusive and that it is separate from the others: picking
    // rbYihuanJilu must clear rbAllJilu and rbWeihuanJilu and leave the other 12 buttons as they
    // were.
    void exclusiveGroups() {
        QFETCH(QStringList, group);
        QFETCH(QString, pick);
        Form fresh;
        const auto radios = fresh.window.findChildren<QRadioButton *>();
        QHash<QRadioButton *, bool> before;
        for (QRadioButton *radio : radios)
            before.insert(radio, radio->isChecked());

        // click() goes through the button's normal press handling and works on a window that is
        // not shown, but it does nothing on a disabled button, so the form must leave these
        // enabled.
        fresh.find<QRadioButton>(pick)->click();

        for (QRadioButton *radio : radios) {
            const QString name = radio->objectName();
            if (name == pick)
                QVERIFY2(radio->isChecked(), qPrintable(name));
            else if (group.contains(name))
                QVERIFY2(!radio->isChecked(), qPrintable(name + " stayed checked"));
            else
                QVERIFY2(radio->isChecked() == before.value(radio), qPrintable(name + " changed"));
        }
    }

    void spinBoxes_data() {
        QTest::addColumn<int>("preset");
        QTest::newRow("spinBoxReduFirstJl_2") << 10;
        QTest::newRow("spinBoxReduFirstJl") << 50;
    }

    // The statements build on each other, so the preset has to be read before the value is
    // changed. With a preset of 50, one step gives 60; then 0 is raised to the minimum of 1 and
    // 1000 is lowered to the maximum of 999.
    void spinBoxes() {
        QFETCH(int, preset);
        Form fresh;
        auto *spin = fresh.find<QSpinBox>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(spin);
        QCOMPARE(spin->value(), preset);
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 999);
        // The surrounding tab widget runs from right to left, and an inherited direction would
        // move the arrows to the other side of the number.
        QCOMPARE(spin->layoutDirection(), Qt::LeftToRight);
        spin->stepUp();
        QCOMPARE(spin->value(), preset + 10);
        spin->setValue(0);
        QCOMPARE(spin->value(), 1);
        spin->setValue(1000);
        QCOMPARE(spin->value(), 999);
    }

    // Checks the default flag of every push button both ways, so an unlisted button that gains the
    // flag fails too. Several may carry it at once because only a QDialog keeps it to a single
    // button.
    void defaultButtons() {
        const QSet<QString> defaults = {"btReLoadZWYi", "btoutwebip", "btCDengluClear", "btAddZhancun",
                                        "btCDenglu",    "btLoadZWYi", "btCloseZWYi"};
        int found = 0;
        for (QPushButton *button : form->window.findChildren<QPushButton *>()) {
            const bool expected = defaults.contains(button->objectName());
            QVERIFY2(button->isDefault() == expected, qPrintable(button->objectName()));
            if (expected) {
                QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
                ++found;
            }
        }
        // The loop visits only buttons that exist, so a listed name that has left the form would
        // go unnoticed without this count.
        QCOMPARE(found, defaults.size());
    }

    // A block is a paragraph, and an empty document still has one. A count of 1 therefore stands
    // for an empty editor, which documents() confirms by reading its text.
    void documents_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("blocks");
        QTest::newRow("textEdit_3") << true << 8;
        QTest::newRow("txtJiechuJilu") << true << 1;
        QTest::newRow("txtGuihuanJilu") << true << 1;
        QTest::newRow("show_label") << false << 4;
        QTest::newRow("textEdit_2") << false << 1;
        QTest::newRow("textEditStatus") << false << 1;
    }

    void documents() {
        QFETCH(bool, readOnly);
        QFETCH(int, blocks);
        auto *edit = form->find<QTextEdit>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(edit);
        QCOMPARE(edit->isReadOnly(), readOnly);
        QCOMPARE(edit->document()->blockCount(), blocks);
        if (blocks == 1)
            QVERIFY(edit->toPlainText().isEmpty());
    }

    // Walks the notice paragraph by paragraph. Paragraphs 0 to 3 are blue, 4 is a divider of 55
    // dashes after the indent, and 5 to 7 must not be blue.
    void noticeText() {
        const QTextDocument *doc = form->ui.textEdit_3->document();
        const QString indent(4, QLatin1Char(' '));
        int i = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next(), ++i) {
            QVERIFY2(block.text().startsWith(indent), qPrintable(QString::number(i)));
            // More than 8 characters means over 4 beyond the indent, so the paragraph holds real
            // text. It also ensures that the first fragment, read next, exists.
            QVERIFY2(block.text().size() > 8, qPrintable(QString::number(i)));
            const QTextCharFormat format = block.begin().fragment().charFormat();
            QCOMPARE(format.font().pointSize(), 11);
            // A colour counts only if a foreground brush was actually set; text without one takes
            // its colour from the palette.
            const bool blue =
                format.foreground().style() != Qt::NoBrush && format.foreground().color() == QColor(0, 0, 255);
            QVERIFY2(blue == (i < 4), qPrintable(QString::number(i)));
        }
        // Catches a document that is too short or empty, in which case the loop would have checked
        // too little and still passed.
        QCOMPARE(i, 8);
        QCOMPARE(doc->findBlockByNumber(4).text(), indent + QString(55, QLatin1Char('-')));
        QCOMPARE(doc->begin().begin().fragment().charFormat().fontFamily(), QStringLiteral("SimSun"));
    }

    // The logo is an inline image in the last paragraph of show_label. A text document stores it
    // as a fragment whose character format is an image format; for ordinary text the conversion
    // yields an invalid format, which the isValid() check reports.
    void logoInLoginBox() {
        const QTextBlock last = form->ui.show_label->document()->lastBlock();
        QCOMPARE(last.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        const QTextImageFormat image = last.begin().fragment().charFormat().toImageFormat();
        QVERIFY(image.isValid());
        QCOMPARE(image.name(), QStringLiteral(":/imgs/logo.png"));
        // The file is 300 pixels wide according to images_data(), so it is drawn at a third of its
        // size and fits the 200 pixel box.
        QCOMPARE(image.width(), 100.0);
        QVERIFY(form->ui.groupBox_6->styleSheet().contains(QStringLiteral(":/imgs/jybg.png")));
    }

    void images_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow(":/imgs/logo.png") << QSize(300, 300);
        QTest::newRow(":/imgs/jybg.png") << QSize(320, 320);
        QTest::newRow(":/imgs/jyxt.ico") << QSize(64, 64);
    }

    // Loads each image through its resource path, so this fails both when a file is left out of
    // the resources and when it cannot be decoded. The .ico format is read by an image format
    // plugin, so a null image for that row alone can mean the plugin was not found.
    void images() {
        QFETCH(QSize, size);
        const QString path = QString::fromLatin1(QTest::currentDataTag());
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        QVERIFY(image.hasAlphaChannel());
        // The images must be embedded byte for byte, without the compression that the resource
        // compiler can apply.
        QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
    }

    void workArea_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("roomy"); // wide enough that the stretch factors alone share the width
        QTest::newRow("initial") << QSize(1230, 663) << false;
        QTest::newRow("larger") << QSize(1400, 900) << false;
        QTest::newRow("wide") << QSize(2200, 800) << true;
    }

    // Resizes a real window and checks page by page who gets the space. A page is laid out only
    // once it is shown, so each block makes its tab current and settles before it measures
    // anything.
    void workArea() {
        QFETCH(QSize, size);
        QFETCH(bool, roomy);
        Form fresh;
        const Ui_MainWindow &ui = fresh.ui;
        fresh.window.show();
        // Geometry is dependable only after the window has been shown and its first layout has
        // run, which is why the reference height is taken after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&fresh.window));
        settle();
        const int greyAtStart = ui.textEdit_2->height();
        fresh.window.resize(size);
        settle();
        // A minimum size of the contents or the windowing system could hold the window at another
        // size. Checking it first keeps such a case from showing up as puzzling differences below.
        QCOMPARE(fresh.window.size(), size);

        // only the grey area follows the window's height
        QCOMPARE(ui.textEdit_2->height() - greyAtStart, size.height() - 663);
        // These heights are the same for all three window sizes. At 1400 x 900 the window is 237
        // pixels taller than at the start, and all of that has to go to textEdit_2.
        QCOMPARE(ui.tabs->height(), 380);
        QCOMPARE(ui.widget_35->height(), 380);
        QCOMPARE(ui.textEditStatus->width(), 130);
        QCOMPARE(ui.imgZhiwen->size(), QSize(130, 160));
        // The 200 leaves 130 for the status column and 70 for margins and spacing, so at 1230 the
        // tabs must be wider than 1030.
        QVERIFY(ui.tabs->width() > size.width() - 200);

        // the tab bar runs from right to left
        const QTabBar *bar = ui.tabs->tabBar();
        // Each tab must start to the left of the one before it. The next check repeats this for
        // the first and the last tab in window coordinates; its index 9 relies on there being ten
        // pages.
        for (int i = 1; i < bar->count(); ++i)
            QVERIFY(bar->tabRect(i).x() < bar->tabRect(i - 1).x());
        QVERIFY(bar->mapTo(&fresh.window, bar->tabRect(0).topRight()).x() >
                bar->mapTo(&fresh.window, bar->tabRect(9).topRight()).x());

        ui.tabs->setCurrentIndex(0);
        settle();
        QCOMPARE(ui.show_label->size(), QSize(200, 200));

        ui.tabs->setCurrentIndex(5);
        settle();
        QCOMPARE(ui.lbSelReaderImg->size(), QSize(100, 135));
        QCOMPARE(ui.scrollCBZhaiyao->height(), 30);
        // Only an upper bound is set in the form for this panel, so the test asks for no exact
        // height.
        QVERIFY(ui.scrollJLTxt_2->height() <= 100);

        ui.tabs->setCurrentIndex(6);
        settle();
        for (QLineEdit *edit : {ui.txtItemSCZDgh, ui.txtITEMBIAOSHIgh, ui.txtIZhaiyaogh})
            QCOMPARE(edit->width(), 150);
        QVERIFY(ui.txtGuihuanJilu->height() <= 270);
        // In the narrower windows the minimum widths of the contents can override the stretch
        // factors, so the proportion is tested only in the wide one.
        if (roomy) {
            // The cast avoids integer division, which would turn 1.5 into 1. The tolerance accepts
            // ratios between 1.45 and 1.55, enough for rounding to whole pixels.
            const double returnsRatio = double(ui.groupBox_16->width()) / ui.groupBox_15->width();
            QVERIFY2(qAbs(returnsRatio - 1.5) < 0.05, qPrintable(QString::number(returnsRatio)));
        }

        ui.tabs->setCurrentIndex(7);
        settle();
        for (QLineEdit *edit : {ui.txtRSCJl, ui.txtRNameJl, ui.txtISCJl, ui.txtIBiaoshiJl, ui.txtIZhaiyaoJl})
            QVERIFY2(edit->width() <= 100, qPrintable(edit->objectName()));
        // the result grid takes what the filter row and the query block leave
        QVERIFY(ui.groupBox_17->height() - ui.widget_53->geometry().bottom() < 10);
        if (roomy) {
            // Both are layouts and have no row in the inventory, so their existence is checked
            // here before their geometry is read.
            const auto *readers = fresh.find<QLayout>(QStringLiteral("verticalLayout_jlReaderQueries"));
            const auto *items = fresh.find<QLayout>(QStringLiteral("verticalLayout_jlItemQueries"));
            QVERIFY(readers && items);
            // The reader queries should be a third wider than the item queries, for example 800
            // pixels to 600.
            const double recordsRatio = double(readers->geometry().width()) / items->geometry().width();
            QVERIFY2(qAbs(recordsRatio - 4.0 / 3.0) < 0.05, qPrintable(QString::number(recordsRatio)));
            // This panel stays at its preferred width, so the extra width of a large window goes
            // to its neighbours.
            QCOMPARE(ui.widget_74->width(), ui.widget_74->sizeHint().width());
        }
    }
};

// Creates the QApplication before the test object and then runs its slots, so initTestCase() can
// already set a style and build widgets.
QTEST_MAIN(LayoutInventory)
#include "tst_layout.moc"
