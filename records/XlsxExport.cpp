#include "records/XlsxExport.h"


#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#ifndef _WIN32
#include <locale.h>
#endif

namespace desk {

namespace {

// [+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)? with ASCII digits only (not other scripts'
// digits), checked by hand: the export asks this of every cell. Unit is char16_t or unsigned char.
template <typename Unit> bool isDecimal(const Unit *at, const Unit *const end) {
    const auto digits = [&] {
        const Unit *start = at;
        while (at != end && *at >= '0' && *at <= '9')
            ++at;
        return int(at - start);
    };
    if (at != end && (*at == '+' || *at == '-'))
        ++at;
    int mantissa = digits();
    if (at != end && *at == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at != end && (*at == '+' || *at == '-'))
            ++at;
        if (digits() == 0)
            return false;
    }
    return at == end;
}

// The blanks QString::trimmed() removes, among ASCII characters.
bool asciiBlank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::optional<double> cellNumber(const QString &text) {
    if (text.size() >= 8)
        return std::nullopt;
    const QString number = text.trimmed();
    const auto *units = reinterpret_cast<const char16_t *>(number.utf16());
    if (!isDecimal(units, units + number.size()))
        return std::nullopt;
    bool ok = false;
    double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    if (value == std::trunc(value))
        value = std::trunc(value) + 0.0; // -0 becomes 0
    return value;
}

std::optional<double> cellNumber(std::string_view utf8) {
    // Only an ASCII text can be a number, and there bytes and characters are one; other texts
    // take the QString road, which knows the blanks beyond ASCII that may surround a number.
    bool ascii = true, digit = false;
    for (const char c : utf8) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        digit = digit || (c >= '0' && c <= '9');
    }
    if (!digit) // no number without a digit: most texts end here
        return std::nullopt;
    if (!ascii)
        return cellNumber(QString::fromUtf8(utf8.data(), int(utf8.size())));
    if (utf8.size() >= 8)
        return std::nullopt;
    const auto *begin = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = begin + utf8.size();
    while (begin != end && asciiBlank(*begin))
        ++begin;
    while (end != begin && asciiBlank(end[-1]))
        --end;
    if (!isDecimal(begin, end))
        return std::nullopt;
    // The few number-like texts are converted exactly as the QString road converts them.
    return cellNumber(QString::fromLatin1(reinterpret_cast<const char *>(begin), int(end - begin)));
}

QString errorRepresentation(const std::exception &error) {
    QString kind = QStringLiteral("Error");
    if (dynamic_cast<const ExportError *>(&error))
        kind = QStringLiteral("ExportError");
    else if (dynamic_cast<const std::bad_alloc *>(&error))
        kind = QStringLiteral("MemoryError");
    return QStringLiteral("%1('%2')").arg(kind, QString::fromUtf8(error.what()));
}

QString exportTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    const auto seconds = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
    return local.toString(QStringLiteral("yyyyMMddHHmmss")) +
           QStringLiteral("%1").arg(micros - seconds * 1000000, 6, 10, QLatin1Char('0'));
}

QString proposedExportPath(const QString &folder, std::chrono::system_clock::time_point time) {
    return QDir(folder).filePath(QStringLiteral("借还记录查询结果") + exportTimestamp(time) + QStringLiteral(".xlsx"));
}

namespace {

// libxlsxwriter writes every real number (cells, margins, widths) with the C library's printf, which
// follows the numeric locale that Qt takes from the environment on Unix: under a locale with a
// decimal comma the workbook would hold "3,5" and no program could read it. This thread uses the "C"
// numbers while a workbook is built.
class CNumbers {
public:
#ifndef _WIN32
    CNumbers() {
        if (locale_t base = duplocale(LC_GLOBAL_LOCALE)) {
            numbers_ = newlocale(LC_NUMERIC_MASK, "C", base);
            if (!numbers_)
                freelocale(base);
        }
        if (numbers_)
            previous_ = uselocale(numbers_);
    }
    ~CNumbers() {
        if (numbers_) {
            uselocale(previous_);
            freelocale(numbers_);
        }
    }

private:
    locale_t numbers_ = nullptr;
    locale_t previous_ = nullptr;
#endif
};

// Writes one text the way the export wants it; an empty text leaves the cell blank, since the
// library has no way to write an empty text cell (an empty string is skipped, an empty rich string
// fragment is refused, and ="" would be a formula). The library wants the text ending in NUL,
// which `scratch` provides.
lxw_error writeCell(lxw_worksheet *sheet, int row, int column, std::string_view text, bool numbers,
                    std::string &scratch) {
    if (numbers)
        if (const std::optional<double> number = cellNumber(text))
            return worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), *number, nullptr);
    if (text.empty())
        return LXW_NO_ERROR;
    scratch.assign(text.data(), text.size());
    return worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), scratch.c_str(), nullptr);
}

constexpr std::size_t RowBufferSize = 1 << 20;

} // namespace

XlsxWorkbook::XlsxWorkbook(const QStringList &header, int rows, const CellReader &cell)
    : XlsxWorkbook(header, rows, [&cell, utf8 = QByteArray()](int row, int column) mutable {
          utf8 = cell(row, column).toUtf8();
          return std::string_view(utf8.constData(), std::size_t(utf8.size()));
      }) {}

XlsxWorkbook::XlsxWorkbook(const QStringList &header, int rows, const Utf8CellReader &cell)
    : XlsxWorkbook(std::vector<Sheet>{{QStringLiteral("借还记录"), header, rows, cell}}) {}

XlsxWorkbook::XlsxWorkbook(const std::vector<Sheet> &sheets) {
    if (!dir_.isValid())
        throw ExportError("cannot make a temporary folder: " + dir_.errorString().toStdString());
    file_ = dir_.filePath(QStringLiteral("workbook.xlsx"));

    [[maybe_unused]] const CNumbers numbers{};
    QByteArray tmpdir = QFile::encodeName(dir_.path());
    lxw_workbook_options options{};
    // Rows go to temporary files as they are finished instead of staying in memory to the end;
    // each sheet is written whole, top to bottom, before the next.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir.data();
    lxw_workbook *workbook = workbook_new_opt(QFile::encodeName(file_).constData(), &options);
    if (!workbook)
        throw ExportError("cannot start a workbook");

    lxw_error failure = LXW_NO_ERROR;
    int failedRow = 0, failedColumn = 0;
    QString failedSheet;
    std::string scratch;
    // Buffers of the sheets' row files; they outlive the workbook, which closes those files.
    std::vector<std::unique_ptr<char[]>> rowBuffers;
    try {
        for (const Sheet &part : sheets) {
            failedSheet = part.name;
            failedRow = failedColumn = 0;
            lxw_worksheet *sheet = workbook_add_worksheet(workbook, part.name.toUtf8().constData());
            if (!sheet) {
                failure = LXW_ERROR_SHEETNAME_ALREADY_USED; // or an invalid name
                break;
            }
            // The library writes the sheet's rows to a temporary file through the C library's
            // default 4 KB buffer and reads it back the same way when the workbook is closed: tens of
            // thousands of system calls for a large sheet. A larger buffer, given before the file is
            // first used, makes them a few hundred; the bytes written are the same.
            if (sheet->optimize_tmpfile) {
                rowBuffers.push_back(std::make_unique<char[]>(RowBufferSize));
                setvbuf(sheet->optimize_tmpfile, rowBuffers.back().get(), _IOFBF, RowBufferSize);
            }
            const int columns = part.header.size();
            for (int c = 0; c < columns && failure == LXW_NO_ERROR; ++c) {
                const QByteArray name = part.header[c].toUtf8();
                // the header row stays text
                failure = writeCell(sheet, 0, c, std::string_view(name.constData(), std::size_t(name.size())), false,
                                    scratch);
                failedColumn = c;
            }
            for (int r = 0; r < part.rows && failure == LXW_NO_ERROR; ++r)
                for (int c = 0; c < columns && failure == LXW_NO_ERROR; ++c) {
                    failure = writeCell(sheet, r + 1, c, part.cell(r, c), true, scratch);
                    failedRow = r + 1;
                    failedColumn = c;
                }
            if (failure != LXW_NO_ERROR)
                break;
        }
    } catch (...) {
        workbook_close(workbook);
        throw;
    }
    // workbook_close also frees the workbook, so it runs even after a failed cell.
    const lxw_error closed = workbook_close(workbook);
    if (failure != LXW_NO_ERROR)
        throw ExportError((sheets.size() > 1 ? "sheet " + failedSheet.toStdString() + ", " : std::string()) + "row " +
                          std::to_string(failedRow + 1) + ", column " + std::to_string(failedColumn + 1) + ": " +
                          lxw_strerror(failure));
    if (closed != LXW_NO_ERROR)
        throw ExportError(std::string("cannot write the workbook: ") + lxw_strerror(closed));
}

void XlsxWorkbook::saveAs(const QString &path) const {
    QFile built(file_);
    if (!built.open(QIODevice::ReadOnly))
        throw ExportError("cannot read the built workbook: " + built.errorString().toStdString());
    // The target is written under a temporary name and renamed over the old file only when complete.
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly))
        throw ExportError("cannot write " + path.toStdString() + ": " + target.errorString().toStdString());
    while (!built.atEnd()) {
        const QByteArray chunk = built.read(1 << 20);
        if (chunk.isEmpty() || target.write(chunk) != chunk.size())
            throw ExportError("cannot write " + path.toStdString() + ": " + target.errorString().toStdString());
    }
    if (!target.commit())
        throw ExportError("cannot write " + path.toStdString() + ": " + target.errorString().toStdString());
}

} // namespace desk
