#pragma once

// A desk that talks to the reference server through a FaultProxy, and the table rows shared by
// the fault tests: every transport fault for one request of a desk step.
#include "support/DeskFixture.h"
#include "support/FaultProxy.h"

#include <QApplication>
#include <QCheckBox>
#include <QtTest>

#include <memory>
#include <string>

namespace desk::test {

using Fault = FaultProxy::Fault;

// The fixture's server behind a proxy. In the rows of a server that never answers the desk waits
// 3 s for it instead of 30 s, so such a case costs three seconds; every other row keeps the desk's
// own limits, so a slow moment of a busy machine (or a sanitizer build) is never taken for a fault.
class FaultDesk {
public:
    FaultDesk() : proxy(f.server.port()) {
        const char *row = QTest::currentDataTag();
        const bool silentServer =
            row && (QByteArray(row).contains("never answers") || QByteArray(row).contains("silent"));
        f->sessn = std::make_unique<ServerConnection>(silentServer ? TimeLimits{2000, 3} : TimeLimits{});
        f->txtIpPort->setText(proxy.address());
        f.show();
    }

    MainWindow *operator->() const { return f.window(); }

    // Connects through the proxy and logs admin in.
    bool ready() { return f.connect() && f.login(QStringLiteral("admin")); }

    int records() const { return std::stoi(f.server.queryText("select count(*) from jieyue")); }

    DeskFixture f;
    FaultProxy proxy;
};

inline QString focusName() {
    const QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("none");
}

// A scanner types the code and ends it with Return.
inline void scan(QLineEdit *field, const QString &code) {
    field->setFocus(Qt::OtherFocusReason);
    field->clear();
    QTest::keyClicks(field, code);
    QTest::keyClick(field, Qt::Key_Return);
}

inline int criticalBoxes(const DeskFixture &f) {
    int count = 0;
    for (const auto &box : f.fakes.dialogs->shown)
        count += box.kind == QStringLiteral("critical");
    return count;
}

// Columns of every fault table: the request (path, a piece of its body), the fault, the reply
// body of a wrong shape, and what the case expects (its meaning is the test's own).
inline void faultColumns() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("bodyPart");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("expected");
}

// One row per transport fault for the request: refused, closed mid-reply, 500, not JSON, silent.
// A reply closed mid-way has reached the server, so a write may expect otherwise (`afterWriting`);
// a write also gets a row whose reply never comes after the server acted on it.
inline void transportRows(const char *request, const char *path, const char *bodyPart, int expected,
                          int afterWriting = -1) {
    const struct {
        const char *name;
        Fault fault;
    } faults[] = {{"refused", Fault::Refuse},
                  {"closed mid-reply", Fault::CloseMidReply},
                  {"500", Fault::Status500},
                  {"not JSON", Fault::NotJson},
                  {"never answers", Fault::Hang}};
    for (const auto &row : faults)
        QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(request), row.name)))
            << QString::fromUtf8(path) << QString::fromUtf8(bodyPart) << int(row.fault) << QByteArray()
            << (row.fault == Fault::CloseMidReply && afterWriting >= 0 ? afterWriting : expected);
    if (afterWriting >= 0)
        QTest::newRow(qPrintable(QStringLiteral("%1: never answers after writing").arg(QString::fromUtf8(request))))
            << QString::fromUtf8(path) << QString::fromUtf8(bodyPart) << int(Fault::PassThenHang) << QByteArray()
            << afterWriting;
}

inline void shapeRow(const char *name, const char *path, const char *bodyPart, const QByteArray &body, int expected) {
    QTest::newRow(name) << QString::fromUtf8(path) << QString::fromUtf8(bodyPart) << int(Fault::Body) << body
                        << expected;
}

inline void otherRow(const char *name, const char *path, const char *bodyPart, Fault fault, int expected) {
    QTest::newRow(name) << QString::fromUtf8(path) << QString::fromUtf8(bodyPart) << int(fault) << QByteArray()
                        << expected;
}

// Arms the row's fault on the proxy.
inline void armRow(FaultProxy &proxy) {
    QFETCH(QString, path);
    QFETCH(QString, bodyPart);
    QFETCH(int, fault);
    QFETCH(QByteArray, body);
    proxy.arm(path.toStdString(), Fault(fault), 1, bodyPart.toStdString(), body.toStdString());
}

} // namespace desk::test
