// The simulated fingers: stable templates, captures that match their own finger and no other.
#include "FingerModel.h"

#include <QtTest>

#include <string>

using namespace fingermodel;

// The slots call the model's functions directly, without a server or a database. They fix that
// templates are reproducible, that scores of the same finger and of other fingers stay well apart,
// and that bytes which are no reference template score zero.
class FingerModelTest : public QObject {
    Q_OBJECT

private slots:
    void templatesDependOnlyOnTheName() {
        QCOMPARE(referenceTemplate("T9001"), referenceTemplate("T9001"));
        QVERIFY(referenceTemplate("T9001") != referenceTemplate("T9002"));
        QCOMPARE(captureTemplate("S2023001", 7), captureTemplate("S2023001", 7));
        // The seed stands for one placing of the finger: the same seed repeats the capture,
        // another seed varies it.
        QVERIFY(captureTemplate("S2023001", 7) != captureTemplate("S2023001", 8));
        // Known bytes, so that a change of the model cannot go unnoticed by stored templates.
        const ReferenceTemplate reference = referenceTemplate("T9001");
        // Only the first 16 bytes are pinned, the readable mark at the head of a reference.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(reference.data()), 16), QByteArray("SIMFINGER-REF-01"));
    }

    void capturesMatchTheirOwnFingerOnly() {
        // Both start at the far end, so the first scores replace them. The loops make 60 x 20 =
        // 1200 comparisons of each kind.
        int lowestSame = 100;
        int highestOther = 0;
        for (int finger = 0; finger < 60; ++finger) {
            const std::string name = "S" + std::to_string(2023000 + finger);
            const ReferenceTemplate reference = referenceTemplate(name);
            for (std::uint32_t seed = 0; seed < 20; ++seed) {
                const CaptureTemplate same = captureTemplate(name, seed);
                lowestSame = std::min(lowestSame, matchScore(same.data(), reference.data()));
                // Names such as "T5-3" cannot equal an "S..." name, so this is always another
                // finger.
                const CaptureTemplate other =
                    captureTemplate("T" + std::to_string(finger) + "-" + std::to_string(seed), seed);
                highestOther = std::max(highestOther, matchScore(other.data(), reference.data()));
            }
        }
        QVERIFY2(lowestSame > MatchThreshold, std::to_string(lowestSame).c_str());
        // A fixed bound of 30, so that a narrowing gap shows up here.
        QVERIFY2(highestOther < 30, std::to_string(highestOther).c_str());
    }

    void foreignTemplatesScoreZero() {
        const CaptureTemplate capture = captureTemplate("S2023001", 1);
        ReferenceTemplate reference = referenceTemplate("S2023001");
        // One changed byte in the mark is enough, although the rest still belongs to the same
        // finger.
        reference[0] = 'X';
        QCOMPARE(matchScore(capture.data(), reference.data()), 0);
        const ReferenceTemplate zeros{};
        QCOMPARE(matchScore(capture.data(), zeros.data()), 0);
    }
};

QTEST_GUILESS_MAIN(FingerModelTest)
#include "FingerModelTest.moc"
