#pragma once

#include <QFont>
#include <QPixmap>

class QMainWindow;
class QTabWidget;

namespace desk {

// The application's font: a compact CJK face at 12 px, the size the form was drawn for (9 points at
// 96 dpi). Given in pixels, so it keeps the form's proportions at any dpi and scales with the
// screen's scale factor as every other length of the form does.
QFont deskFont();

// Puts every tab page that has a layout into a frameless scroll area at its own index, caption
// and enabled state. A page narrower or lower than its contents then scrolls instead of cutting
// them, and the window can be made smaller than the pages need. Call before the tabs are wired.
void makePagesScroll(QTabWidget *tabs);

// The width the window needs so that no page scrolls sideways; at least its current width.
int widthForPages(const QMainWindow *window, const QTabWidget *tabs);

// Sets the window's start size (its form's size, widened to the pages' needs) within the screen's
// available area less the window manager's frame, and places it there. On the offscreen platform,
// whose screen is a fixed stand-in, only the widening applies.
void fitStartSize(QMainWindow *window, const QTabWidget *tabs);

// Once the window manager has framed the window: shrinks and moves it so that the frame lies in
// the available area. Returns false while the frame is not yet known.
bool keepFrameOnScreen(QMainWindow *window);

// A picture scaled smoothly to fit a label of the given size (in the window's units), at the
// screen's resolution: on a scaled screen it is drawn sharp rather than enlarged afterwards.
QPixmap scaledForLabel(const QPixmap &picture, const QSize &size, const QWidget *label);

} // namespace desk
