// Pictures of every tab as a desk worker sees them with the demo data, for people to look at (not
// a test): the real window started as the program starts it, offscreen, at the sizes it has on
// 1280 x 1024 and 1366 x 768 screens (as started, and maximised), after a few desk steps, with
// the drop-down lists and the calendar open. Writes PNG files into the folder given.
//
// usage: tab_walk OUTPUT_FOLDER
#include "app/ChineseInterface.h"
#include "app/InputLook.h"
#include "app/WindowFit.h"
#include "support/DeskFixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QtTest>

#include <iostream>

using namespace desk::test;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}

void scan(QLineEdit *field, const QString &code) {
    field->setFocus(Qt::OtherFocusReason);
    field->clear();
    QTest::keyClicks(field, code);
    QTest::keyClick(field, Qt::Key_Return);
    settle();
}

QString folder;

void save(QWidget *widget, const QString &name) {
    settle();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    std::cout << qPrintable(path) << std::endl;
}

void saveList(QComboBox *combo, const QString &name) {
    combo->showPopup();
    settle();
    QAbstractItemView *view = combo->view();
    if (combo->count() > 1)
        view->setCurrentIndex(view->model()->index(1, 0));
    save(view->window(), name);
    combo->hidePopup();
}

void saveCalendar(QDateTimeEdit *picker, const QString &name) {
    settle();
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 6, picker->height() / 2));
    settle();
    save(picker->calendarWidget()->window(), name);
    picker->calendarWidget()->window()->hide();
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    desk::useChineseInterface();
    QApplication::setFont(desk::deskFont());
    folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    DeskFixture f;
    // With the simulated fingerprint reader in its place, as the demo has it.
    const QString engine = qEnvironmentVariable("DESK_RUN_DIR") + QStringLiteral("/lib/arm_64/libfpengine.so");
    if (QFile::exists(engine) && QDir().mkpath(QStringLiteral("lib/arm_64")))
        QFile::copy(engine, QStringLiteral("lib/arm_64/libfpengine.so"));
    f.reopen();
    MainWindow *w = f.window();
    desk::set_lineedit_focus_style(w);
    f.show();
    settle();
    save(w, QStringLiteral("start-login"));
    if (!f.connectAndLogin()) {
        std::cerr << "no login" << std::endl;
        return 1;
    }
    // Five students borrow an item each (the log fills), then a teacher borrows one, is looked up
    // again and scans the same item, which is already out to them.
    const QStringList items = f.freeItems(6);
    w->tabs->setCurrentIndex(5);
    scan(w->txtReaderCode, QStringLiteral("S2023004"));
    scan(w->txtSelItem, items.value(0));
    save(w, QStringLiteral("lending-tab")); // the README's picture
    for (int i = 1; i < 5; ++i) {
        scan(w->txtReaderCode, QStringLiteral("S202300%1").arg(i + 1));
        scan(w->txtSelItem, items.value(i));
    }
    w->cbXTianshu->setChecked(false);
    scan(w->txtReaderCode, QStringLiteral("T1001"));
    scan(w->txtSelItem, items.value(5));
    w->cbXTianshu->setChecked(false);
    scan(w->txtReaderCode, QStringLiteral("T1001"));
    scan(w->txtSelItem, items.value(5));
    // A row of the item grid selected, as after a click.
    w->dataGridSelItem_2->selectRow(0);

    const struct {
        const char *name;
        QSize size;
    } sizes[] = {
        {"start", w->size()}, {"1280x1024-max", QSize(1280, 1024 - 60)}, {"1366x768-max", QSize(1366, 768 - 60)}};
    for (const auto &size : sizes) {
        w->resize(size.size);
        settle();
        for (int index : {0, 5, 6, 7, 8, 9}) {
            w->tabs->setCurrentIndex(index);
            save(w, QStringLiteral("%1-tab%2").arg(QString::fromLatin1(size.name)).arg(index));
        }
    }
    w->resize(sizes[0].size);
    w->tabs->setCurrentIndex(5);
    saveList(w->cmbSelItem, QStringLiteral("list-cmbSelItem"));
    w->tabs->setCurrentIndex(7);
    saveList(w->cbRDepartJl, QStringLiteral("list-cbRDepartJl"));
    saveCalendar(w->datepickerJlStart, QStringLiteral("calendar-datepickerJlStart"));
    // The records grid with a row selected.
    w->btNoZDSel->click();
    w->dataGridJilu->selectRow(1);
    save(w, QStringLiteral("tab7-query"));
    w->tabs->setCurrentIndex(8);
    saveList(w->cmbOverdueClass, QStringLiteral("list-cmbOverdueClass"));
    return 0;
}
