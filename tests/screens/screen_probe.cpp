// The real window on a real X server, started as the program starts it (high-dpi attributes, style,
// font, input look, first show), against the reference server. Prints what it finds and exits 1 when
// the window's frame, the " 登录 " tab or " 用户退出 " leaves the screen's available area, or when
// scrolling the records page does not bring " 查询结果输出为xlsx " into view where a click reaches it.
// screens_test.py runs it on Xvfb screens of several sizes and scale factors.
//
// usage: screen_probe EXPECTED_DEVICE_PIXEL_RATIO
#include "app/ChineseInterface.h"
#include "app/InputLook.h"
#include "app/WindowFit.h"
#include "support/DeskFixture.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QtTest>

#include <iostream>

using namespace desk::test;

namespace {

QStringList failures;

QString text(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

void expectInside(const QString &what, const QRect &shape, const QRect &area) {
    std::cout << qPrintable(what) << ": " << qPrintable(text(shape)) << std::endl;
    if (!area.contains(shape))
        failures << what + QStringLiteral(" ") + text(shape) + QStringLiteral(" is not inside ") + text(area);
}

QRect onScreen(const QWidget *widget, const QRect &rect) {
    return QRect(widget->mapToGlobal(rect.topLeft()), rect.size());
}

// The part of a widget that is shown: not clipped by a scrolled page, a parent or the window.
QRect shownPart(const QWidget *widget) {
    return onScreen(widget, widget->visibleRegion().boundingRect());
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    desk::useChineseInterface();
    QApplication::setFont(desk::deskFont());
    const double ratio = argc > 1 ? QString::fromLatin1(argv[1]).toDouble() : 1.0;

    auto f = std::make_unique<DeskFixture>();
    desk::set_lineedit_focus_style(f->window());
    f->show();
    settle();
    MainWindow *window = f->window();
    const QScreen *screen = window->screen();
    const QRect area = screen->availableGeometry();
    std::cout << "screen " << qPrintable(text(screen->geometry())) << " available " << qPrintable(text(area))
              << " device pixel ratio " << window->devicePixelRatioF() << std::endl;
    if (!qFuzzyCompare(window->devicePixelRatioF(), ratio))
        failures << QStringLiteral("device pixel ratio %1, expected %2").arg(window->devicePixelRatioF()).arg(ratio);
    // Icons are drawn from their full-resolution images, not an enlarged small one.
    const QPixmap icon = window->windowIcon().pixmap(32);
    if (!qFuzzyCompare(icon.devicePixelRatio(), ratio))
        failures << QStringLiteral("window icon drawn at ratio %1").arg(icon.devicePixelRatio());

    expectInside(QStringLiteral("window frame"), window->frameGeometry(), area);
    const QTabBar *bar = window->tabs->tabBar();
    expectInside(QStringLiteral("tab 登录"), onScreen(bar, bar->tabRect(0)), area);
    expectInside(QStringLiteral("tab 登录 shown"), onScreen(bar, bar->tabRect(0)), shownPart(bar));
    expectInside(QStringLiteral("button 用户退出"), onScreen(window->btUserExit, window->btUserExit->rect()), area);
    expectInside(QStringLiteral("button 用户退出 shown"), onScreen(window->btUserExit, window->btUserExit->rect()),
                 shownPart(window->btUserExit));

    // The records tab, scrolled to its end as an operator drags the scroll bars: the export button
    // is shown whole, on the screen, and a click on it starts the export (its question box).
    if (!f->connectAndLogin())
        failures << QStringLiteral("the desk did not connect and log in");
    window->tabs->setCurrentIndex(7);
    settle();
    auto *page = qobject_cast<QScrollArea *>(window->tabs->currentWidget());
    if (!page) {
        failures << QStringLiteral("the records page does not scroll");
    } else {
        std::cout << "records page scrolls " << page->horizontalScrollBar()->maximum() << " x "
                  << page->verticalScrollBar()->maximum() << " px" << std::endl;
        page->horizontalScrollBar()->setValue(page->horizontalScrollBar()->maximum());
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        settle();
    }
    // Where the records tab's buttons are, from the window's top-left (the e2e test clicks there).
    for (const QWidget *button : {static_cast<QWidget *>(window->btNoZDSel), static_cast<QWidget *>(window->btDaochuJl)})
        std::cout << qPrintable(button->objectName()) << " in the window: "
                  << qPrintable(text(QRect(button->mapTo(window, QPoint()), button->size()))) << std::endl;
    QPushButton *exportButton = window->btDaochuJl;
    const QRect button = onScreen(exportButton, exportButton->rect());
    expectInside(QStringLiteral("button 查询结果输出为xlsx"), button, area);
    expectInside(QStringLiteral("button 查询结果输出为xlsx shown"), button, shownPart(exportButton));
    const size_t boxes = f->fakes.dialogs->shown.size();
    QTest::mouseClick(exportButton, Qt::LeftButton);
    if (f->fakes.dialogs->shown.size() == boxes)
        failures << QStringLiteral("a click on the export button showed nothing");

    for (const QString &failure : failures)
        std::cout << "FAIL: " << qPrintable(failure) << std::endl;
    std::cout << (failures.isEmpty() ? "passed" : "failed") << std::endl;
    f.reset();
    return failures.isEmpty() ? 0 : 1;
}
