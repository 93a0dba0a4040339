// Libraries opened at their first use: the fallback through the file names, the failures the
// callers turn into a silent cue or a failed request, and the call tables they fill.
#include "app/OnDemandLibrary.h"

#include <QtTest>

#include <zlib.h>

using desk::OnDemandLibrary;

namespace {

// A table as the sound, speech and HTTP code declare theirs, over zlib (always present here).
#define ZLIB_CALLS(X)                                                                                \
    X(zlibVersion)                                                                                   \
    X(crc32)
DESK_CALL_TABLE(ZlibCalls, ZLIB_CALLS)

} // namespace

class OnDemandLibraryTest : public QObject {
    Q_OBJECT

private slots:
    void missingLibraryFailsWithItsNameAndIsTriedAgain() {
        OnDemandLibrary library{"libdesk-no-such-library.so.9"};
        QVERIFY(!library.open());
        QVERIFY2(QString::fromStdString(library.error()).contains("libdesk-no-such-library.so.9"),
                 library.error().c_str());
        QVERIFY(!library.symbol("anything"));
        QVERIFY(!library.open()); // no state kept that would hide a later success
        ZlibCalls calls;
        QVERIFY(!bindCalls(calls, library));
    }

    void laterFileNamesAreTriedInOrder() {
        OnDemandLibrary library{"libdesk-no-such-library.so.9", "libz.so.1"};
        QVERIFY2(library.open(), library.error().c_str());
        QVERIFY(library.error().empty());
    }

    void tableCallsTheLibrary() {
        OnDemandLibrary library{"libz.so.1"};
        ZlibCalls calls;
        QVERIFY2(bindCalls(calls, library), library.error().c_str());
        QCOMPARE(QByteArray(calls.zlibVersion()), QByteArray(zlibVersion()));
        const char text[] = "lending desk";
        QCOMPARE(calls.crc32(0, reinterpret_cast<const Bytef *>(text), 12),
                 crc32(0, reinterpret_cast<const Bytef *>(text), 12));
    }

    void missingSymbolFailsTheBindWithItsName() {
        OnDemandLibrary library{"libz.so.1"};
        QVERIFY(!library.symbol("desk_no_such_function"));
        QVERIFY2(QString::fromStdString(library.error()).contains("desk_no_such_function"), library.error().c_str());
        QVERIFY(library.symbol("crc32")); // the library itself stays usable
    }
};

QTEST_APPLESS_MAIN(OnDemandLibraryTest)
#include "tst_ondemand.moc"
