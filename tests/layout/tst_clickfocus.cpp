// A click on an option of the desk tabs must not swallow the next scan: the option toggles, the
// keyboard focus stays in the scan field that had it, and a burst of keys typed right after the
// click lands there. Keyboard users still reach every option with Tab.
#include "app/InputLook.h"
#include "app/WindowFit.h"
#include "support/DeskFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyleFactory>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <set>

using namespace desk::test;

namespace {

struct Row {
    int tab;
    const char *field;
    std::vector<const char *> controls;
};

// Every option box, radio button and clear button of tabs 5, 6 and 7, with the scan field that
// holds the focus when it is clicked.
const Row rows[] = {
    {5, "txtReaderCode", {"cbXTianshu", "cbSoundR", "cbSounJCState", "rbAnUserName", "rbAnUserSCZD",
                          "btReaderNameClear", "cbZhaiyao", "cbSoundJ", "rbAnItemQita", "rbAnItemSCZD"}},
    {5, "txtSelItem", {"cbShoutiaoJiechu", "cbItem9str", "cbNoDbJiechu", "cbLianxuJiechu", "cbSoundJ", "cbZhaiyao",
                       "rbAnItemQita", "rbAnItemSCZD", "summary field box"}},
    {6, "txtItemSCZDgh", {"cbSounGHState", "cbSoundgh"}},
    {6, "txtUserSCZDgh", {"cbSounGHState", "cbSoundgh"}},
    {7, "txtRSCJl", {"rbJiangxuJl", "rbShengxuJl", "rbWeihuanJilu", "rbYihuanJilu", "rbAllJilu", "cbNolimitRiqiJl",
                     "rbRNjingqueJl", "rbRNmohuJl", "rbReduFirstJl_2", "rbReduAllJl_2", "rbReduFirstJl",
                     "rbReduAllJl", "btJlClearStart", "btJlClearEnd"}},
};

bool isOption(const QAbstractButton *button) {
    return qobject_cast<const QCheckBox *>(button) || qobject_cast<const QRadioButton *>(button);
}

} // namespace

class ClickFocusTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeskFixture> desk;

    QAbstractButton *control(const QString &name) const {
        if (name == QLatin1String("summary field box")) // made at run time from the server's summary fields
            return (*desk)->PnlCBZhaiyao->findChild<QCheckBox *>();
        return (*desk)->findChild<QAbstractButton *>(name);
    }

private slots:
    void initTestCase() {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setFont(desk::deskFont());
        desk = std::make_unique<DeskFixture>();
        desk::set_lineedit_focus_style(desk->window());
        desk->show();
        QVERIFY(desk->connectAndLogin());
    }
    void cleanupTestCase() { desk.reset(); }

    void clickKeepsTheScanField_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("name");
        for (const Row &row : rows)
            for (const char *name : row.controls)
                QTest::addRow("%s after %s", row.field, name)
                    << row.tab << QString::fromLatin1(row.field) << QString::fromLatin1(name);
    }

    void clickKeepsTheScanField() {
        QFETCH(int, tab);
        QFETCH(QString, field);
        QFETCH(QString, name);
        MainWindow *window = desk->window();
        window->tabs->setCurrentIndex(tab);
        auto *scanField = window->findChild<QLineEdit *>(field);
        QAbstractButton *button = control(name);
        QVERIFY(scanField && button);
        scanField->clear();
        scanField->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), scanField);

        const bool wasChecked = button->isChecked();
        // On the box or circle itself: a check box may be laid out wider than its caption.
        const QPoint onIt = isOption(button) ? QPoint(7, button->height() / 2) : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, onIt);
        if (qobject_cast<QRadioButton *>(button))
            QVERIFY(button->isChecked());
        else if (button->isCheckable())
            QCOMPARE(button->isChecked(), !wasChecked);
        QCOMPARE(QApplication::focusWidget(), scanField);

        // The scanner's burst, as key presses from the window system to whatever holds the focus.
        for (const char key : QByteArrayLiteral("S2023004"))
            QTest::keyClick(window->windowHandle(), key);
        QCOMPARE(scanField->text(), QStringLiteral("S2023004"));
        QCOMPARE(QApplication::focusWidget(), scanField);
        scanField->clear();
    }

    // The table holds every option of the three tabs, and Tab from the scan field reaches each one.
    void everyOptionIsListedAndReachedByTab() {
        MainWindow *window = desk->window();
        for (const int tab : {5, 6, 7}) {
            std::set<QString> listed;
            const char *start = nullptr;
            for (const Row &row : rows)
                if (row.tab == tab) {
                    start = start ? start : row.field;
                    for (const char *name : row.controls)
                        listed.insert(QString::fromLatin1(name));
                }
            window->tabs->setCurrentIndex(tab);
            QWidget *page = window->tabs->currentWidget();
            std::set<QAbstractButton *> options;
            for (QAbstractButton *button : page->findChildren<QAbstractButton *>())
                if (isOption(button) && button->parentWidget() != window->PnlCBZhaiyao) {
                    QVERIFY2(listed.count(button->objectName()), qPrintable(button->objectName()));
                    options.insert(button);
                }
            // Forwards with Tab and backwards with Shift+Tab; a group of radio buttons is one stop
            // (its checked button), within which the arrow keys choose.
            auto *field = window->findChild<QLineEdit *>(QString::fromLatin1(start));
            for (const Qt::KeyboardModifier direction : {Qt::NoModifier, Qt::ShiftModifier}) {
                field->setFocus(Qt::OtherFocusReason);
                QTRY_COMPARE(QApplication::focusWidget(), field);
                for (int step = 0; step < 60 && !options.empty(); ++step) {
                    QTest::keyClick(window->windowHandle(), Qt::Key_Tab, direction);
                    const auto *reached = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
                    for (auto it = options.begin(); it != options.end();) {
                        const bool sameGroup = reached && qobject_cast<const QRadioButton *>(reached) &&
                                               qobject_cast<QRadioButton *>(*it) &&
                                               reached->parentWidget() == (*it)->parentWidget();
                        it = (*it == reached || sameGroup) ? options.erase(it) : std::next(it);
                    }
                }
            }
            QStringList missed;
            for (const QAbstractButton *button : options)
                missed << button->objectName();
            QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("tab %1: ").arg(tab) + missed.join(QLatin1Char(' '))));
        }
    }
};

QTEST_MAIN(ClickFocusTest)
#include "tst_clickfocus.moc"
