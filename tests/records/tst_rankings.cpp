/*
 * Feeds small JSON replies, a header row and then one row per record, through the ranking
 * functions and compares the finished rows as text. rankValues counts one column, and rankingTable
 * numbers the result and cuts it at a limit. rankReaders groups three-column records into people,
 * which readerRankingRow formats one at a time. Both paths expect falling counts, with ties in
 * order of first appearance.
 */
#include "records/Rankings.h"

#include <QtTest>

using desk::Json;

namespace {

// The shown rows as "place|text|count".
QStringList shown(const desk::RankingTable &table) {
    // Each row must hold at least three cells, since they are read by index.
    QStringList rows;
    for (const auto &row : table.rows)
        rows << row[0] + '|' + row[1] + '|' + row[2];
    return rows;
}

} // namespace

class RankingsTest : public QObject {
    Q_OBJECT

private slots:
    void countsInOrderOfFirstAppearance_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("rows");
        // 乙 and 甲 both occur twice, and 乙 came first, so it takes place 1. 丙 and 丁 follow with one
        // each.
        QTest::newRow("ties keep first appearance") << R"([["姓名"],["乙"],["甲"],["丙"],["甲"],["乙"],["丁"]])"
                                                    << QStringList{"1|乙|2", "2|甲|2", "3|丙|1", "4|丁|1"};
        QTest::newRow("a later value overtakes")
            << R"([["姓名"],["甲"],["乙"],["乙"],["丙"],["乙"]])" << QStringList{"1|乙|3", "2|甲|1", "3|丙|1"};
        // null, "" and "None" are three values, all shown empty; the number 5 is not the text "5".
        QTest::newRow("null is a value of its own") << R"([["项目速查字段"],[null],[""],[null],["5"],[5],["None"]])"
                                                    << QStringList{"1||2", "2||1", "3|5|1", "4|5|1", "5||1"};
        // A reply without records gives an empty table, not an error.
        QTest::newRow("only the header") << R"([["姓名"]])" << QStringList();
    }
    void countsInOrderOfFirstAppearance() {
        QFETCH(QString, reply);
        QFETCH(QStringList, rows);
        const desk::Ranking ranking = desk::rankValues(Json::parse(reply.toStdString()));
        // The limit of 999 exceeds the number of distinct values in each data row, so nothing is
        // cut here.
        const desk::RankingTable table = desk::rankingTable(ranking, "借还数", 999);
        QCOMPARE(table.header, (QStringList{"次序", ranking.column, "借还数"}));
        QCOMPARE(shown(table), rows);
    }

    void headerNamesTheCountedColumn() {
        const desk::Ranking ranking = desk::rankValues(Json::parse(R"([["项目速查字段"],["a"]])"));
        QCOMPARE(desk::rankingTable(ranking, "数量", 1).header, (QStringList{"次序", "项目速查字段", "数量"}));
    }

    void rowLimit_data() {
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("firstN");
        QTest::addColumn<int>("distinct");
        QTest::addColumn<int>("limit");
        QTest::newRow("all ignores the spin box") << true << 1 << 7 << 7;
        QTest::newRow("first n") << false << 3 << 7 << 3;
        // The limit is capped by what exists: asking for 50 of 7 gives 7.
        QTest::newRow("more than there are") << false << 50 << 7 << 7;
    }
    void rowLimit() {
        QFETCH(bool, all);
        QFETCH(int, firstN);
        QFETCH(int, distinct);
        QFETCH(int, limit);
        QCOMPARE(desk::rankingRowLimit(all, firstN, distinct), limit);
    }

    // Readers are counted as people: two of one name are two rows, told apart by code, else login.
    void readersCountedAsPeople_data() {
        QTest::addColumn<QString>("reply"); // 姓名, 用户速查字段, 用户名 per record
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("namesakes by code")
            << R"([["姓名","用户速查字段","用户名"],["王明","S2","s2"],["王明","S29","s29"],["王明","S2","s2"]])"
            << QStringList{"1|王明|S2|2", "2|王明|S29|1"};
        // An empty code and a null code both fall back to the login, so records 1 and 3 join under
        // s29 with count 2. The login decides the grouping but is not shown.
        QTest::newRow("a record without a code by its login")
            << R"([["姓名","用户速查字段","用户名"],["王明","","s29"],["王明",null,"s2"],["王明",null,"s29"]])"
            << QStringList{"1|王明||2", "2|王明||1"};
        QTest::newRow("neither: by the name, ties in first appearance")
            << R"([["姓名","用户速查字段","用户名"],["甲","",""],["乙",null,null],["甲",null,""]])"
            << QStringList{"1|甲||2", "2|乙||1"};
        // With a code present the name is not part of the key, so S7 stays one person under two
        // spellings.
        QTest::newRow("the first record's name stays")
            << R"([["姓名","用户速查字段","用户名"],["王小明","S7","s7"],["王明","S7","s7"]])"
            << QStringList{"1|王小明|S7|2"};
    }
    void readersCountedAsPeople() {
        QFETCH(QString, reply);
        QFETCH(QStringList, rows);
        const std::vector<desk::ReaderRank> ranks = desk::rankReaders(Json::parse(reply.toStdString()));
        QStringList got;
        // Places start at 1 while the vector index starts at 0.
        for (std::size_t i = 0; i < ranks.size(); ++i)
            got << desk::readerRankingRow(int(i) + 1, ranks[i]).join('|');
        QCOMPARE(got, rows);
        QCOMPARE(desk::readerRankingHeader("借还数"), (QStringList{"次序", "姓名", "用户速查字段", "借还数"}));
    }

    void limitCutsAfterSorting() {
        const desk::Ranking ranking = desk::rankValues(Json::parse(R"([["姓名"],["甲"],["乙"],["乙"],["丙"]])"));
        // 乙 leads with 2. 甲 and 丙 have 1 each and 甲 came first, so a limit of 2 drops 丙.
        QCOMPARE(shown(desk::rankingTable(ranking, "借还数", 2)), (QStringList{"1|乙|2", "2|甲|1"}));
    }
};

QTEST_MAIN(RankingsTest)
#include "tst_rankings.moc"
