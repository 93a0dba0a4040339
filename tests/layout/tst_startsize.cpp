// The real window at the size it starts with, styled as the program styles it: every caption of
// every tab is whole with this machine's fonts, before and after a server filled in its vocabulary.
#include "app/InputLook.h"
#include "support/DeskFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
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
        settle();
        for (const QWidget *widget : window->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(window))
                continue;
            const int needed = captionWidth(widget);
            if (widget->width() < needed)
                cut << QStringLiteral("tab %1: %2 (%3 of %4 px)")
                           .arg(index)
                           .arg(widget->objectName())
                           .arg(widget->width())
                           .arg(needed);
        }
    }
    cut.removeDuplicates();
    if (!cut.isEmpty())
        cut << QStringLiteral("window %1 x %2, form minimum width %3")
                   .arg(window->width())
                   .arg(window->height())
                   .arg(window->centralWidget()->layout()->minimumSize().width());
    return cut;
}

} // namespace

class StartSizeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void everyCaptionIsWhole() {
        DeskFixture f;
        desk::set_lineedit_focus_style(f.window());
        f.show();
        settle();
        // The form's height stays; the width is the form's own or what these fonts need.
        QCOMPARE(f->height(), 663);
        QVERIFY(f->width() >= 1230);
        // No wider than that: the form gets exactly its minimum when the fonts need more.
        const int around = f->width() - f->centralWidget()->width();
        QCOMPARE(f->width(), std::max(1230, f->centralWidget()->layout()->minimumSize().width() + around));
        QStringList cut = cutCaptions(f.window());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));

        // The server's names of columns and options fill labels and captions.
        QVERIFY(f.connectAndLogin());
        cut = cutCaptions(f.window());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    // Fonts that fit the form keep its size.
    void fittingFontsKeepTheFormsSize() {
        const QFont original = QApplication::font();
        QFont small = original;
        small.setPixelSize(6);
        QApplication::setFont(small);
        {
            DeskFixture f;
            f.show();
            settle();
            QVERIFY(f->centralWidget()->layout()->minimumSize().width() < 1230);
            QCOMPARE(f->size(), QSize(1230, 663));
        }
        QApplication::setFont(original);
    }
};

QTEST_MAIN(StartSizeTest)
#include "tst_startsize.moc"
