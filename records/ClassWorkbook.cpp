/*
 * Turns the sorted overdue records into a workbook with a summary sheet and one sheet per class.
 * classWorkbook takes the classes and their sizes from overdueCounts, has sheetNames make valid
 * and distinct names of them, and gives each sheet a callback that produces a cell's text on
 * request. A class sheet finds its records by position, so the records must stand in the order in
 * which they were counted.
 */
#include "records/ClassWorkbook.h"

#include <QDir>
#include <QSet>

namespace desk {

namespace {

constexpr int MaxSheetName = 31;

// What a spreadsheet program takes as one name: names differing only in case are the same.
QString nameKey(const QString &name) {
    return name.toCaseFolded();
}

// The first `count` characters of `text`, never splitting a surrogate pair.
QString leftChars(const QString &text, int count) {
    // The count is in UTF-16 units. A cut between the halves of a pair would leave half a
    // character, so the result is then one unit shorter.
    QString result = text.left(count);
    if (!result.isEmpty() && result.at(result.size() - 1).isHighSurrogate())
        result.chop(1);
    return result;
}

} // namespace

QStringList sheetNames(const QStringList &wanted, const QStringList &taken) {
    QSet<QString> used;
    for (const QString &name : taken)
        used.insert(nameKey(name));
    QStringList names;
    for (const QString &original : wanted) {
        QString base;
        for (const QChar c : original)
            base += QStringLiteral("[]:*?/\\").contains(c) || c.category() == QChar::Other_Control ? QChar('_') : c;
        base = base.trimmed();
        while (base.startsWith(QLatin1Char('\'')))
            base.remove(0, 1);
        while (base.endsWith(QLatin1Char('\'')))
            base.chop(1);
        // A name of nothing but blanks and apostrophes is empty by now and gets the caption of a
        // record without a class.
        if (base.isEmpty())
            base = classCaption(QString());
        if (nameKey(base) == QStringLiteral("history"))
            base += QStringLiteral("_");
        QString name = leftChars(base, MaxSheetName);
        // The suffix counts towards the 31 characters: " (2)" takes 4 and leaves 27 for the base.
        // Wanted names A, A, a become A, A (2), a (3), since the comparison ignores case.
        for (int n = 2; used.contains(nameKey(name)); ++n) {
            const QString suffix = QStringLiteral(" (%1)").arg(n);
            name = leftChars(base, MaxSheetName - suffix.size()) + suffix;
        }
        used.insert(nameKey(name));
        names << name;
    }
    return names;
}

QStringList summaryHeader() {
    return {QStringLiteral("班级"), QStringLiteral("超期读者数"), QStringLiteral("超期项目数")};
}

XlsxWorkbook classWorkbook(const std::vector<OverdueRecord> &records, const OverdueLabels &labels) {
    const std::vector<ClassCount> counts = overdueCounts(records);
    QStringList classes;
    for (const ClassCount &count : counts)
        classes << classCaption(count.department);
    // The summary's name is passed as taken, so a class called 汇总 gets the sheet 汇总 (2).
    const QStringList names = sheetNames(classes, {SummarySheetName});

    // Cell texts are made as each cell is asked for; the bytes live until the next call.
    QByteArray bytes;
    const auto utf8 = [&bytes](const QString &text) {
        bytes = text.toUtf8();
        return std::string_view(bytes.constData(), std::size_t(bytes.size()));
    };
    // The callbacks refer to `counts`, `bytes` and `utf8`, which live in this function, so they
    // must not be called after it returns.
    std::vector<XlsxWorkbook::Sheet> sheets;
    sheets.push_back({SummarySheetName, summaryHeader(), int(counts.size()), [&](int row, int column) {
                          const ClassCount &count = counts[std::size_t(row)];
                          // The class is written as it is recorded: without one the cell stays
                          // empty, and only the sheet's name uses the caption.
                          return utf8(column == 0   ? count.department
                                      : column == 1 ? QString::number(count.readers)
                                                    : QString::number(count.items));
                      }});
    std::size_t first = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        // Captured by value, because `first` moves on with each class. Classes of 3 and 2 items
        // begin at records 0 and 3.
        const std::size_t begin = first;
        first += std::size_t(counts[k].items);
        sheets.push_back(
            {names[int(k)], overdueHeader(labels), counts[k].items, [&records, begin, &utf8](int row, int column) {
                 return utf8(overdueCell(records[begin + std::size_t(row)], column));
             }});
    }
    return XlsxWorkbook(sheets);
}

QString proposedOverduePath(const QString &folder, std::chrono::system_clock::time_point time) {
    return QDir(folder).filePath(QStringLiteral("超期未还名单") + exportTimestamp(time) + QStringLiteral(".xlsx"));
}

} // namespace desk
