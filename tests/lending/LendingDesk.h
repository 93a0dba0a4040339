#pragma once

// Shared steps of the lending-desk window tests: a connected, logged-in desk on the lending tab, and
// the scans an operator (or a scanner acting as a keyboard) makes.
#include "support/DeskFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace desk::test {

// Also notes which widget held the focus while each cue played.
class FocusRecordingSound : public RecordingSound {
public:
    void playmp3(const QString &path) override {
        RecordingSound::playmp3(path);
        const QWidget *focused = QApplication::focusWidget();
        focusAtCue << (focused ? focused->objectName() : QStringLiteral("none"));
    }
    QStringList focusAtCue;
};

// A fresh desk on the lending tab with admin (陈静) logged in; the clock may be set first.
inline std::unique_ptr<DeskFixture> lendingDesk(const QDateTime &clock = QDateTime()) {
    auto f = std::make_unique<DeskFixture>();
    f->fakes.sound = std::make_shared<FocusRecordingSound>();
    if (clock.isValid())
        f->fakes.clock = clock;
    f->reopen();
    f->show();
    if (!f->connectAndLogin(QStringLiteral("admin")))
        qWarning("the desk did not connect and log in");
    (*f)->tabs->setCurrentIndex(5);
    (*f)->txtReaderCode->setFocus(Qt::OtherFocusReason);
    return f;
}

inline FocusRecordingSound &sound(DeskFixture &f) {
    return static_cast<FocusRecordingSound &>(*f.fakes.sound);
}

inline QString focusName() {
    const QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("none");
}

// Key clicks for any text (QTest::keyClicks takes ASCII only).
inline void typeInto(QWidget *field, const QString &text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Types the text into the emptied field as a scanner does and ends it with Return.
inline void scan(QLineEdit *field, const QString &text) {
    field->setFocus(Qt::OtherFocusReason);
    field->clear();
    typeInto(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Posted key events to the window are routed to whatever widget holds the focus when they are
// delivered, as key events from the window system are: a scanner's burst, typed ahead of the desk.
inline void postKeys(QWindow *window, const QString &keys) {
    for (const QChar c : keys) {
        const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QCoreApplication::postEvent(window, new QKeyEvent(type, key, Qt::NoModifier, QString(c)));
    }
}

inline int recordCount(const DeskFixture &f) {
    return std::stoi(f.server.queryText("select count(*) from jieyue"));
}

// The twelve values after the id of the newest lending record on the server.
inline QStringList newestRecord(const DeskFixture &f) {
    const Json values = Json::parse(f.server.queryText(
        "select json_array(项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,借出时间,"
        "归还管理员,归还时间) from jieyue order by id desc limit 1"));
    QStringList texts;
    for (const Json &value : values)
        texts << (value.is_string() ? QString::fromStdString(value.get<std::string>()) : QStringLiteral("<null>"));
    return texts;
}

inline QString text(const std::string &value) {
    return QString::fromStdString(value);
}

} // namespace desk::test
