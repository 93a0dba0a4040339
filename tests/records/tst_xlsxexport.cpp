/*
 * Tests the path from cell texts to a saved xlsx file. cellNumber decides which texts become
 * number cells, XlsxWorkbook pulls its cells through a row and column callback, and saveAs writes
 * the target. The saved files are read back with readXlsx and compared by cell type and value, so
 * the tests do not rely on the writer's own view. The remaining cases cover the proposed file
 * name, the process locale, and what is left on disk after success or failure.
 */
#include "records/XlsxExport.h"
#include "records/XlsxReadBack.h"

#include <QtTest>

#include <clocale>

using desk::test::cell;
using desk::test::jsonText;
using nlohmann::json;

namespace {

// Keeps the rows alive outside workbookOf, so the callback stays valid after that function
// returns. A second call overwrites them, so finish with one workbook before building the next.
std::vector<QStringList> g_rows;

desk::XlsxWorkbook workbookOf(const QStringList &header, const std::vector<QStringList> &rows) {
    g_rows = rows;
    // Row 0 is the first data row, not the header. QStringList::value gives an empty text for a
    // column past the end, so short rows are allowed, while the row index is not checked.
    return desk::XlsxWorkbook(header, int(rows.size()),
                              [](int row, int column) { return g_rows[std::size_t(row)].value(column); });
}

QStringList entries(const QString &folder) {
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class XlsxExportTest : public QObject {
    Q_OBJECT

private slots:
    void numberRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<double>("value");
        QTest::newRow("leading zeros") << "0012" << true << 12.0;
        // Seven characters is the longest text that may become a number. One more digit, as in the
        // next row, keeps it text.
        QTest::newRow("seven digits") << "1234567" << true << 1234567.0;
        QTest::newRow("eight digits stay text") << "12345678" << false << 0.0;
        QTest::newRow("fraction") << "3.50" << true << 3.5;
        QTest::newRow("blanks around") << " 42 " << true << 42.0;
        // The length is taken before trimming: 2 blanks, 5 digits and 2 blanks make 9 characters,
        // over the limit of 7.
        QTest::newRow("blanks count toward the length") << "  12345  " << false << 0.0;
        QTest::newRow("sign and point") << "-.5" << true << -0.5;
        QTest::newRow("whole with point") << "5." << true << 5.0;
        QTest::newRow("exponent") << "1e3" << true << 1000.0;
        QTest::newRow("minus zero") << "-0" << true << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("NaN") << "NaN" << false << 0.0;
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("-Infinity") << "-Infinity" << false << 0.0;
        // At five characters the length rule does not decide this one: the value is beyond the
        // range of a double, so it stays text.
        QTest::newRow("overflow") << "1e999" << false << 0.0;
        QTest::newRow("hex") << "0x1A" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("blank") << "   " << false << 0.0;
        QTest::newRow("inner blank") << "1 2" << false << 0.0;
        QTest::newRow("full-width digits") << "１２" << false << 0.0;
        QTest::newRow("code") << "A12" << false << 0.0;
        QTest::newRow("ideographic blanks around") << "\u3000" "42\u3000" << true << 42.0;
        QTest::newRow("no-break blank") << "\u00a0" "7" << true << 7.0;
        // Seven characters here are 19 UTF-8 bytes: six blanks of three bytes and one digit. The
        // byte version must therefore count characters, not bytes.
        QTest::newRow("seven characters beyond ASCII") << "\u3000\u3000\u3000" "1\u3000\u3000\u3000" << true << 1.0;
        QTest::newRow("eight characters beyond ASCII") << "\u3000\u3000\u3000" "12\u3000\u3000\u3000" << false << 0.0;
        QTest::newRow("a name with digits") << "高二(12)班" << false << 0.0;
    }
    void numberRule() {
        QFETCH(QString, text);
        QFETCH(bool, isNumber);
        QFETCH(double, value);
        // The same rule on the text and on its UTF-8 bytes (the grid keeps UTF-8).
        const QByteArray utf8 = text.toUtf8();
        for (const std::optional<double> number :
             {desk::cellNumber(text), desk::cellNumber(std::string_view(utf8.constData(), std::size_t(utf8.size())))}) {
            QCOMPARE(number.has_value(), isNumber);
            if (isNumber) {
                QCOMPARE(*number, value);
                // QCOMPARE treats -0.0 and 0.0 as equal, so the sign bit needs its own check: "-0"
                // must come out as plain zero.
                QVERIFY(!std::signbit(*number) || value < 0);
            }
        }
    }

    // Local time to the second, then six digits of microseconds.
    void proposedName_data() {
        QTest::addColumn<int>("micros"); // within the second
        QTest::addColumn<QString>("stamp");
        QTest::newRow("microseconds") << 123456 << "20240305070809123456";
        QTest::newRow("whole milliseconds") << 123000 << "20240305070809123000";
        // The microseconds are padded to six digits, so 1 becomes 000001 and the stamp keeps its
        // length.
        QTest::newRow("first microsecond") << 1 << "20240305070809000001";
        QTest::newRow("whole second") << 0 << "20240305070809000000";
    }
    void proposedName() {
        QFETCH(int, micros);
        QFETCH(QString, stamp);
        // Built as local time and then converted to epoch seconds, so the expected digits hold in
        // whatever time zone the test runs.
        const QDateTime second(QDate(2024, 3, 5), QTime(7, 8, 9));
        const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(second.toSecsSinceEpoch())) +
                          std::chrono::microseconds(micros);
        QCOMPARE(desk::exportTimestamp(time), stamp);
        QCOMPARE(desk::proposedExportPath("/home/u/Desktop", time),
                 QString("/home/u/Desktop/借还记录查询结果%1.xlsx").arg(stamp));
    }

    // The written types as an independent reader sees them, including texts that look numeric but
    // are not finite decimals (a NaN or infinite number cell would make the file damaged).
    void writesNumbersAndTexts() {
        QTemporaryDir dir;
        const QString target = dir.filePath("out.xlsx");
        // Each of these characters takes three bytes in UTF-8, so the text has 98301 bytes and
        // still fits: the limit counts characters, not bytes.
        const QString longText = QString("长").repeated(32767); // the most a cell holds
        workbookOf({"id", "123", "文本"}, {{"7", "nan", "inf"}, {"1e999", "1 2", ""}, {"-0", "0012", longText}})
            .saveAs(target);

        const json book = desk::test::readXlsx(target);
        QCOMPARE(book["sheets"].size(), std::size_t(1));
        // The constructor without sheet names gives a single sheet with this title.
        QCOMPARE(book["sheets"][0].get<std::string>(), std::string("借还记录"));
        // The header "123" stays text although the number rule would accept it. Among the data,
        // "7" and "0012" become the integers 7 and 12, "-0" becomes 0, and the empty text reads
        // back as no value.
        const json expected = json::array({
            json::array({cell("str", "id"), cell("str", "123"), cell("str", "文本")}),
            json::array({cell("int", 7), cell("str", "nan"), cell("str", "inf")}),
            json::array({cell("str", "1e999"), cell("str", "1 2"), cell("NoneType", nullptr)}),
            json::array({cell("int", 0), cell("int", 12), cell("str", longText.toStdString())}),
        });
        QCOMPARE(jsonText(book["rows"]), jsonText(expected));
    }

    // A sheet whose rows run to several megabytes passes through the row file's buffer many
    // times over (and a second sheet after it): every row comes back whole and in order.
    void largeSheetReadsBackWhole() {
        const int rows = 20000;
        // Column 0 is a number and the others name their own row and column, so a lost, doubled or
        // swapped cell shows up in the comparison.
        const auto text = [](int row, int column) {
            return column == 0 ? QByteArray::number(row) : QStringLiteral("读者%1-列%2-").arg(row).arg(column).repeated(3).toUtf8();
        };
        // Owns the bytes behind the view that the reader returns. Each call overwrites them, so a
        // view is valid only until the next call, and scratch must outlive the workbook.
        std::vector<QByteArray> scratch(1);
        const auto reader = [&](int row, int column) {
            scratch[0] = text(row, column);
            return std::string_view(scratch[0].constData(), std::size_t(scratch[0].size()));
        };
        QTemporaryDir dir;
        const QString target = dir.filePath("large.xlsx");
        desk::XlsxWorkbook({{"第一", {"id", "a", "b"}, rows, reader}, {"第二", {"x"}, 3, reader}}).saveAs(target);

        const json book = desk::test::readXlsx(target);
        QCOMPARE(book["sheets"].dump(), json::array({"第一", "第二"}).dump());
        // The expected rows are those of the first sheet alone. The second sheet is checked by its
        // title.
        json expected = json::array({json::array({cell("str", "id"), cell("str", "a"), cell("str", "b")})});
        for (int r = 0; r < rows; ++r)
            expected.push_back(json::array({cell("int", r), cell("str", text(r, 1).toStdString()),
                                            cell("str", text(r, 2).toStdString())}));
        QCOMPARE(jsonText(book["rows"]), jsonText(expected));
    }

    // Under a locale with a decimal comma the workbook still holds "3.5", readable by others.
    void decimalCommaLocale() {
        QTemporaryDir locales;
        // setlocale returns null when the locale is not installed. A private copy is then compiled
        // into a temporary folder, and LOCPATH tells the C library to look there.
        if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
            qputenv("LOCPATH", QFile::encodeName(locales.path()));
        }
        // This second attempt decides, whether or not localedef succeeded. The decimal point is
        // checked as well, since without a comma the test would prove nothing.
        if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::string(localeconv()->decimal_point) != ",")
            QSKIP("no locale with a decimal comma on this machine");
        QTemporaryDir dir;
        const QString target = dir.filePath("out.xlsx");
        workbookOf({"a"}, {{"3.50"}}).saveAs(target);
        // The numeric locale belongs to the whole process, so it is restored before the file is
        // read back and before later tests run.
        setlocale(LC_NUMERIC, "C");
        qunsetenv("LOCPATH");
        const json expected = json::array({json::array({cell("str", "a")}), json::array({cell("float", 3.5)})});
        QCOMPARE(jsonText(desk::test::readXlsx(target)["rows"]), jsonText(expected));
    }

    void replacesAnExistingFile() {
        QTemporaryDir dir;
        const QString target = dir.filePath("out.xlsx");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is not a zip archive, so any part of it surviving at the start of the
        // file would upset the reader.
        old.write("not a workbook");
        old.close();
        workbookOf({"a"}, {{"1"}}).saveAs(target);
        const json expected = json::array({json::array({cell("str", "a")}), json::array({cell("int", 1)})});
        QCOMPARE(jsonText(desk::test::readXlsx(target)["rows"]), jsonText(expected));
        // The target is the sole entry, so no temporary or backup file remains.
        QCOMPARE(entries(dir.path()), QStringList{"out.xlsx"});
    }

    // A target that cannot be written fails loudly and leaves nothing behind.
    void unwritableTarget_data() {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a folder of that name") << "taken.xlsx";
        QTest::newRow("a missing folder") << "missing/out.xlsx";
    }
    void unwritableTarget() {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        // The folder is made for both data rows, so the checks on what is left behind are the same
        // for each.
        QVERIFY(QDir(dir.path()).mkdir("taken.xlsx"));
        // Built outside the try block, so an ExportError caught below can come only from saving.
        const desk::XlsxWorkbook workbook = workbookOf({"a"}, {{"1"}});
        try {
            workbook.saveAs(dir.filePath(relative));
            QFAIL("saving should fail");
        } catch (const desk::ExportError &error) {
            QVERIFY2(QString(error.what()).startsWith("cannot write " + dir.filePath(relative)), error.what());
            QVERIFY(desk::errorRepresentation(error).startsWith("ExportError('cannot write "));
        }
        QCOMPARE(entries(dir.path()), QStringList{"taken.xlsx"});
        // Nothing may have been written into the folder that occupies the target's name.
        QCOMPARE(entries(dir.filePath("taken.xlsx")), QStringList());
    }

    // A text longer than a cell can hold is an error, not a silently missing cell.
    void overlongTextFails() {
        try {
            // One character over the limit of 32767, and the error comes from building the
            // workbook, before anything is saved.
            workbookOf({"a", "b"}, {{"1", "x"}, {"2", QString("长").repeated(32768)}});
            QFAIL("building should fail");
        } catch (const desk::ExportError &error) {
            // Positions are counted as in the sheet, from 1 with the header as row 1. The second
            // data row is therefore row 3, and its second cell is column 2.
            QVERIFY2(QString(error.what()).startsWith("row 3, column 2: "), error.what());
        }
    }
};

QTEST_MAIN(XlsxExportTest)
#include "tst_xlsxexport.moc"
