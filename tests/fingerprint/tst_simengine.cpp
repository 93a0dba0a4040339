// The simulated engine library, driven through the desk's own loader.
#include "SimReader.h"

#include "FingerModel.h"
#include "fingerprint/FingerprintEngine.h"

#include <QProcess>
#include <QtTest>

#include <memory>

using namespace desk;
using desk::test::SimulatedReader;

namespace {

// Copies the model's template into a vector of the caller's own, so that data() stays valid for
// the MatchTemplateOne calls that follow.
std::vector<std::uint8_t> reference(const char *finger) {
    const auto bytes = fingermodel::referenceTemplate(finger);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

// The tests share one engine and one simulated reader, and Qt Test runs the slots in the order
// they are declared. Settings made in one test could therefore show in the next, so the tests that
// capture begin with a reset, mostly through startCapture. loader_failures builds engines of its
// own instead.
class SimEngineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FingerprintEngine> engine;
    // Opened on the same library path as the engine: the tests rely on what is set here showing up
    // in the engine's next calls.
    std::unique_ptr<SimulatedReader> reader;
    QTemporaryDir inbox;

    // Reset, opened and linked, one capture started; returns the first message (FPM_PLACE).
    int startCapture() {
        // Must come before OpenDevice. For example, the last row of open_and_link leaves an open
        // result of 0, and with that a capture would answer Idle instead of FPM_PLACE.
        reader->reset();
        engine->OpenDevice(0, 0, 0);
        engine->LinkDevice(0);
        engine->CaptureTemplate();
        // Reading a message uses it up, so the caller's next GetWorkMsg is already the first poll
        // for a finger.
        return engine->GetWorkMsg();
    }

private slots:
    void initTestCase() {
        // No finger of a person trying the demo on this machine reaches these tests.
        qputenv("FPSIM_INBOX", (inbox.path() + QStringLiteral("/finger")).toUtf8());
        // Both objects are made after FPSIM_INBOX is set, so the library cannot meet another
        // inbox, whether it reads the variable on loading or at a poll.
        engine = std::make_unique<FingerprintEngine>(test::builtEngineLibrary());
        reader = std::make_unique<SimulatedReader>(test::builtEngineLibrary());
    }

    // Every way the engine library can fail to load, and the text the status line then carries
    // after "初始化指纹设备失败:". A library for another processor is there: the loader alone
    // would call it a missing file.
    void loader_failures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        // False means that the constructor must throw; true means that the library loads and the
        // first call must throw.
        QTest::addColumn<bool>("atCall");
        const QString other = QStringLiteral("the library is built for %1; this PC is %2");
#if defined(__x86_64__)
        const QString foreign =
            other.arg(QStringLiteral("ARM aarch64 (arm64), 64-bit"), QStringLiteral("x86-64 (amd64), 64-bit"));
#elif defined(__aarch64__)
        const QString foreign =
            other.arg(QStringLiteral("x86-64 (amd64), 64-bit"), QStringLiteral("ARM aarch64 (arm64), 64-bit"));
#else
        // On other processors only the start of the message is checked, as the name of this PC's
        // processor is not known here.
        const QString foreign = QStringLiteral("the library is built for ");
#endif
        QTest::newRow("missing") << "absent"
                                 << "libfpengine.so: No such file or directory" << false;
        QTest::newRow("another processor") << "foreign" << foreign << false;
        // The fragment leaves out the processor names on both sides, so the row holds on any
        // machine.
        QTest::newRow("32-bit library") << "32-bit"
                                        << "32-bit; this PC is" << false;
        QTest::newRow("not a library") << "text"
                                       << "the file is not a shared library (it has no ELF header)" << false;
        QTest::newRow("an object file") << "object"
                                        << "the file is an object file, not a shared library" << false;
        QTest::newRow("missing symbol") << "other"
                                        << "Cannot resolve symbol \"OpenDevice\" in " << true;
    }
    // Runs once per row: writes a damaged copy of the built library into a fresh folder, loads it,
    // and compares the text of the EngineError with the expected fragment. Nothing is written for
    // "absent", and "other" uses a real library that lacks the engine's functions.
    void loader_failures() {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(bool, atCall);
        QTemporaryDir folder;
        const QString path = folder.path() + QStringLiteral("/libfpengine.so");
        QByteArray bytes;
        if (file != QLatin1String("absent") && file != QLatin1String("other")) {
            QFile built(test::builtEngineLibrary());
            QVERIFY(built.open(QIODevice::ReadOnly));
            bytes = built.readAll();
        }
        // The built library with its ELF header changed where a vendor's wrong build would differ.
        const auto setHalf = [&](int at, int value) {
            // Low byte first, the order of a little-endian ELF header: 183 is stored as 0xB7,
            // 0x00.
            bytes[at] = char(value & 0xff);
            bytes[at + 1] = char(value >> 8);
        };
        if (file == QLatin1String("foreign")) {
#if defined(__x86_64__)
            // Offset 18 of an ELF header is the machine field: 183 is AArch64, and 62 in the other
            // branch is x86-64, so the copy never matches an x86-64 or AArch64 host.
            setHalf(18, 183);
#else
            setHalf(18, 62);
#endif
        } else if (file == QLatin1String("32-bit")) {
            // Byte 4 is the ELF class, where 1 means 32-bit; the machine field stays that of this
            // PC.
            bytes[4] = 1;
        } else if (file == QLatin1String("text")) {
            bytes = "INPUT(libfpengine.so.1)\n"; // a linker script, as a -dev package has them
        } else if (file == QLatin1String("object")) {
            // Offset 16 is the ELF file type, where 1 is a relocatable object file.
            setHalf(16, 1);
        }
        QString error;
        try {
            if (file == QLatin1String("other")) {
                FingerprintEngine engine(QStringLiteral(OTHER_LIBRARY));
                engine.OpenDevice(0, 0, 0);
            } else {
                if (file != QLatin1String("absent")) {
                    // The file lives only in this block, so it is flushed and closed before the
                    // engine below loads it.
                    QFile out(path);
                    QVERIFY(out.open(QIODevice::WriteOnly));
                    out.write(bytes);
                }
                FingerprintEngine engine(path);
                // A row that expects a load failure must not get past the constructor.
                QVERIFY2(atCall, "the library loaded");
                engine.OpenDevice(0, 0, 0);
            }
            QFAIL("no error");
        } catch (const EngineError &caught) {
            error = QString::fromUtf8(caught.what());
        }
        qInfo().noquote() << "初始化指纹设备失败:" + error;
        QVERIFY2(error.contains(text), qPrintable(error));
        // Load failures must also name the file; a missing symbol shows up only at the call and
        // has a message of another form.
        if (!atCall)
            QVERIFY2(error.startsWith(QStringLiteral("Cannot load library ")) &&
                         error.contains(QStringLiteral("libfpengine.so")),
                     qPrintable(error));
    }

    void the_simulated_reader_says_so() {
        // The other library lacks OpenDevice, yet it can be constructed and asked, because symbols
        // are resolved only when called.
        QVERIFY(engine->simulated());
        FingerprintEngine other(QStringLiteral(OTHER_LIBRARY));
        QVERIFY(!other.simulated());
    }

    void open_and_link_data() {
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("captures");
        QTest::newRow("opens and links") << 1 << 1 << true;
        QTest::newRow("opens, no link") << 1 << 0 << false;
        // Linking is set to succeed here, but LinkDevice must still return 0 because the device
        // did not open.
        QTest::newRow("does not open") << 0 << 1 << false;
    }
    void open_and_link() {
        QFETCH(int, open);
        QFETCH(int, link);
        QFETCH(bool, captures);
        reader->reset();
        reader->setOpenResult(open);
        reader->setLinkResult(link);
        QCOMPARE(engine->OpenDevice(0, 0, 0), open);
        QCOMPARE(engine->LinkDevice(0), open == 1 ? link : 0);
        engine->CaptureTemplate();
        QCOMPARE(engine->GetWorkMsg(), captures ? fpengine::FPM_PLACE : fpengine::Idle);
        QCOMPARE(reader->calls("OpenDevice"), 1);
        // Calls are counted even when they fail: the row that does not open still counts one
        // LinkDevice.
        QCOMPARE(reader->calls("LinkDevice"), 1);
    }

    void capture_of_a_placed_finger() {
        QCOMPARE(startCapture(), fpengine::FPM_PLACE);
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_CAPTURE); // waiting for a finger
        QCOMPARE(engine->GetRetMsg(), 0);
        reader->place(QStringLiteral("S2023001"));
        // Placing the finger ends the waiting: the next polls give the image, then the template,
        // then Idle, and only then is GetRetMsg checked for 1.
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_NEWIMAGE);
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_GENCHAR);
        QCOMPARE(engine->GetWorkMsg(), fpengine::Idle);
        QCOMPARE(engine->GetRetMsg(), 1);

        // Eight spare bytes filled with 0xEE show whether the engine writes past the template.
        std::vector<std::uint8_t> capture(fpengine::MATTPSIZE + 8, 0xEE);
        int size = fpengine::MATTPSIZE;
        QCOMPARE(engine->GetTemplateByCap(capture.data(), &size), 1);
        const auto expected = fingermodel::captureTemplate("S2023001", 0);
        QVERIFY(std::equal(expected.begin(), expected.end(), capture.begin()));
        QCOMPARE(capture[fpengine::MATTPSIZE], std::uint8_t(0xEE)); // nothing written past 256 bytes

        auto own = reference("S2023001");
        auto other = reference("S2023002");
        QVERIFY(engine->MatchTemplateOne(capture.data(), own.data(), fpengine::REFTPSIZE) > fpengine::MatchThreshold);
        QVERIFY(engine->MatchTemplateOne(capture.data(), other.data(), fpengine::REFTPSIZE) < 30);

        // Scores set by a test come first, in order, and then the model again.
        reader->pushScore(80);
        reader->pushScore(95);
        // The other finger's template is used on purpose: the model scored it below 30 just above,
        // so 80 and 95 can only be the pushed scores.
        QCOMPARE(engine->MatchTemplateOne(capture.data(), other.data(), fpengine::REFTPSIZE), 80);
        QCOMPARE(engine->MatchTemplateOne(capture.data(), other.data(), fpengine::REFTPSIZE), 95);
        QVERIFY(engine->MatchTemplateOne(capture.data(), other.data(), fpengine::REFTPSIZE) < 30);

        // A new capture has nothing until the next finger comes.
        engine->CaptureTemplate();
        QCOMPARE(engine->GetRetMsg(), 0);
        // The template of the earlier finger must not be handed out again.
        QCOMPARE(engine->GetTemplateByCap(capture.data(), &size), 0);
        engine->CloseDevice();
        // No message has been read since CaptureTemplate, so FPM_PLACE would be due; Idle shows
        // that closing drops the capture.
        QCOMPARE(engine->GetWorkMsg(), fpengine::Idle);
    }

    void capture_times_out() {
        QCOMPARE(startCapture(), fpengine::FPM_PLACE);
        // Set after startCapture, which resets the reader. The limit counts polls after FPM_PLACE:
        // two give FPM_CAPTURE and the third FPM_TIMEOUT.
        reader->setCaptureTimeout(3);
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_CAPTURE);
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_CAPTURE);
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_TIMEOUT);
        QCOMPARE(engine->GetWorkMsg(), fpengine::Idle);
        QCOMPARE(engine->GetRetMsg(), 0);
    }

    void raw_image_looks_like_a_fingerprint() {
        startCapture();
        std::vector<std::uint8_t> image(fpengine::IMGSIZE + 1, 0);
        int size = 1;
        engine->GetRawImage(image.data(), &size);
        // Before a finger comes the image is all white; the last byte is the guard and is left
        // out.
        QVERIFY(std::all_of(image.begin(), image.end() - 1, [](std::uint8_t grey) { return grey == 255; }));

        reader->place(QStringLiteral("T9001"));
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_NEWIMAGE);
        engine->GetRawImage(image.data(), &size);
        QCOMPARE(image[fpengine::IMGSIZE], std::uint8_t(0)); // exactly 73728 bytes written
        // One byte per pixel, row after row: (255, 287) is 287 * 256 + 255 = 73727, the last byte
        // of the image.
        auto pixel = [&](int x, int y) { return image[std::size_t(y) * fpengine::IMGWIDTH + std::size_t(x)]; };
        // White paper in the corners, ridges across the middle: dark and light alternate many times.
        for (const auto &[x, y] : {std::pair{0, 0}, {255, 0}, {0, 287}, {255, 287}})
            QCOMPARE(pixel(x, y), std::uint8_t(255));
        int ridges = 0;
        bool dark = false;
        // Counts dark stripes along row 130 with two limits, so that grey values between them do
        // not split a ridge: 200, 80, 120, 80, 180, 60 counts as two.
        for (int x = 40; x < 216; ++x) {
            if (!dark && pixel(x, 130) < 90)
                ++ridges, dark = true;
            else if (dark && pixel(x, 130) > 170)
                dark = false;
        }
        QVERIFY2(ridges >= 12, qPrintable(QString::number(ridges)));
    }

    // The demo's way: the fpsim command leaves a finger that the library takes at its next poll.
    void fpsim_command_places_a_finger() {
        QProcess fpsim;
        // The process inherits FPSIM_INBOX from this test, so the command and the library use the
        // same file.
        fpsim.start(QStringLiteral(FPSIM_PROGRAM), {QStringLiteral("place"), QStringLiteral("T9002")});
        QVERIFY(fpsim.waitForFinished(10000));
        QCOMPARE(fpsim.exitCode(), 0);
        QVERIFY(QFile::exists(inbox.path() + QStringLiteral("/finger")));

        QCOMPARE(startCapture(), fpengine::FPM_PLACE);
        // The finger was waiting before the capture began, so no FPM_CAPTURE comes first; it also
        // outlives the reset in startCapture, being a file in the inbox.
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_NEWIMAGE);
        QVERIFY(!QFile::exists(inbox.path() + QStringLiteral("/finger"))); // taken once
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_GENCHAR);
        std::vector<std::uint8_t> capture(fpengine::MATTPSIZE);
        int size = fpengine::MATTPSIZE;
        QCOMPARE(engine->GetTemplateByCap(capture.data(), &size), 1);
        auto own = reference("T9002");
        QVERIFY(engine->MatchTemplateOne(capture.data(), own.data(), fpengine::REFTPSIZE) > fpengine::MatchThreshold);

        // lift takes back a finger nobody has read.
        fpsim.start(QStringLiteral(FPSIM_PROGRAM), {QStringLiteral("place"), QStringLiteral("T9001")});
        // The first command must have ended before the same QProcess can start the next one, and
        // place must be done before lift.
        QVERIFY(fpsim.waitForFinished(10000));
        fpsim.start(QStringLiteral(FPSIM_PROGRAM), {QStringLiteral("lift")});
        QVERIFY(fpsim.waitForFinished(10000));
        QCOMPARE(startCapture(), fpengine::FPM_PLACE);
        // Still waiting for a finger: had the lifted one remained, this poll would give
        // FPM_NEWIMAGE.
        QCOMPARE(engine->GetWorkMsg(), fpengine::FPM_CAPTURE);
    }
};

// Runs with a QCoreApplication, which is enough for QProcess, so the tests need no display.
QTEST_GUILESS_MAIN(SimEngineTest)
#include "tst_simengine.moc"
