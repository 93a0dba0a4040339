// A ResultTable reply through every decoder that reads one: the grid model, the first column, the
// reader, item and return rows, the loan count and the rankings. Any shape may come back from a
// server; each decoder either reads it or throws a std::exception, which ends the desk step.

#include "FuzzSupport.h"

#include "app/CellText.h"
#include "app/ResultGrid.h"
#include "desk/Lending.h"
#include "desk/ReaderLookup.h"
#include "desk/Returns.h"
#include "records/Rankings.h"
#include "server/ConnectionConfig.h"
#include "server/ServerConnection.h"

namespace {

using desk::Json;
using desk::fuzz::expect;

// The grid shows each cell as cellText() of its value, an empty text where the row is short.
void checkGrid(const Json &table, bool actionColumn) {
    desk::ResultModel model(table, actionColumn, nullptr);
    const int rows = model.rowCount();
    expect(rows == (table.is_array() && !table.empty() ? int(table.size()) - 1 : 0), "one grid row per data row");
    const int offset = model.actionColumns();
    const int columns = model.columnCount() - offset;
    for (int r = 0; r < rows; ++r) {
        const Json &row = table[std::size_t(r) + 1];
        for (int c = 0; c < columns; ++c) {
            const bool reached = row.is_array() && std::size_t(c) < row.size();
            const QString expected = reached ? desk::cellText(row[std::size_t(c)]) : QString();
            expect(model.text(r, c + offset) == expected, "grid cell text is the value's cell text");
            expect(model.data(model.index(r, c + offset)).toString() == expected, "grid data is the cell text");
        }
    }
    if (rows > 0 && model.columnCount() > 0) {
        model.setData(model.index(0, 0), QStringLiteral("edited"));
        expect(model.text(0, 0) == QStringLiteral("edited"), "an edited cell keeps its text");
    }
}

template <typename Step> void attempt(Step step) {
    try {
        step();
    } catch (const std::exception &) {
        // A reply of the wrong shape ends the step; that is the decoders' promise.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::optional<Json> reply = desk::fuzz::jsonReply(data, size);
    if (!reply)
        return 0;
    const Json &table = *reply;

    attempt([&] { checkGrid(table, false); });
    attempt([&] { checkGrid(table, true); });

    const bool rows = desk::hasRows(table);
    expect(rows == (desk::replyRows(table) != desk::ReplyRows::None), "hasRows agrees with replyRows");
    expect(desk::openLoanCount(table) == (rows ? int(table.size()) - 1 : 0), "open loans count the data rows");

    attempt([&] {
        const QStringList first = desk::firstColumn(table);
        const QStringList distinct = desk::distinctFirstColumn(table);
        expect(distinct.size() <= first.size(), "distinct values are no more than the values");
    });
    attempt([&] { desk::readerFromReply(table, QStringLiteral("编号")); });
    attempt([&] {
        const QVariantList ids = desk::recordIds(table);
        expect(ids.size() == (table.is_array() && !table.empty() ? int(table.size()) - 1 : 0), "one id per row");
    });
    if (rows) {
        attempt([&] { desk::itemFromRow(table.at(1)); });
        attempt([&] { desk::returnRecord(table.at(1)); });
        attempt([&] { desk::deskPermission(table.at(1)); });
    }
    attempt([&] {
        const desk::Ranking ranking = desk::rankValues(table);
        int counted = 0;
        for (const desk::RankedValue &value : ranking.values)
            counted += value.count;
        expect(counted == (table.is_array() && !table.empty() ? int(table.size()) - 1 : 0), "every row is ranked");
        const int limit = desk::rankingRowLimit(false, 10, int(ranking.values.size()));
        expect(int(desk::rankingTable(ranking, QStringLiteral("次数"), limit).rows.size()) == limit, "ranking rows");
    });
    return 0;
}
