// The grid's texts read straight from a /select2 body must be those of the decoded ResultTable, and
// a body the JSON decoder refuses must be refused here too.

#include "FuzzSupport.h"

#include "server/TextTable.h"

using desk::fuzz::expect;

// Three readings of the same bytes are compared: the decoded JSON reply, the table read from the
// whole body, and the table read from two pieces. For a refused body only the refusals are
// compared; the cell checks need both tables and come last.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::optional<desk::Json> reply = desk::fuzz::jsonReply(data, size);
    const char *body = reinterpret_cast<const char *>(data);
    std::optional<desk::TextTable> direct;
    try {
        direct = desk::decodeTextTable(body, body + size);
    } catch (const std::exception &) {
    }
    expect(direct.has_value() == reply.has_value(), "refuses exactly what the JSON decoder refuses");
    // The same body arriving in two pieces, split where its first byte says.
    {
        desk::TextTableReader reader;
        // The remainder is taken by size + 1 so that the split can fall at 0 or at size, leaving
        // one piece empty. With 4 bytes and a first byte of 7, 7 % 5 = 2 gives two and two. An
        // empty input has no data[0], hence the test.
        const std::size_t split = size ? data[0] % (size + 1) : 0;
        reader.add(body, split);
        reader.add(body + split, size - split);
        std::optional<desk::TextTable> pieces;
        try {
            pieces = reader.finish();
        } catch (const std::exception &) {
        }
        expect(pieces.has_value() == direct.has_value(), "in pieces, refuses what the whole body refuses");
        if (pieces && direct) {
            expect(pieces->header == direct->header && pieces->rows == direct->rows, "in pieces, the same table");
            expect(pieces->rowTexts == direct->rowTexts, "in pieces, the same texts");
        }
    }
    if (!direct)
        return 0;
    // reply was expected to have a value exactly when direct has one, so it can be dereferenced
    // here.
    const desk::TextTable decoded = desk::textTable(*reply);
    expect(direct->header == decoded.header, "same header");
    expect(direct->rows == decoded.rows, "same number of rows");
    // Checked before the loop below indexes rowTexts by row.
    expect(direct->rowTexts.size() == std::size_t(direct->rows), "one text buffer per row");
    for (int r = 0; r < decoded.rows; ++r) {
        for (int c = 0; c < decoded.columns(); ++c) {
            const desk::TextTable::Span &a = direct->span(r, c);
            const desk::TextTable::Span &b = decoded.span(r, c);
            // The two tables may lay their texts out differently, so missing marks and bytes are
            // compared, not the offsets themselves.
            expect((a.start == desk::TextTable::missing) == (b.start == desk::TextTable::missing), "same cells");
            if (b.start == desk::TextTable::missing)
                continue;
            const QByteArray &texts = direct->rowTexts[std::size_t(r)];
            // The start is widened to 64 bits before the size is added, so the sum does not wrap
            // round and pass as in range.
            expect(qint64(a.start) + a.size <= texts.size(), "a cell lies inside its row");
            expect(texts.mid(int(a.start), int(a.size)) ==
                       decoded.rowTexts[std::size_t(r)].mid(int(b.start), int(b.size)),
                   "same cell texts");
        }
    }
    return 0;
}
