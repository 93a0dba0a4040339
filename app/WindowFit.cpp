#include "app/WindowFit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTabWidget>

#include <algorithm>

namespace desk {

QFont deskFont() {
    QFont font;
    // Debian's compact CJK face first, then the other CJK faces a school's machine may have; the
    // first one installed draws the Latin letters too, so a line never mixes two widths.
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("SimSun"), QStringLiteral("Microsoft YaHei")});
    font.setPixelSize(12);
    return font;
}

namespace {

// A scroll area that gives its page the viewport's size but never less than the page's minimum.
// (A resizable QScrollArea sizes a page whose layout holds a word-wrapped label by the heights the
// page would prefer, and so scrolled pages that fit.)
class PageScrollArea : public QScrollArea {
public:
    PageScrollArea() {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(false);
    }

    void fitPage() {
        QWidget *page = widget();
        if (!page)
            return;
        const QSize needed = page->minimumSizeHint().expandedTo(page->minimumSize());
        QSize shown = maximumViewportSize();
        const int barWidth = verticalScrollBar()->sizeHint().width();
        const int barHeight = horizontalScrollBar()->sizeHint().height();
        bool sideways = needed.width() > shown.width();
        bool upright = needed.height() > shown.height() - (sideways ? barHeight : 0);
        sideways = sideways || needed.width() > shown.width() - (upright ? barWidth : 0);
        shown -= QSize(upright ? barWidth : 0, sideways ? barHeight : 0);
        page->resize(shown.expandedTo(needed));
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QScrollArea::resizeEvent(event);
        fitPage();
    }
    bool event(QEvent *event) override {
        // The page's layout asks for this (through the viewport) whenever its needs change.
        if (event->type() == QEvent::LayoutRequest)
            fitPage();
        return QScrollArea::event(event);
    }
};

} // namespace

void makePagesScroll(QTabWidget *tabs) {
    const int current = tabs->currentIndex();
    for (int index = 0; index < tabs->count(); ++index) {
        QWidget *page = tabs->widget(index);
        if (!page->layout())
            continue; // an empty placeholder has nothing to scroll
        const QString caption = tabs->tabText(index);
        const QIcon icon = tabs->tabIcon(index);
        const QString tip = tabs->tabToolTip(index);
        const bool enabled = tabs->isTabEnabled(index);

        auto *area = new PageScrollArea;
        area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
        // Scroll bars at the right and the bottom, contents starting at the left, as the pages read.
        area->setLayoutDirection(Qt::LeftToRight);
        // The scan fields' Tab chain passes through the controls only, never the area itself.
        area->setFocusPolicy(Qt::NoFocus);
        tabs->removeTab(index);
        area->setWidget(page);
        // The tab widget's pane shows through, as it did behind the page.
        page->setAutoFillBackground(false);
        area->viewport()->setAutoFillBackground(false);
        area->fitPage();
        tabs->insertTab(index, area, icon, caption);
        tabs->setTabToolTip(index, tip);
        tabs->setTabEnabled(index, enabled);
    }
    tabs->setCurrentIndex(current);
}

namespace {

int pageMinimumWidth(const QWidget *page) {
    return std::max(page->minimumSize().width(), page->minimumSizeHint().width());
}

} // namespace

int widthForPages(const QMainWindow *window, const QTabWidget *tabs) {
    // All pages share the current page's width in the tab widget's stack.
    const QWidget *current = tabs->currentWidget();
    const auto *currentArea = qobject_cast<const QScrollArea *>(current);
    const int viewport = currentArea ? currentArea->maximumViewportSize().width() : current->width();
    int missing = 0;
    for (int index = 0; index < tabs->count(); ++index)
        if (const auto *area = qobject_cast<const QScrollArea *>(tabs->widget(index)); area && area->widget())
            missing = std::max(missing, pageMinimumWidth(area->widget()) - viewport);
    return window->width() + missing;
}

void fitStartSize(QMainWindow *window, const QTabWidget *tabs) {
    window->ensurePolished();
    if (QLayout *layout = window->layout())
        layout->activate(); // the pages' geometry for the current size
    QSize size(widthForPages(window, tabs), window->height());
    const QScreen *screen = window->screen();
    if (!screen || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        window->resize(size);
        return;
    }
    // The frame is known only once a window manager framed the window; keepFrameOnScreen then
    // takes it into account.
    const QRect area = screen->availableGeometry();
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    size = size.boundedTo(area.size() - frame).expandedTo(window->minimumSize());
    window->resize(size);
    const QSize outer = size + frame;
    window->move(area.left() + std::max(0, (area.width() - outer.width()) / 2),
                 area.top() + std::max(0, (area.height() - outer.height()) / 2));
}

bool keepFrameOnScreen(QMainWindow *window) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return true;
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    if (frame == inner)
        return false;
    const QScreen *screen = window->screen();
    if (!screen)
        return true;
    const QRect area = screen->availableGeometry();
    if (area.contains(frame))
        return true;
    const QSize around = frame.size() - inner.size();
    const QSize size = inner.size().boundedTo(area.size() - around).expandedTo(window->minimumSize());
    window->resize(size);
    const QSize outer = size + around;
    const int x = std::max(area.left(), std::min(frame.left(), area.left() + area.width() - outer.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.top() + area.height() - outer.height()));
    window->move(x, y);
    return true;
}

QPixmap scaledForLabel(const QPixmap &picture, const QSize &size, const QWidget *label) {
    const qreal ratio = label->devicePixelRatioF();
    QPixmap scaled = picture.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace desk
