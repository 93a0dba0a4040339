#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>

#include <stdexcept>

namespace desk::test {

// Reads a workbook back with openpyxl, a reader independent of the one that wrote it. The system
// interpreter is used on purpose: it is the one with python3-openpyxl installed.
// The reply: {"sheets": [names], "rows": [[[type, value], ...], ...]} for the first sheet, where type
// is the Python type name ("int", "float", "str", "NoneType") of the cell's value.
inline nlohmann::json readXlsx(const QString &path, bool countOnly = false) {
    static const char *script = R"(
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=sys.argv[2] == "count")
sheet = book.worksheets[0]
if sys.argv[2] == "count":
    rows = sum(1 for _ in sheet.iter_rows(values_only=True))
    print(json.dumps({"sheets": book.sheetnames, "count": rows}))
else:
    rows = [[[type(c.value).__name__, c.value] for c in row] for row in sheet.iter_rows()]
    print(json.dumps({"sheets": book.sheetnames, "rows": rows}, ensure_ascii=False))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path,
                                                      countOnly ? QStringLiteral("count") : QStringLiteral("cells")});
    if (!python.waitForFinished(300000) || python.exitCode() != 0)
        throw std::runtime_error("openpyxl could not read " + path.toStdString() + ": " +
                                 python.readAllStandardError().toStdString());
    return nlohmann::json::parse(python.readAllStandardOutput().toStdString());
}

// One cell as readXlsx() reports it: [type, value].
inline nlohmann::json cell(const char *type, const nlohmann::json &value) {
    return nlohmann::json::array({type, value});
}

// JSON as text, so a failed comparison shows both sides.
inline QString jsonText(const nlohmann::json &value) {
    return QString::fromStdString(value.dump());
}

} // namespace desk::test
