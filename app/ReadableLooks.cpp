#include "app/ReadableLooks.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QLabel>
#include <QSizePolicy>
#include <QStyledItemDelegate>

namespace desk {

namespace {

// White on rgb(0, 90, 160) has a contrast ratio of about 7 (4.5 is enough for small text).
const char *const SelectionSheet =
    "QAbstractItemView { color: black; selection-background-color: rgb(0, 90, 160); selection-color: white; }";

const char *const CalendarSheet =
    "QWidget#qt_calendar_navigationbar { background-color: rgb(0, 90, 160); }"
    "QToolButton { color: white; background-color: transparent; }"
    "QMenu { background-color: white; color: black; }"
    "QMenu::item:selected { background-color: rgb(0, 90, 160); color: white; }"
    "QAbstractItemView { color: black; selection-background-color: rgb(0, 90, 160); selection-color: white; }";

// Gives an editor's calendar its looks just before it is first opened (the calendar is made then,
// not while the window is built), and shows today's month when the calendar opens over an editor
// that was never set.
class CalendarLooks : public QObject {
public:
    CalendarLooks(QDateTimeEdit *editor, std::function<QDate()> today)
        : QObject(editor), editor_(editor), untouched_(editor->dateTime()), today_(std::move(today)) {
        editor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A click or a key (F4, Alt+Down) may open it.
        if (watched == editor_ && !calendar_ &&
            (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
            calendar_ = editor_->calendarWidget();
            calendar_->setStyleSheet(QString::fromLatin1(CalendarSheet));
            calendar_->installEventFilter(this);
        }
        // The editor has put its own date into the calendar by the time the calendar is shown.
        if (watched == calendar_ && event->type() == QEvent::Show && editor_->dateTime() == untouched_) {
            const QDate today = today_();
            calendar_->setCurrentPage(today.year(), today.month());
        }
        return false;
    }

private:
    QDateTimeEdit *editor_;
    QCalendarWidget *calendar_ = nullptr;
    QDateTime untouched_;
    std::function<QDate()> today_;
};

} // namespace

void readableLists(QWidget *root) {
    for (QComboBox *combo : root->findChildren<QComboBox *>()) {
        if (combo->property("deskReadableList").toBool())
            continue;
        combo->setProperty("deskReadableList", true);
        combo->setItemDelegate(new QStyledItemDelegate(combo));
        combo->view()->setStyleSheet(QString::fromLatin1(SelectionSheet));
    }
}

void readableCalendars(QWidget *root, std::function<QDate()> today) {
    for (QDateTimeEdit *editor : root->findChildren<QDateTimeEdit *>()) {
        if (!editor->calendarPopup() || editor->property("deskReadableCalendar").toBool())
            continue;
        editor->setProperty("deskReadableCalendar", true);
        new CalendarLooks(editor, today);
    }
}

void wrapMessages(QLabel *label) {
    label->setWordWrap(true);
    // Any width the row gives it, the height its lines need.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
}

} // namespace desk
