#pragma once

#include <QDate>

#include <functional>

class QWidget;
class QLabel;

namespace desk {

// The panels' style sheets give every widget below them a white background, the drop-down lists and
// calendars included, where the toolkit then draws the highlighted entry and the calendar's month
// and year in white too. These make them readable again, for the widgets below `root` as they are
// now (call again for widgets made later).

// The highlighted entry of every combo box's list: white on a dark blue, as an item view draws it
// (a combo box under a style sheet otherwise draws its list as a menu in the sheet's background).
void readableLists(QWidget *root);

// Every date editor's calendar: its month and year header white on blue, the month menu readable,
// and, while the editor still holds the value it was made with (the toolkit's 2000-01-01), opening
// at today's month rather than at January 2000. The editor's value is not changed by that.
void readableCalendars(QWidget *root, std::function<QDate()> today);

// A label that shows messages of any length: the text wraps at the label's edge instead of being
// cut or widening the page, and the label takes the height the lines need.
void wrapMessages(QLabel *label);

} // namespace desk
