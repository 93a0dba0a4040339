// What a desk worker sees, read from what is drawn, at the sizes the window has on 1280 x 1024 and
// 1366 x 768 screens: every drop-down list's highlighted entry and the calendar's header stand out
// from their background, the toolkit's own texts are Chinese, the messages and the newest log line
// are whole, and the verdict and a lend's message are on the screen before the voice and the cue.
#include "app/ChineseInterface.h"
#include "app/Dialogs.h"
#include "app/InputLook.h"
#include "app/WindowFit.h"
#include "support/DeskFixture.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <map>

using namespace desk::test;

namespace {

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

void scan(QLineEdit *field, const QString &code) {
    field->setFocus(Qt::OtherFocusReason);
    field->clear();
    QTest::keyClicks(field, code);
    QTest::keyClick(field, Qt::Key_Return);
}

// WCAG's relative luminance and contrast ratio (4.5 is the least for text of this size).
double luminance(QRgb rgb) {
    const auto linear = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of what is written in `rect` of `image` against its background: the commonest
// colour there is the background, the text's strokes are the pixels farthest from it.
double textContrast(const QImage &image, const QRect &rect) {
    std::map<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    QRgb background = 0;
    int most = -1;
    for (const auto &[colour, count] : counts)
        if (count > most)
            most = count, background = colour;
    double best = 1;
    for (const auto &[colour, count] : counts)
        best = std::max(best, contrast(colour, background));
    return best;
}

// What the screen shows of `widget` now: its part of the window's backing store, which is what the
// display gets (QWidget::grab would draw it anew from its current state instead).
QImage onScreen(MainWindow *window, QWidget *widget) {
    const QRect rect(widget->mapTo(window, QPoint()), widget->size());
    return window->screen()->grabWindow(window->winId()).toImage().copy(rect).convertToFormat(QImage::Format_RGB32);
}

// How many pixels two pictures of a widget differ in (all, when their sizes differ).
int differing(const QImage &a, const QImage &b) {
    if (a.size() != b.size())
        return std::max(a.width() * a.height(), b.width() * b.height());
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// `widget` as the window draws it from its state now.
QImage drawnNow(MainWindow *window, QWidget *widget) {
    return window->grab(QRect(widget->mapTo(window, QPoint()), widget->size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A label's text is whole: on one line within its width, or wrapped with the height its lines need,
// and the label is not cut by the panel around it.
QString cutLabel(QLabel *label) {
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    const bool fits = needed <= label->contentsRect().width() ||
                      (label->wordWrap() && label->heightForWidth(label->width()) <= label->height());
    if (!fits || label->visibleRegion().boundingRect() != label->rect())
        return QStringLiteral("%1 cut: %2 x %3 for \"%4\"")
            .arg(label->objectName())
            .arg(label->width())
            .arg(label->height())
            .arg(label->text());
    return {};
}

// Makes the tab pages holding `widget` current, so that it is shown.
void showPageOf(QWidget *widget) {
    for (QWidget *page = widget; page; page = page->parentWidget())
        if (auto *tabs =
                qobject_cast<QTabWidget *>(page->parentWidget() ? page->parentWidget()->parentWidget() : nullptr))
            tabs->setCurrentWidget(page);
}

} // namespace

class DrawingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QVERIFY2(desk::useChineseInterface(), "Qt's Chinese translation is missing (qttranslations5-l10n)");
        QApplication::setFont(desk::deskFont());
    }

    // The window as started on either screen (the form's size), and maximised on each.
    void drawnReadably_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("as started") << QSize();
        QTest::newRow("1280x1024 maximised") << QSize(1280, 1024 - 60);
        QTest::newRow("1366x768 maximised") << QSize(1366, 768 - 60);
    }
    void drawnReadably() {
        QFETCH(QSize, size);
        DeskFixture f;
        MainWindow *w = f.window();
        desk::set_lineedit_focus_style(w);
        f.show();
        if (size.isValid())
            w->resize(size);
        QVERIFY(f.connectAndLogin());
        QStringList faults;

        // The highlighted entry of every drop-down list.
        for (QComboBox *combo : w->findChildren<QComboBox *>()) {
            if (combo->count() < 2)
                combo->addItems({QStringLiteral("初二(1)班"), QStringLiteral("初三(3)班")});
            showPageOf(combo);
            combo->showPopup();
            QAbstractItemView *view = combo->view();
            const QModelIndex entry = view->model()->index(1, combo->modelColumn());
            view->setCurrentIndex(entry);
            settle();
            // The entry's row where the list shows it (the row may be wider than the list).
            const QRect rect = QRect(view->viewport()->mapTo(view->window(), view->visualRect(entry).topLeft()),
                                     view->visualRect(entry).size()) &
                               QRect(view->viewport()->mapTo(view->window(), QPoint()), view->viewport()->size());
            const double ratio = textContrast(view->window()->grab().toImage(), rect);
            if (ratio < 4.5)
                faults << QStringLiteral("%1: highlighted entry contrast %2").arg(combo->objectName()).arg(ratio);
            combo->hidePopup();
        }

        // The calendar: month and year readable, day names Chinese, today's month.
        QDateTimeEdit *picker = w->datepickerJlStart;
        w->tabs->setCurrentIndex(7);
        settle();
        // A click on the drop-down arrow at the editor's right end.
        QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 6, picker->height() / 2));
        settle();
        QCalendarWidget *calendar = picker->calendarWidget();
        QVERIFY(calendar->isVisible());
        const QImage popup = calendar->window()->grab().toImage();
        for (const char *name : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"}) {
            const auto *button = calendar->findChild<QToolButton *>(QLatin1String(name));
            const QRect rect(button->mapTo(calendar->window(), QPoint()), button->size());
            if (const double ratio = textContrast(popup, rect); ratio < 4.5)
                faults << QStringLiteral("%1: contrast %2").arg(QLatin1String(name)).arg(ratio);
        }
        const auto *days = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
        if (!days->model()->data(days->model()->index(0, 1)).toString().startsWith(QStringLiteral("周")))
            faults << QStringLiteral("day name %1").arg(days->model()->data(days->model()->index(0, 1)).toString());
        const QDate today = f.fakes.clock.date();
        if (calendar->yearShown() != today.year() || calendar->monthShown() != today.month())
            faults << QStringLiteral("calendar opens at %1-%2").arg(calendar->yearShown()).arg(calendar->monthShown());
        calendar->window()->hide();
        if (!w->txtJhStartValue->text().isEmpty())
            faults << QStringLiteral("opening the calendar set the date");

        // Lends as at the desk: a teacher borrows six items, one scan pair each, then scans the
        // last again. When the name starts, the screen shows the verdict and the name as it does
        // once the step has ended and the window painted (and each changed in the step); when the
        // lend's cue starts, it shows the lend's message and log line as the window draws them then
        // (the step resets the panel around them after the cue), give or take the odd pixel of a
        // glyph's edge: far closer than to what it showed before.
        QWidget *const verdict[] = {w->tbReaderKejie, w->tbReaderName};
        QWidget *const lent[] = {w->lbJiechuTishi, w->txtJiechuJilu};
        std::vector<std::pair<QWidget *, QImage>> before, atName;
        int sounds = 0;
        const auto shownBefore = [&before](QWidget *widget) {
            for (const auto &[earlier, image] : before)
                if (earlier == widget)
                    return image;
            return QImage();
        };
        f.fakes.sound->onSound = [&](const QString &event) {
            if (event.startsWith(QStringLiteral("say:"))) {
                ++sounds;
                for (QWidget *shown : verdict)
                    atName.emplace_back(shown, onScreen(w, shown));
            } else if (event == QStringLiteral("mp3:lib/jiechu.mp3")) {
                ++sounds;
                for (QWidget *shown : lent)
                    if (const QImage drawn = drawnNow(w, shown);
                        differing(onScreen(w, shown), drawn) * 5 > differing(shownBefore(shown), drawn))
                        faults << QStringLiteral("%1 was not on the screen at the cue").arg(shown->objectName());
            }
        };
        const auto step = [&](QLineEdit *field, const QString &code) {
            settle();
            before.clear();
            atName.clear();
            sounds = 0;
            for (QWidget *shown : {verdict[0], verdict[1], lent[0], lent[1]})
                before.emplace_back(shown, onScreen(w, shown));
            scan(field, code);
            settle();
            for (const auto &[shown, image] : atName) {
                const QImage settled = onScreen(w, shown);
                if (image != settled)
                    faults << QStringLiteral("%1 was not on the screen at the name").arg(shown->objectName());
                for (const auto &[earlier, was] : before)
                    if (earlier == shown && was == settled)
                        faults << QStringLiteral("%1 did not change on the screen").arg(shown->objectName());
            }
        };
        // The newest line of the lending log is whole in the part of the log the window shows.
        const auto newestLineWhole = [&] {
            QTextEdit *log = w->txtJiechuJilu;
            QRectF line = log->document()->documentLayout()->blockBoundingRect(log->document()->lastBlock());
            line.translate(0, -log->verticalScrollBar()->value());
            const QRect lineRect = line.toAlignedRect().adjusted(0, 0, 0, -1);
            const QRect shown = log->viewport()->visibleRegion().boundingRect();
            if (!shown.contains(lineRect))
                faults << QStringLiteral("with %1 lines the newest log line (y %2 to %3) is not whole in y %4 to %5")
                              .arg(log->document()->blockCount())
                              .arg(lineRect.top())
                              .arg(lineRect.bottom())
                              .arg(shown.top())
                              .arg(shown.bottom());
        };
        w->tabs->setCurrentIndex(5);
        settle();
        w->cbXTianshu->setChecked(false); // the demo's teacher has an overdue loan
        const QStringList items = f.freeItems(6);
        QCOMPARE(items.size(), 6);
        for (const QString &item : items) {
            step(w->txtReaderCode, QStringLiteral("T1001"));
            QCOMPARE(sounds, 1);
            step(w->txtSelItem, item);
            QCOMPARE(sounds, 1);
            newestLineWhole();
        }
        f.fakes.sound->onSound = nullptr;
        QCOMPARE(f.fakes.sound->events.count(QStringLiteral("say:张秀英")), 6);
        QCOMPARE(f.fakes.sound->events.count(QStringLiteral("mp3:lib/jiechu.mp3")), 6);
        scan(w->txtReaderCode, QStringLiteral("T1001"));
        scan(w->txtSelItem, items.last());
        settle();
        QVERIFY2(w->lbJiechuTishi->text().endsWith(QStringLiteral("不再重复借出。")),
                 qPrintable(w->lbJiechuTishi->text()));
        faults << cutLabel(w->lbJiechuTishi);
        const int summaryNeeds = w->txtNoDbJiechu->fontMetrics().horizontalAdvance(w->txtNoDbJiechu->text());
        if (w->txtNoDbJiechu->width() < summaryNeeds + 8)
            faults << QStringLiteral("txtNoDbJiechu %1 px wide for %2 px of text")
                          .arg(w->txtNoDbJiechu->width())
                          .arg(summaryNeeds);

        // The returns tab's message for a code that is out on no record.
        w->tabs->setCurrentIndex(6);
        scan(w->txtItemSCZDgh, QStringLiteral("NO-SUCH-ITEM-2024-000000"));
        settle();
        faults << cutLabel(w->lbguihuanTishi);

        faults.removeAll(QString());
        faults.removeDuplicates();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The toolkit's boxes speak Chinese, while the form's own texts stay as written.
    void toolkitTextsChinese() {
        DeskFixture f;
        QCOMPARE(f->windowTitle(), QStringLiteral("Tavirel_借还客户端"));
        QCOMPARE(f->tabs->tabText(5), QStringLiteral("项目借出"));
        QStringList buttons;
        const auto readButtons = [&buttons] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton *button : box->buttons())
                buttons << button->text();
            box->reject();
        };
        desk::WidgetDialogs dialogs;
        QTimer::singleShot(0, readButtons);
        dialogs.question(nullptr, QStringLiteral("确认退出程序"), QStringLiteral("确定要关闭程序吗？"));
        QTimer::singleShot(0, readButtons);
        dialogs.critical(nullptr, QStringLiteral("错误"), QStringLiteral("网址格式不正确。"));
        buttons.sort();
        // "&Yes" is "是(&Y)" in Qt's translation; the mnemonic is not shown.
        for (QString &text : buttons)
            text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
        QCOMPARE(buttons, (QStringList{QStringLiteral("否"), QStringLiteral("是"), QStringLiteral("确定")}));
    }
};

QTEST_MAIN(DrawingTest)
#include "tst_drawing.moc"
