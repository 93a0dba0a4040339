// The real window at the size it starts with, styled as the program styles it: every caption of
// every tab is whole with the window's font, before and after a server filled in its vocabulary;
// wider fonts widen the window, and a smaller window scrolls its pages instead of cutting them.
#include "app/InputLook.h"
#include "app/WindowFit.h"
#include "support/DeskFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QtTest>

#include <algorithm>

using namespace desk::test;

namespace {

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The width a widget's caption needs, or 0 for a widget without one.
int captionWidth(const QWidget *widget) {
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text().isEmpty() ? 0 : button->minimumSizeHint().width();
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty() || label->wordWrap())
            return 0;
        return label->minimumSizeHint().width();
    }
    if (const auto *box = qobject_cast<const QGroupBox *>(widget))
        return box->title().isEmpty() ? 0 : box->fontMetrics().horizontalAdvance(box->title());
    return 0;
}

// Every shown caption on each tab page (and in the parts of the window around the tabs) that is
// narrower than its text.
QStringList cutCaptions(MainWindow *window) {
    QStringList cut;
    for (int index = 0; index < window->tabs->count(); ++index) {
        window->tabs->setCurrentIndex(index);
        // Tab 8 holds tabs of its own: every one of its pages is looked at.
        const int innerPages = index == 8 ? window->tabsOverdue->count() : 1;
        for (int inner = 0; inner < innerPages; ++inner) {
            if (index == 8)
                window->tabsOverdue->setCurrentIndex(inner);
            settle();
            for (const QWidget *widget : window->findChildren<QWidget *>()) {
                if (!widget->isVisibleTo(window))
                    continue;
                const int needed = captionWidth(widget);
                if (widget->width() < needed)
                    cut << QStringLiteral("tab %1.%2: %3 (%4 of %5 px)")
                               .arg(index)
                               .arg(inner)
                               .arg(widget->objectName())
                               .arg(widget->width())
                               .arg(needed);
            }
        }
        if (index == 8)
            window->tabsOverdue->setCurrentIndex(0);
    }
    cut.removeDuplicates();
    if (!cut.isEmpty())
        cut << QStringLiteral("window %1 x %2, form minimum width %3")
                   .arg(window->width())
                   .arg(window->height())
                   .arg(window->centralWidget()->layout()->minimumSize().width());
    return cut;
}

// The pages that scroll at the window's present size, with what they need.
QStringList scrollingPages(MainWindow *window) {
    QStringList scrolling;
    for (int index = 0; index < window->tabs->count(); ++index) {
        window->tabs->setCurrentIndex(index);
        settle();
        const auto *area = qobject_cast<QScrollArea *>(window->tabs->widget(index));
        if (area && (area->horizontalScrollBar()->maximum() > 0 || area->verticalScrollBar()->maximum() > 0))
            scrolling << QStringLiteral("tab %1: page needs %2 x %3, shown in %4 x %5")
                             .arg(index)
                             .arg(area->widget()->minimumSizeHint().width())
                             .arg(area->widget()->minimumSizeHint().height())
                             .arg(area->viewport()->width())
                             .arg(area->viewport()->height());
    }
    window->tabs->setCurrentIndex(0);
    return scrolling;
}

} // namespace

class StartSizeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setFont(desk::deskFont());
    }

    // The window's font lets the form keep the size it was drawn for: every caption whole, no page
    // scrolling, before and after a server filled in its vocabulary.
    void everyCaptionIsWhole() {
        DeskFixture f;
        desk::set_lineedit_focus_style(f.window());
        f.show();
        settle();
        QCOMPARE(f->size(), QSize(1230, 663));
        QStringList cut = cutCaptions(f.window());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        QStringList scrolling = scrollingPages(f.window());
        QVERIFY2(scrolling.isEmpty(), qPrintable(scrolling.join(QLatin1Char('\n'))));

        // The server's names of columns and options fill labels and captions.
        QVERIFY(f.connectAndLogin());
        cut = cutCaptions(f.window());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        scrolling = scrollingPages(f.window());
        QVERIFY2(scrolling.isEmpty(), qPrintable(scrolling.join(QLatin1Char('\n'))));
    }

    // A font wider than the form was drawn for (a school's own choice of face) widens the window
    // at start to what the widest page needs, so again nothing is cut and nothing scrolls.
    void widerFontsWidenTheWindow() {
        QFont wide = desk::deskFont();
        wide.setPixelSize(15);
        QApplication::setFont(wide);
        const auto restore = qScopeGuard([] { QApplication::setFont(desk::deskFont()); });
        DeskFixture f;
        desk::set_lineedit_focus_style(f.window());
        f.show();
        settle();
        QVERIFY2(f->width() > 1230, qPrintable(QString::number(f->width())));
        QCOMPARE(f->height(), 663);
        const QStringList cut = cutCaptions(f.window());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        const QStringList scrolling = scrollingPages(f.window());
        QVERIFY2(scrolling.isEmpty(), qPrintable(scrolling.join(QLatin1Char('\n'))));
    }

    // Made smaller than its pages need, the window keeps every caption whole: the pages scroll.
    void smallerWindowScrollsThePages() {
        DeskFixture f;
        desk::set_lineedit_focus_style(f.window());
        f.show();
        settle();
        f->resize(780, 560);
        settle();
        QVERIFY2(f->width() <= 780 && f->height() <= 560,
                 qPrintable(QStringLiteral("%1 x %2").arg(f->width()).arg(f->height())));
        QVERIFY(f.connectAndLogin());
        const QStringList cut = cutCaptions(f.window());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        QVERIFY(!scrollingPages(f.window()).isEmpty());
        QCOMPARE(f->tabs->height(), 380);
    }
};

QTEST_MAIN(StartSizeTest)
#include "tst_startsize.moc"
