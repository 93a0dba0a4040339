#pragma once

#include "server/QueryRequest.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <vector>

namespace desk {

// A ResultTable reduced to the texts a grid shows (CellText.h): the column names, and for each
// data row its cells' UTF-8 texts one after another in one buffer. 100,000 records take a few
// allocations per row instead of one JSON value per cell.
struct TextTable {
    // Where a cell's text lies in its row's buffer; `missing` where the row does not reach the cell.
    struct Span {
        quint32 start;
        quint32 size;
    };
    static constexpr quint32 missing = 0xffffffffu;

    QStringList header;               // the texts of element 0 when it is an array, else none
    int rows = 0;                     // the elements after the first, whatever their shape
    std::vector<QByteArray> rowTexts; // one per row
    std::vector<Span> spans;          // rows * header.size()

    int columns() const { return header.size(); }
    const Span &span(int row, int column) const {
        return spans[std::size_t(row) * std::size_t(header.size()) + std::size_t(column)];
    }
};

// The texts of a decoded ResultTable. A value that is no table gives no rows; a row that is no
// array, or shorter than the header, has missing cells; cells beyond the header are left out.
TextTable textTable(const Json &table);

// The same texts read straight from a reply body, without decoding it into JSON values first.
// Throws Json::parse_error when the body is not JSON, std::runtime_error when it nests deeper than
// MaxReplyDepth.
TextTable decodeTextTable(const char *begin, const char *end);

// decodeTextTable for a body that arrives in pieces: each piece is read as it comes (while the
// server is still sending the rest), so little is left to do when the last one is in. Gives and
// throws exactly what decodeTextTable gives and throws for the whole body.
class TextTableReader {
public:
    TextTableReader();
    ~TextTableReader();
    TextTableReader(const TextTableReader &) = delete;
    TextTableReader &operator=(const TextTableReader &) = delete;

    // The next piece of the body. Throws std::bad_alloc only.
    void add(const char *data, std::size_t size);
    // The body's bytes so far.
    std::size_t size() const { return size_; }
    // The table of the whole body; call once, after the last piece.
    TextTable finish();

    class Rows; // the reading of the usual shape, as far as the pieces go

private:
    std::vector<QByteArray> pieces_; // the body as it came, for a body of unusual shape
    std::size_t size_ = 0;
    QByteArray pending_;             // the start of a row the next piece completes
    std::unique_ptr<Rows> rows_;     // null once the body is known to need the JSON decoder
};

} // namespace desk
