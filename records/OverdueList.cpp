#include "records/OverdueList.h"

#include "app/CellText.h"
#include "desk/ReaderLookup.h"
#include "server/ServerConnection.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace desk {

namespace {

// The day of a "yyyy-MM-dd HH:mm:ss" text (its first ten characters), invalid when they are not a
// date. Read by hand: QDate::fromString with a format costs microseconds, and a list may be long.
QDate lendDay(const QString &text) {
    if (text.size() < 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return QDate();
    int parts[3] = {0, 0, 0};
    const int starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (int i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return QDate();
            parts[p] = parts[p] * 10 + (c - u'0');
        }
    return QDate(parts[0], parts[1], parts[2]); // invalid for a day the calendar has not
}

} // namespace

QStringList overdueHeader() {
    return {QStringLiteral("部门"),     QStringLiteral("姓名"),     QStringLiteral("用户速查字段"),
            QStringLiteral("项目标识"), QStringLiteral("项目摘要"), QStringLiteral("借出时间"),
            QStringLiteral("超期天数")};
}

QStringList overdueCells(const OverdueRecord &record) {
    QStringList cells;
    for (int c = 0; c < 7; ++c)
        cells << overdueCell(record, c);
    return cells;
}

QString overdueCell(const OverdueRecord &record, int column) {
    switch (column) {
    case 0:
        return record.department;
    case 1:
        return record.name;
    case 2:
        return record.readerCode;
    case 3:
        return record.identifier;
    case 4:
        return record.summary;
    case 5:
        return record.lentAt;
    case 6:
        return record.daysOverdue < 0 ? QString() : QString::number(record.daysOverdue);
    default:
        return QString();
    }
}

QueryRequest overdueListQuery(const QString &cutOff) {
    return query(
        "select id,部门,姓名,用户速查字段,用户名,项目标识,项目摘要,借出时间 from jieyue where 状态=? and 借出时间 < ? ",
        Json::array({"1", cutOff.toStdString()}));
}

std::vector<OverdueRecord> overdueRecords(const Json &table, const QDate &cutOff) {
    std::vector<OverdueRecord> records;
    if (!hasRows(table))
        return records;
    const Json &header = table.at(0);
    const auto column = [&header](const char *name) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i].is_string() && header[i].get<std::string>() == name)
                return i;
        throw std::runtime_error(std::string("the reply has no column ") + name);
    };
    const std::size_t id = column("id"), department = column("部门"), name = column("姓名"),
                      readerCode = column("用户速查字段"), identifier = column("项目标识"),
                      summary = column("项目摘要"), lentAt = column("借出时间");
    // Optional: only a record without a code needs it to tell its reader from a namesake.
    std::size_t login = header.size();
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i].is_string() && header[i].get<std::string>() == "用户名")
            login = i;
    records.reserve(table.size() - 1);
    for (std::size_t r = 1; r < table.size(); ++r) {
        const Json &row = table[r];
        OverdueRecord record;
        record.department = cellText(row.at(department));
        record.name = cellText(row.at(name));
        record.readerCode = cellText(row.at(readerCode));
        if (login < header.size())
            record.login = cellText(row.at(login));
        record.identifier = cellText(row.at(identifier));
        record.summary = cellText(row.at(summary));
        record.lentAt = cellText(row.at(lentAt));
        record.id = cellText(row.at(id)).toLongLong();
        const QDate lent = lendDay(record.lentAt);
        if (lent.isValid() && cutOff.isValid())
            record.daysOverdue = int(lent.daysTo(cutOff));
        records.push_back(std::move(record));
    }
    std::sort(records.begin(), records.end(), [](const OverdueRecord &a, const OverdueRecord &b) {
        if (const int c = a.department.compare(b.department))
            return c < 0;
        if (const int c = a.name.compare(b.name))
            return c < 0;
        if (const int c = a.lentAt.compare(b.lentAt))
            return c < 0;
        return a.id < b.id;
    });
    return records;
}

QStringList overdueClasses(const std::vector<OverdueRecord> &records) {
    QStringList classes;
    for (const OverdueRecord &record : records)
        if (classes.isEmpty() || classes.last() != record.department)
            classes << record.department;
    return classes;
}

std::vector<OverdueRecord> overdueOfClass(const std::vector<OverdueRecord> &records,
                                          const std::optional<QString> &department) {
    if (!department)
        return records;
    std::vector<OverdueRecord> chosen;
    std::copy_if(records.begin(), records.end(), std::back_inserter(chosen),
                 [&](const OverdueRecord &record) { return record.department == *department; });
    return chosen;
}

std::vector<ClassCount> overdueCounts(const std::vector<OverdueRecord> &records) {
    std::vector<ClassCount> counts;
    QSet<QString> readers;
    for (const OverdueRecord &record : records) {
        if (counts.empty() || counts.back().department != record.department) {
            counts.push_back({record.department, 0, 0});
            readers.clear();
        }
        ++counts.back().items;
        // Two readers of one name in a class are two.
        const QString reader = readerIdentity({record.readerCode, record.login, record.name});
        if (!readers.contains(reader)) {
            readers.insert(reader);
            ++counts.back().readers;
        }
    }
    return counts;
}

QString overdueHtml(const std::vector<OverdueRecord> &records, const QString &organisation, const QDate &date) {
    const QStringList header = overdueHeader();
    QString html = QStringLiteral("<html><body>");
    std::size_t next = 0;
    const std::vector<ClassCount> counts = overdueCounts(records);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const ClassCount &count = counts[k];
        html += QStringLiteral("<h2 align=\"center\"%1>%2</h2>")
                    .arg(k ? QStringLiteral(" style=\"page-break-before: always\"") : QString(),
                         organisation.toHtmlEscaped());
        html += QStringLiteral("<h3>超期未还名单　部门：%1　日期：%2</h3>")
                    .arg(classCaption(count.department).toHtmlEscaped(), date.toString(QStringLiteral("yyyy-MM-dd")));
        html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
        for (int c = 1; c < header.size(); ++c) // the class stands in the heading
            html += QStringLiteral("<th>%1</th>").arg(header[c].toHtmlEscaped());
        html += QStringLiteral("</tr>");
        for (int r = 0; r < count.items; ++r, ++next) {
            html += QStringLiteral("<tr>");
            for (int c = 1; c < header.size(); ++c)
                html += QStringLiteral("<td>%1</td>").arg(overdueCell(records[next], c).toHtmlEscaped());
            html += QStringLiteral("</tr>");
        }
        html += QStringLiteral("</table><p>超期读者 %1 人，超期项目 %2 件。</p>").arg(count.readers).arg(count.items);
    }
    return html + QStringLiteral("</body></html>");
}

QString classCaption(const QString &department) {
    return department.trimmed().isEmpty() ? QStringLiteral("(无部门)") : department;
}

} // namespace desk
