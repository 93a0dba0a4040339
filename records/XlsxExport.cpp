#include "records/XlsxExport.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <new>

#ifndef _WIN32
#include <locale.h>
#endif

namespace desk {

namespace {

// [+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)? with ASCII digits only (not other scripts'
// digits), checked by hand: the export asks this of every cell.
bool isDecimal(const QString &text) {
    const QChar *at = text.constData();
    const QChar *const end = at + text.size();
    const auto digits = [&] {
        const QChar *start = at;
        while (at != end && at->unicode() >= '0' && at->unicode() <= '9')
            ++at;
        return int(at - start);
    };
    if (at != end && (*at == QLatin1Char('+') || *at == QLatin1Char('-')))
        ++at;
    int mantissa = digits();
    if (at != end && *at == QLatin1Char('.')) {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (at != end && (*at == QLatin1Char('e') || *at == QLatin1Char('E'))) {
        ++at;
        if (at != end && (*at == QLatin1Char('+') || *at == QLatin1Char('-')))
            ++at;
        if (digits() == 0)
            return false;
    }
    return at == end;
}

} // namespace

std::optional<double> cellNumber(const QString &text) {
    if (text.size() >= 8)
        return std::nullopt;
    const QString number = text.trimmed();
    if (!isDecimal(number))
        return std::nullopt;
    bool ok = false;
    double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    if (value == std::trunc(value))
        value = std::trunc(value) + 0.0; // -0 becomes 0
    return value;
}

QString errorRepresentation(const std::exception &error) {
    QString kind = QStringLiteral("Error");
    if (dynamic_cast<const ExportError *>(&error))
        kind = QStringLiteral("ExportError");
    else if (dynamic_cast<const std::bad_alloc *>(&error))
        kind = QStringLiteral("MemoryError");
    return QStringLiteral("%1('%2')").arg(kind, QString::fromUtf8(error.what()));
}

QString exportTimestamp(const QDateTime &time) {
    return time.toString(QStringLiteral("yyyyMMddHHmmss")) +
           QStringLiteral("%1").arg(time.time().msec() * 1000, 6, 10, QLatin1Char('0'));
}

QString proposedExportPath(const QString &folder, const QDateTime &time) {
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

// Writes one text the way the export wants it; an empty text leaves the cell blank.
lxw_error writeCell(lxw_worksheet *sheet, int row, int column, const QString &text, bool numbers) {
    if (numbers)
        if (const std::optional<double> number = cellNumber(text))
            return worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), *number, nullptr);
    if (text.isEmpty())
        return LXW_NO_ERROR;
    return worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), text.toUtf8().constData(), nullptr);
}

} // namespace

XlsxWorkbook::XlsxWorkbook(const QStringList &header, int rows, const CellReader &cell) {
    if (!dir_.isValid())
        throw ExportError("cannot make a temporary folder: " + dir_.errorString().toStdString());
    file_ = dir_.filePath(QStringLiteral("workbook.xlsx"));

    [[maybe_unused]] const CNumbers numbers{};
    QByteArray tmpdir = QFile::encodeName(dir_.path());
    lxw_workbook_options options{};
    // Rows go to temporary files as they are finished instead of staying in memory to the end.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir.data();
    lxw_workbook *workbook = workbook_new_opt(QFile::encodeName(file_).constData(), &options);
    if (!workbook)
        throw ExportError("cannot start a workbook");
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "借还记录");

    lxw_error failure = sheet ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
    int failedRow = 0, failedColumn = 0;
    const int columns = header.size();
    for (int c = 0; c < columns && failure == LXW_NO_ERROR; ++c) {
        failure = writeCell(sheet, 0, c, header[c], false); // the header row stays text
        failedColumn = c;
    }
    try {
        for (int r = 0; r < rows && failure == LXW_NO_ERROR; ++r)
            for (int c = 0; c < columns && failure == LXW_NO_ERROR; ++c) {
                failure = writeCell(sheet, r + 1, c, cell(r, c), true);
                failedRow = r + 1;
                failedColumn = c;
            }
    } catch (...) {
        workbook_close(workbook);
        throw;
    }
    // workbook_close also frees the workbook, so it runs even after a failed cell.
    const lxw_error closed = workbook_close(workbook);
    if (failure != LXW_NO_ERROR)
        throw ExportError("row " + std::to_string(failedRow + 1) + ", column " + std::to_string(failedColumn + 1) +
                          ": " + lxw_strerror(failure));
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
