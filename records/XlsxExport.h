#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace desk {

// The number a grid text is written as, if any: a text shorter than 8 characters that is completely
// a finite decimal number (sign, digits, point and exponent; blanks around it allowed). A whole
// number comes back without fraction (and never as -0). Longer texts, such as codes of 8 or more
// digits, and "nan", "inf" or numbers too large for a double stay text: a non-finite value makes a
// workbook that spreadsheet programs report as damaged.
std::optional<double> cellNumber(const QString &text);
// The same rule for a text in UTF-8.
std::optional<double> cellNumber(std::string_view utf8);

// Every failure of building or saving a workbook.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the error box shows: the error's kind and its message, e.g. ExportError('cannot write ...').
QString errorRepresentation(const std::exception &error);

// The local time as the file name stamp: yyyyMMddHHmmss and six digits of microseconds (20 digits).
QString exportTimestamp(std::chrono::system_clock::time_point time);
// The name the save dialog proposes: "借还记录查询结果{stamp}.xlsx" in `folder`.
QString proposedExportPath(const QString &folder, std::chrono::system_clock::time_point time);

// A one-sheet workbook built in a private temporary folder: a header row of texts, then one row per
// grid row, each text written as cellNumber() decides. Rows are streamed to disk as they are
// written, so a large result is not held a second time in memory. Throws ExportError.
class XlsxWorkbook {
public:
    using CellReader = std::function<QString(int row, int column)>;
    // A cell's text as UTF-8; the bytes need to stay valid only until the next call.
    using Utf8CellReader = std::function<std::string_view(int row, int column)>;

    XlsxWorkbook(const QStringList &header, int rows, const CellReader &cell);
    XlsxWorkbook(const QStringList &header, int rows, const Utf8CellReader &cell);

    // One worksheet of a workbook with several: its name (valid for a sheet and unique in the
    // workbook, see ClassWorkbook.h), its header row and its rows.
    struct Sheet {
        QString name;
        QStringList header;
        int rows = 0;
        Utf8CellReader cell;
    };
    explicit XlsxWorkbook(const std::vector<Sheet> &sheets);

    // Puts the workbook at `path`, replacing an existing file only once the whole file is written;
    // a failure leaves nothing behind and throws ExportError.
    void saveAs(const QString &path) const;

private:
    QTemporaryDir dir_;
    QString file_;
};

} // namespace desk
