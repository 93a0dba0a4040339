#include "server/TextTable.h"

#include <QtTest>

using desk::Json;
using desk::TextTable;

namespace {

// Every cell as text, "<missing>" where the row does not reach it: what a grid would show.
QStringList cells(const TextTable &table) {
    QStringList out;
    for (int r = 0; r < table.rows; ++r)
        for (int c = 0; c < table.columns(); ++c) {
            const TextTable::Span &span = table.span(r, c);
            out << (span.start == TextTable::missing
                        ? QStringLiteral("<missing>")
                        : QString::fromUtf8(table.rowTexts[std::size_t(r)].constData() + span.start, int(span.size)));
        }
    return out;
}

} // namespace

class TextTableTest : public QObject {
    Q_OBJECT

private slots:
    // Reading the body directly must give what decoding it into JSON first gives, for the usual
    // table and for every unusual shape a server might send.
    void body_reads_like_decoded_json_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QStringList>("texts");
        const QStringList ab{"a", "b"};
        QTest::newRow("table") << QByteArray("[[\"id\",\"名称\"],[1,\"词典\"],[2,null]]") << 2
                               << QStringList{"id", "名称"} << QStringList{"1", "词典", "2", ""};
        QTest::newRow("values") << QByteArray("[[\"a\",\"b\"],[true,false],[1.0,2.5],[\"None\",\"NaN\"],[-7,18446744073709551615]]")
                                << 4 << ab << QStringList{"True", "False", "1.0", "2.5", "", "", "-7", "18446744073709551615"};
        QTest::newRow("short row") << QByteArray("[[\"a\",\"b\"],[1]]") << 1 << ab << QStringList{"1", "<missing>"};
        QTest::newRow("long row") << QByteArray("[[\"a\",\"b\"],[1,2,3]]") << 1 << ab << QStringList{"1", "2"};
        QTest::newRow("row not an array") << QByteArray("[[\"a\",\"b\"],5,[1,2]]") << 2 << ab
                                          << QStringList{"<missing>", "<missing>", "1", "2"};
        QTest::newRow("cell an array") << QByteArray("[[\"a\",\"b\"],[[1],{\"x\":1}]]") << 1 << ab
                                       << QStringList{"[1]", "{\"x\":1}"};
        QTest::newRow("header only") << QByteArray("[[\"a\",\"b\"]]") << 0 << ab << QStringList{};
        QTest::newRow("empty array") << QByteArray("[]") << 0 << QStringList{} << QStringList{};
        QTest::newRow("object") << QByteArray("{\"i\":1}") << 0 << QStringList{} << QStringList{};
        QTest::newRow("header not an array") << QByteArray("[\"a\",[1]]") << 1 << QStringList{} << QStringList{};
        QTest::newRow("number header cell") << QByteArray("[[1,null],[\"x\",\"y\"]]") << 1 << QStringList{"1", ""}
                                            << QStringList{"x", "y"};
        QTest::newRow("escapes") << QByteArray("[[\"a\"],[\"\\\"\\\\\\n\\u4e2d\"]]") << 1 << QStringList{"a"}
                                 << QStringList{"\"\\\n中"};
    }
    void body_reads_like_decoded_json() {
        QFETCH(QByteArray, body);
        QFETCH(int, rows);
        QFETCH(QStringList, header);
        QFETCH(QStringList, texts);
        const TextTable read = desk::decodeTextTable(body.constBegin(), body.constEnd());
        const TextTable decoded = desk::textTable(Json::parse(body.constBegin(), body.constEnd()));
        QCOMPARE(read.rows, rows);
        QCOMPARE(read.header, header);
        QCOMPARE(cells(read), texts);
        QCOMPARE(decoded.rows, rows);
        QCOMPARE(decoded.header, header);
        QCOMPARE(cells(decoded), texts);
    }

    // The parser stops at a NUL byte; what follows it must not make the direct reader accept a
    // body the decoder refuses (here: brackets nested past the depth limit after the NUL).
    void body_with_a_nul_byte_reads_like_the_decoder() {
        const QByteArray body = QByteArray("[[\"a\"],[1]]") + QByteArray(1, '\0') + QByteArray(70, '[');
        QVERIFY_EXCEPTION_THROWN(desk::parseReplyBody(body.constData(), std::size_t(body.size())), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(desk::decodeTextTable(body.constBegin(), body.constEnd()), std::runtime_error);
        const QByteArray shallow = QByteArray("[[\"a\"],[1]]") + QByteArray(1, '\0') + QByteArray("x");
        const TextTable read = desk::decodeTextTable(shallow.constBegin(), shallow.constEnd());
        QCOMPARE(read.rows, 1);
        QCOMPARE(cells(read), QStringList{"1"});
    }

    // A body read piece by piece as it arrives gives what the whole body gives, wherever the
    // pieces end: inside a string, an escape, a UTF-8 sequence, a number or a word. An unusual
    // shape or an error seen late still takes the decoder's road.
    void body_in_pieces_reads_like_the_whole() {
        const QByteArray usual("[[\"id\",\"名称\",\"x\"],[12,\"词典\\u4e2d\\ud83d\\ude00\",true],"
                               " [-3, null ,\"None\"],[1.25e2,false,18446744073709551616],[]]");
        const QList<QByteArray> bodies{usual,
                                       "[[\"a\"],[1],[[2]]]",    // a nested cell, after a usual row
                                       "[[\"a\"],[1]] x",        // not JSON after a whole table
                                       "[[\"a\"],[\"\xff\"]]", // not UTF-8
                                       "[[\"a\"],[01]]",         // not a JSON number
                                       "\xef\xbb\xbf[[\"a\"],[1]]", // a byte order mark, which JSON allows
                                       "[[\"a\"],[\"\\ud800\"]]", // a lone surrogate
                                       "[[\"a\"],[1, 2e999]]",   // a number too large, in a cell not kept
                                       "[[\"a\"],[1]"};
        for (const QByteArray &body : bodies) {
            QString whole;
            try {
                const TextTable table = desk::decodeTextTable(body.constBegin(), body.constEnd());
                whole = table.header.join('|') + QString::number(table.rows) + cells(table).join('|');
            } catch (const std::exception &error) {
                whole = QStringLiteral("error");
            }
            for (int first = 0; first <= body.size(); ++first)
                for (const int step : {1, 3, 1 << 20}) {
                    desk::TextTableReader reader;
                    reader.add(body.constData(), std::size_t(first));
                    for (int at = first; at < body.size(); at += step)
                        reader.add(body.constData() + at, std::size_t(std::min(step, body.size() - at)));
                    QString pieces;
                    try {
                        const TextTable table = reader.finish();
                        pieces = table.header.join('|') + QString::number(table.rows) + cells(table).join('|');
                    } catch (const std::exception &error) {
                        pieces = QStringLiteral("error");
                    }
                    QVERIFY2(pieces == whole, qPrintable(QStringLiteral("%1, first piece %2 bytes, then %3: %4 / %5")
                                                             .arg(QString::fromUtf8(body.toPercentEncoding()))
                                                             .arg(first)
                                                             .arg(step)
                                                             .arg(pieces, whole)));
                }
        }
        // The usual table itself, as the decoder reads it.
        const TextTable table = desk::decodeTextTable(usual.constBegin(), usual.constEnd());
        const TextTable decoded = desk::textTable(Json::parse(usual.constBegin(), usual.constEnd()));
        QCOMPARE(cells(table), cells(decoded));
        QCOMPARE(cells(table).mid(0, 6), (QStringList{"12", "词典中😀", "True", "-3", "", ""}));
    }

    void body_that_is_not_json_fails() {
        for (const QByteArray &body : {QByteArray("[[\"a\"],[1]"), QByteArray("<html>"), QByteArray(""),
                                      QByteArray("[[\"a\"],[1]] x"), QByteArray("[[\"\xff\"]]")})
            QVERIFY_EXCEPTION_THROWN(desk::decodeTextTable(body.constBegin(), body.constEnd()), Json::parse_error);
    }
};

QTEST_APPLESS_MAIN(TextTableTest)
#include "tst_texttable.moc"
