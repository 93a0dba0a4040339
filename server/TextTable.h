#pragma once

#include "server/QueryRequest.h"

#include <QByteArray>
#include <QStringList>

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

} // namespace desk
