#pragma once

#include "records/OverdueList.h"
#include "records/XlsxExport.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace desk {

// Worksheet names for `wanted` names, in order: each valid for a spreadsheet (1 to 31 characters,
// none of []:*?/\, not starting or ending with an apostrophe, not the reserved "History") and unique
// in the list as spreadsheet programs compare names (ignoring case). `taken` names are in use already.
// A name that must change keeps as much of itself as fits, with " (2)", " (3)" ... to tell it apart.
QStringList sheetNames(const QStringList &wanted, const QStringList &taken = {});

// The summary sheet's name and columns.
inline const QString SummarySheetName = QStringLiteral("汇总");
QStringList summaryHeader();

// The overdue workbook: the summary sheet (class, readers, items, one row per class, in the
// list's order), then one sheet per class with its records. `records` are sorted (overdueRecords).
XlsxWorkbook classWorkbook(const std::vector<OverdueRecord> &records, const OverdueLabels &labels = {});

// The name the save dialog proposes: "超期未还名单{stamp}.xlsx" in `folder`.
QString proposedOverduePath(const QString &folder, std::chrono::system_clock::time_point time);

} // namespace desk
