// What the operator sees of offline work: the banner across the window above the tabs, whole on the
// screens schools have.
#include "lending/LendingDesk.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

using namespace desk::test;

namespace {

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace

class OfflineView : public QObject {
    Q_OBJECT

private slots:
    void the_banner_spans_the_window_above_the_tabs_data();
    void the_banner_spans_the_window_above_the_tabs();
};

void OfflineView::the_banner_spans_the_window_above_the_tabs_data() {
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1280 x 1024") << QSize(1280, 1024);
    QTest::newRow("1366 x 768") << QSize(1366, 768);
}

void OfflineView::the_banner_spans_the_window_above_the_tabs() {
    QFETCH(QSize, screen);
    auto f = lendingDesk();
    const QStringList items = f->freeItems(2);
    QCOMPARE(items.size(), 2);
    // A maximized window: the screen less a panel and the title bar.
    (*f)->resize(screen.width(), screen.height() - 70);
    (*f)->btOffline->click();
    QVERIFY((*f)->offline);
    // Some scans waiting, as the banner then counts them.
    for (int i = 0; i < 2; ++i) {
        scan((*f)->txtReaderCode, QStringLiteral("S2023004"));
        scan((*f)->txtSelItem, items[i]);
    }
    settle();

    const QLabel *banner = (*f)->offlineBanner;
    QVERIFY(banner->isVisible());
    QVERIFY2(banner->text().contains(QStringLiteral("待上传借出")), qPrintable(banner->text()));
    // Everything in the window's coordinates.
    MainWindow *window = f->window();
    const auto rectOf = [window](const QWidget *widget) {
        return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    };
    QWidget *central = window->centralWidget();
    const QRect area = central->layout()->contentsRect().translated(central->mapTo(window, QPoint(0, 0)));
    const QRect bannerRect = rectOf(banner);
    const QRect tabsRect = rectOf((*f)->tabs);
    const QRect panelRect = rectOf((*f)->widget_35);
    const QRect titleRow = central->layout()->itemAt(0)->geometry().translated(central->mapTo(window, QPoint(0, 0)));
    const QString where = QStringLiteral("banner %1,%2 %3x%4 in %5,%6 %7x%8")
                              .arg(bannerRect.x())
                              .arg(bannerRect.y())
                              .arg(bannerRect.width())
                              .arg(bannerRect.height())
                              .arg(area.x())
                              .arg(area.y())
                              .arg(area.width())
                              .arg(area.height());
    // Across the whole central area, above both the tabs and the fingerprint panel beside them.
    QVERIFY2(bannerRect.left() == area.left() && bannerRect.right() == area.right(), qPrintable(where));
    QVERIFY2(bannerRect.bottom() < tabsRect.top() && bannerRect.bottom() < panelRect.top(), qPrintable(where));
    QVERIFY2(bannerRect.top() > titleRow.bottom(), qPrintable(where));
    // Every line whole on one line of its own, and every line shown.
    const QFontMetrics metrics = banner->fontMetrics();
    const QStringList lines = banner->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    const int room = banner->contentsRect().width(); // inside the style sheet's padding
    for (const QString &line : lines)
        QVERIFY2(
            metrics.horizontalAdvance(line) <= room,
            qPrintable(QStringLiteral("%1 px > %2 px: %3").arg(metrics.horizontalAdvance(line)).arg(room).arg(line)));
    QVERIFY2(banner->height() >= lines.size() * metrics.lineSpacing(), qPrintable(where));
    // The tabs are still whole inside the window.
    QVERIFY2(tabsRect.bottom() <= area.bottom(), qPrintable(QStringLiteral("tabs end at %1").arg(tabsRect.bottom())));

    // Online again, the banner takes no room.
    (*f)->btOffline->click();
    settle();
    QVERIFY(!banner->isVisible());
}

QTEST_MAIN(OfflineView)
#include "tst_offlineview.moc"
