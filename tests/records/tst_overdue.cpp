// The overdue list's pure parts: decoding and order, counts per class, sheet names, the printed
// document, and the lends chart's buckets.
#include "records/ClassWorkbook.h"
#include "records/LendChart.h"
#include "records/OverdueList.h"

#include <QtTest>

#include <algorithm>

using desk::Json;

namespace {

// Builds a server reply the way the decoding expects it: the header row first, then the data rows,
// whose values must follow the order of these seven columns. 用户名 and 项目速查字段 are left out, so tests
// using this helper also show that decoding copes without them.
Json reply(std::initializer_list<Json> rows) {
    Json table = Json::array({Json::array({"id", "部门", "姓名", "用户速查字段", "项目标识", "项目摘要", "借出时间"})});
    for (const Json &row : rows)
        table.push_back(row);
    return table;
}

// Flattens each record into one line, so a failed comparison shows order and contents together.
// The eight cells end with title, item id, lend time and days; two bars in a row mean an empty
// cell. The fourth cell is empty for tables from reply(), which have neither 用户名 nor 项目速查字段.
QStringList rowsOf(const std::vector<desk::OverdueRecord> &records) {
    QStringList rows;
    for (const auto &record : records)
        rows << desk::overdueCells(record).join('|');
    return rows;
}

} // namespace

// Each test feeds literal tables to the desk functions and compares what comes back, so no server
// or window is involved. QtTest runs the private slots and pairs a slot with the one of the same
// name ending in _data, running it once per row.
class OverdueTest : public QObject {
    Q_OBJECT

private slots:
    void statementReadsOnlyJieyueWithParameters() {
        const desk::QueryRequest request = desk::overdueListQuery(QStringLiteral("2024-03-01"));
        // The text is compared exactly, including the blank at its end. The cut-off day travels as
        // a parameter, and the comparison is strict: as text, "2024-03-01" sorts before
        // "2024-03-01 08:00:00", so lends on the cut-off day stay out while those of 29 February
        // are in.
        QCOMPARE(QString::fromStdString(request.selStr),
                 QStringLiteral("select id,部门,姓名,用户速查字段,用户名,项目速查字段,项目标识,项目摘要,借出时间 from "
                                "jieyue where 状态=? and 借出时间 < ? "));
        QCOMPARE(request.selParams, Json::array({"1", "2024-03-01"}));
    }

    // Sorted by class, name (in pinyin: 李 before 张), lend time, then id, whatever order the server
    // sent; days counted from the cut-off day; a lend time that is no date leaves the days empty.
    void recordsSortedWithDays() {
        // Each row covers a case: 7 and 5 differ in no sort key but the id, 4 has a null title, 6
        // has no lend time, and 8 has a day that does not exist in February.
        const Json table = reply({
            {7, "高一(2)班", "王明", "S2", "ZC-7", "球", "2024-02-29 23:59:59"},
            {3, "高一(1)班", "张伟", "S3", "ZC-3", "笔", "2024-02-01 08:00:00"},
            {5, "高一(2)班", "王明", "S2", "ZC-5", "书", "2024-02-29 23:59:59"},
            {4, "高一(1)班", "李娜", "S1", "ZC-4", nullptr, "2024-02-20 10:00:00"},
            {6, "高一(1)班", "张伟", "S3", "ZC-6", "尺", ""},
            {8, "高一(2)班", "王明", "S2", "ZC-8", "", "2024-02-30 08:00:00"},
        });
        const auto records = desk::overdueRecords(table, QDate(2024, 3, 1));
        // Days are calendar days, not spans of 24 hours: 29 February 23:59:59 to 1 March counts as
        // 1, and 20 February gives 9 + 1 = 10. The empty lend time sorts ahead of the dated one of
        // the same reader, and 30 February keeps its text and its place after the 29th although
        // its days stay empty.
        QCOMPARE(rowsOf(records), QStringList({
                                      "高一(1)班|李娜|S1|||ZC-4|2024-02-20 10:00:00|10",
                                      "高一(1)班|张伟|S3||尺|ZC-6||",
                                      "高一(1)班|张伟|S3||笔|ZC-3|2024-02-01 08:00:00|29",
                                      "高一(2)班|王明|S2||书|ZC-5|2024-02-29 23:59:59|1",
                                      "高一(2)班|王明|S2||球|ZC-7|2024-02-29 23:59:59|1",
                                      "高一(2)班|王明|S2|||ZC-8|2024-02-30 08:00:00|",
                                  }));
        QCOMPARE(desk::overdueClasses(records), QStringList({"高一(1)班", "高一(2)班"}));
        QCOMPARE(desk::overdueOfClass(records, QStringLiteral("高一(2)班")).size(), std::size_t(3));
        // No value means no filter, so all six records come back. An empty string is a class of
        // its own, the records without a department, and there are none here; the two must not be
        // merged.
        QCOMPARE(desk::overdueOfClass(records, std::nullopt).size(), std::size_t(6));
        QCOMPARE(desk::overdueOfClass(records, QString()).size(), std::size_t(0));

        // Readers are distinct people, items are records: 李娜 with one record and 张伟 with two make
        // 2 readers and 3 items, and 王明 with three makes 1 and 3.
        const auto counts = desk::overdueCounts(records);
        QCOMPARE(counts.size(), std::size_t(2));
        QCOMPARE((std::tuple(counts[0].department, counts[0].readers, counts[0].items)),
                 (std::tuple(QStringLiteral("高一(1)班"), 2, 3)));
        QCOMPARE((std::tuple(counts[1].readers, counts[1].items)), (std::tuple(1, 3)));

        // A reply with only a header is an empty result, even if columns are absent from it. As
        // soon as a data row follows such a header, the call throws instead of returning partly
        // filled records.
        QVERIFY(desk::overdueRecords(Json::array({Json::array({"id"})}), QDate(2024, 3, 1)).empty());
        QVERIFY_EXCEPTION_THROWN(desk::overdueRecords(Json::array({Json::array({"id"}), Json::array({1})}), QDate()),
                                 std::runtime_error);
    }

    // Classes in school order (grade, then number as a number), other names after them in pinyin
    // order, none last; names in pinyin order. Character codes would give other orders for each.
    void schoolAndPinyinOrder() {
        // The expected order. Half-width and full-width brackets are equivalent, 八年级 ranks with
        // 初二, and class 2 precedes class 10, which a text comparison would reverse. No two entries
        // tie, so exactly one result is right.
        const QStringList classes = {"初一(2)班", "初一（10）班", "初二(1)班", "八年级3班",  "初三(1)班",
                                     "高一(1)班", "高二(1)班",    "高二(2)班", "高三(12)班", "数学组",
                                     "信息中心",  "语文组",       ""};
        // Reversing and then swapping two entries gives a start that is neither sorted nor simply
        // backwards. The comparator is tried here on its own, before the same order is checked
        // through overdueRecords().
        QStringList shuffled = classes;
        std::reverse(shuffled.begin(), shuffled.end());
        std::swap(shuffled[2], shuffled[7]);
        std::stable_sort(shuffled.begin(), shuffled.end(), desk::classOrderBefore);
        QCOMPARE(shuffled, classes);
        // The pair is grade and class number: 高三 is grade 12, and full-width digits are read as
        // numbers. A name without a number yields no pair.
        QVERIFY(desk::schoolClass(QStringLiteral("高三（１２）班")) == std::optional(std::pair(12, 12)));
        QVERIFY(!desk::schoolClass(QStringLiteral("高三班")));

        const QStringList names = {"安然", "陈晨", "李娜", "王明", "张伟"};
        Json table =
            Json::array({Json::array({"id", "部门", "姓名", "用户速查字段", "项目标识", "项目摘要", "借出时间"})});
        // The test comes before the decrement, so i runs from 4 down to 0 and the names arrive in
        // reverse. All lend times are equal, leaving class and name to decide the order.
        for (int i = names.size(); i-- > 0;)
            for (const char *department : {"高二(1)班", "高三(1)班", "语文组", "高一(10)班", "高一(9)班"})
                table.push_back({i, department, names[i].toStdString(), "", "", "", "2024-01-01 00:00:00"});
        const auto records = desk::overdueRecords(table, QDate(2024, 3, 1));
        QCOMPARE(desk::overdueClasses(records),
                 QStringList({"高一(9)班", "高一(10)班", "高二(1)班", "高三(1)班", "语文组"}));
        QStringList firstClass;
        // Every class has each name once, so the first five records are exactly those of 高一(9)班.
        for (std::size_t i = 0; i < std::size_t(names.size()); ++i)
            firstClass << records[i].name;
        QCOMPARE(firstClass, names);
    }

    // The top ten by dates: items by code with their title, readers by the person (code, else user
    // name, else name) with name and code; most first, ties in order of first appearance.
    void topTen() {
        const desk::QueryRequest request = desk::topReadersQuery(QDate(2024, 3, 1), QDate(2024, 3, 31));
        // The second parameter is the day after the last one, which lets a strict "before"
        // comparison take in the whole of 31 March.
        QCOMPARE(request.selParams, Json::array({"2024-03-01", "2024-04-01"}));
        // Only the title's part before the first ◇ reaches the caption. The two B2 rows have
        // different titles but one code, so they count together, and the null title of B3 leaves
        // the code alone.
        const Json items = Json::array(
            {Json::array({"项目速查字段", "项目摘要"}), Json::array({"B1", "高等数学◇图书◇第7版"}),
             Json::array({"B2", "篮球◇体育器材◇7号"}), Json::array({"B2", "篮球"}), Json::array({"B3", nullptr})});
        QStringList top;
        for (const desk::TopEntry &entry : desk::topItems(items))
            top << entry.caption + '=' + QString::number(entry.count);
        QCOMPARE(top, QStringList({"B2 篮球=2", "B1 高等数学=1", "B3=1"}));
        QCOMPARE(desk::topItems(items, 1).size(), std::size_t(1));

        // The second S1 record comes last and has no user name, yet the code still joins it to the
        // first. S1 also stays ahead of S2, which reached two earlier, because ties go by first
        // appearance and not by when the count was reached.
        const Json readers = Json::array({Json::array({"用户速查字段", "用户名", "姓名"}),
                                          {"S1", "s1", "王明"},
                                          {"S2", "s2", "王明"},
                                          {"S2", "s2", "王明"},
                                          {"", "t9", "李老师"},
                                          {"", "", "赵六"},
                                          {"", "t9", "李老师"},
                                          {"S1", "", "王明"}});
        top.clear();
        for (const desk::TopEntry &entry : desk::topReaders(readers))
            top << entry.caption + '=' + QString::number(entry.count);
        QCOMPARE(top, QStringList({"王明 S1=2", "王明 S2=2", "李老师 t9=2", "赵六=1"}));
    }

    void countScale_data() {
        QTest::addColumn<int>("largest");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("step");
        // With nothing to count, the scale still runs from 0 to 1 and is never of zero height.
        QTest::newRow("none") << 0 << 1 << 1;
        QTest::newRow("two") << 2 << 2 << 1;
        QTest::newRow("eight") << 8 << 8 << 1;
        // Nine steps of 1 would be one too many, so the step becomes 2 and the top rounds up to
        // 10. Likewise 17 would need nine steps of 2 and gets 5, and 1234 would need thirteen of
        // 100 and gets 200, seven steps up to 1400.
        QTest::newRow("nine") << 9 << 10 << 2;
        QTest::newRow("seventeen") << 17 << 20 << 5;
        QTest::newRow("large") << 1234 << 1400 << 200;
    }

    // Whole-number ticks: the top is a whole number of steps, and never more than eight of them.
    void countScale() {
        QFETCH(int, largest);
        QFETCH(int, top);
        QFETCH(int, step);
        const desk::CountScale scale = desk::countScale(largest);
        QCOMPARE(scale.top, top);
        QCOMPARE(scale.step, step);
    }

    // Two readers of one name in a class are two readers: told apart by their codes, by their login
    // names where a record has no code, by the name only where it has neither.
    void namesakesAreTwoReaders_data() {
        QTest::addColumn<QStringList>("first"); // 用户速查字段, 用户名
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<int>("readers");
        // The codes decide before the logins are looked at: different codes with one login are two
        // readers, and in the next row one code with different logins is one reader.
        QTest::newRow("two codes") << QStringList{"S1", "s1"} << QStringList{"S9", "s1"} << 2;
        QTest::newRow("one code") << QStringList{"S1", "s1"} << QStringList{"S1", "s9"} << 1;
        QTest::newRow("no codes, two logins") << QStringList{"", "s1"} << QStringList{"", "s9"} << 2;
        QTest::newRow("no codes, one login") << QStringList{"", "s1"} << QStringList{"", "s1"} << 1;
        QTest::newRow("neither: the name") << QStringList{"", ""} << QStringList{"", ""} << 1;
    }
    // Both records share class and name, so only code and login can separate the readers. The item
    // count must stay 2 in every row, however the readers are merged.
    void namesakesAreTwoReaders() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(int, readers);
        Json table = Json::array(
            {Json::array({"id", "部门", "姓名", "用户速查字段", "用户名", "项目标识", "项目摘要", "借出时间"})});
        table.push_back(
            {1, "A", "王明", first[0].toStdString(), first[1].toStdString(), "x", "", "2024-01-01 00:00:00"});
        table.push_back(
            {2, "A", "王明", second[0].toStdString(), second[1].toStdString(), "y", "", "2024-01-01 00:00:00"});
        const auto records = desk::overdueRecords(table, QDate(2024, 3, 1));
        QCOMPARE(desk::overdueCounts(records).at(0).readers, readers);
        QCOMPARE(desk::overdueCounts(records).at(0).items, 2);
    }

    void sheetNames_data() {
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("kept") << QStringList{"高一(1)班", "语文组"} << QStringList{"高一(1)班", "语文组"};
        QTest::newRow("forbidden characters") << QStringList{"a[b]:c*d?e/f\\g"} << QStringList{"a_b__c_d_e_f_g"};
        QTest::newRow("apostrophes and blanks") << QStringList{" 'x' "} << QStringList{"x"};
        // Blank names get a placeholder, and since that can repeat, it goes through the same
        // numbering as any other name.
        QTest::newRow("empty") << QStringList{"", "   "} << QStringList{"(无部门)", "(无部门) (2)"};
        QTest::newRow("summary name taken") << QStringList{"汇总"} << QStringList{"汇总 (2)"};
        // Names that differ only in case count as equal, as they do in Excel, so the second one
        // gets a number.
        QTest::newRow("case") << QStringList{"Class", "CLASS"} << QStringList{"Class", "CLASS (2)"};
        QTest::newRow("reserved") << QStringList{"history"} << QStringList{"history_"};
        const QString longName = QString(40, QChar(0x73ed));
        // The number has to fit within the 31 characters: the second long name is cut to 27 to
        // make room for the four of " (2)". Clashes are looked for after cutting and replacing,
        // which is why "a/b" and "a:b" collide as "a_b".
        QTest::newRow("long") << QStringList{longName, longName + "x", "a/b", "a:b"}
                              << QStringList{QString(31, QChar(0x73ed)), QString(27, QChar(0x73ed)) + " (2)", "a_b",
                                             "a_b (2)"};
    }

    void sheetNames() {
        QFETCH(QStringList, wanted);
        QFETCH(QStringList, names);
        // The summary sheet's name is passed as already taken. The result has one name per wanted
        // entry, in the same order, so a caller can match them by position.
        const QStringList made = desk::sheetNames(wanted, {desk::SummarySheetName});
        QCOMPARE(made, names);
        for (const QString &name : made) {
            QVERIFY(name.size() >= 1 && name.size() <= 31);
            for (const QChar c : QStringLiteral("[]:*?/\\"))
                QVERIFY(!name.contains(c));
        }
    }

    // One heading per class, each after the first on a new page; texts are escaped.
    void printedDocument() {
        const auto records = desk::overdueRecords(reply({{1, "A<b>", "张", "S1", "x", "", "2024-01-01 00:00:00"},
                                                         {2, "B", "李", "S2", "y", "", "2024-01-01 00:00:00"}}),
                                                  QDate(2024, 3, 1));
        // An empty caption falls back to the default: 学号 replaces its heading, while 项目编号 still
        // appears. The date passed here is the one printed, not the cut-off day used for the
        // records.
        const QString html = desk::overdueHtml(records, QStringLiteral("第一中学&"), QDate(2024, 3, 8),
                                               {QStringLiteral("学号"), QString(), QString()});
        QCOMPARE(html.count(QStringLiteral("font-size:16pt")), 2);
        QCOMPARE(html.count(QStringLiteral("<thead>")), 2);
        // Two classes give one page break, since a break before the first heading would start the
        // print with a blank page.
        QCOMPARE(html.count(QStringLiteral("page-break-before:always")), 1);
        QVERIFY(html.contains(QStringLiteral("班级：A&lt;b&gt;")));
        QVERIFY(html.contains(QStringLiteral(">学号</th>")) && html.contains(QStringLiteral(">项目编号</th>")));
        QVERIFY(html.contains(QStringLiteral("第一中学&amp;")));
        QVERIFY(html.contains(QStringLiteral("日期：2024-03-08")));
    }

    // Per day up to 60 days, per week (from Monday, the first one from the first day) beyond;
    // empty days and weeks are there; times outside the range or not dates are not counted.
    void lendBuckets() {
        const desk::QueryRequest request = desk::lendTimesQuery(QDate(2024, 3, 1), QDate(2024, 3, 31));
        QCOMPARE(request.selParams, Json::array({"2024-03-01", "2024-04-01"}));

        const Json table = Json::array({Json::array({"借出时间"}), Json::array({"2024-03-01 00:00:00"}),
                                        Json::array({"2024-03-03 23:59:59"}), Json::array({"2024-03-03 08:00:00"}),
                                        Json::array({"2024-04-30 10:00:00"}), Json::array({"2024-05-01 00:00:00"}),
                                        Json::array({"garbage"}), Json::array({nullptr})});
        // Both ends of the range are included in full: midnight on 1 March and 23:59:59 on 3 March
        // are counted, and 2 March keeps its zero.
        const desk::LendBuckets daily = desk::lendBuckets(table, QDate(2024, 3, 1), QDate(2024, 3, 3));
        QVERIFY(!daily.weekly);
        QCOMPARE(daily.counts, (std::vector<int>{1, 0, 2}));
        QCOMPARE(desk::bucketCaption(daily, 2), QStringLiteral("03-03"));

        // 2024-03-01 is a Friday: the first week is Friday to Sunday, then Monday to Sunday.
        const desk::LendBuckets sixty = desk::lendBuckets(table, QDate(2024, 3, 1), QDate(2024, 4, 29));
        QVERIFY(!sixty.weekly);
        QCOMPARE(sixty.counts.size(), std::size_t(60));
        // One day more than the range above: 31 days of March and 29 of April make 60 and stay
        // daily, while 30 April makes 61 and switches to weeks.
        const desk::LendBuckets weekly = desk::lendBuckets(table, QDate(2024, 3, 1), QDate(2024, 4, 30));
        QVERIFY(weekly.weekly);
        QCOMPARE(weekly.starts.front(), QDate(2024, 3, 1));
        QCOMPARE(weekly.starts.at(1), QDate(2024, 3, 4));
        // The last week is cut at the end of the range. It starts on Monday 29 April and holds
        // only the lend of 30 April; that of 1 May falls in the same calendar week but outside the
        // range.
        QCOMPARE(weekly.starts.back(), QDate(2024, 4, 29));
        QCOMPARE(weekly.counts.front(), 3);
        QCOMPARE(weekly.counts.back(), 1);
        // Of the seven data rows four are counted; 1 May, the garbage text and the null are
        // dropped without an error.
        QCOMPARE(std::accumulate(weekly.counts.begin(), weekly.counts.end(), 0), 4);
        QCOMPARE(desk::bucketCaption(weekly, 1), QStringLiteral("03-04起"));
        // A range that ends before it starts gives no buckets rather than a failure.
        QVERIFY(desk::lendBuckets(table, QDate(2024, 3, 3), QDate(2024, 3, 1)).counts.empty());
    }
};

// This main creates no application object, so tests added here must not need one, as widgets or an
// event loop would.
QTEST_APPLESS_MAIN(OverdueTest)
#include "tst_overdue.moc"
