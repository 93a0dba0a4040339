/*
 * Reads, sorts, counts and prints overdue lends. overdueListQuery makes the request, and
 * overdueRecords turns its reply into records sorted by class, name, lend time and id.
 * overdueClasses, overdueCounts and overdueHtml depend on that order: they take a class to be a
 * run of neighbouring records with the same department, and would list it more than once if its
 * records were scattered. overdueHeader and overdueCell share one numbering of the columns, from 0
 * for the class to 7 for the days overdue.
 */
#include "records/OverdueList.h"

#include "app/CellText.h"
#include "desk/ReaderLookup.h"
#include "server/ServerConnection.h"

#include <QCollator>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace desk {

namespace {

// The day of a "yyyy-MM-dd HH:mm:ss" text (its first ten characters), invalid when they are not a
// date. Read by hand: QDate::fromString with a format costs microseconds, and a list may be long.
QDate lendDay(const QString &text) {
    // The length is tested first, since the checks and the loop below read positions up to 9.
    if (text.size() < 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return QDate();
    int parts[3] = {0, 0, 0};
    // Year, month and day start at 0, 5 and 8. Each digit shifts its part by ten, so "07" is read
    // as 0 * 10 + 7.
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

// The header list, the cases of overdueCell and the widths in overdueHtml must all agree with this
// number.
constexpr int ColumnCount = 8;

QString orDefault(const QString &name, const char *fallback) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QString::fromUtf8(fallback) : trimmed;
}

// Names in the order a Chinese reader looks them up: by pinyin, as the zh collation of ICU gives.
const QCollator &chineseCollator() {
    static const QCollator collator = [] {
        QCollator made{QLocale(QLocale::Chinese, QLocale::China)};
        // Runs of digits compare by their value, so a name ending in 2 comes before one ending in
        // 10.
        made.setNumericMode(true);
        return made;
    }();
    return collator;
}

int digitsValue(const QString &digits) {
    int value = 0;
    // digitValue gives -1 for a character that is no digit, which max turns into 0. "１２" is read
    // as 1 * 10 + 2 = 12.
    for (const QChar c : digits)
        value = value * 10 + std::max(0, c.digitValue()); // full-width digits from an input method too
    return value;
}

// Collation keys of texts, each made once: a long list repeats the same names and classes.
class SortKeys {
public:
    // Returns a number that stands for the text: the same text gets the same number, and its
    // collation key is made only the first time. The key is appended before the number is taken,
    // hence the size less 1.
    int of(const QString &text) {
        const auto found = index_.constFind(text);
        if (found != index_.constEnd())
            return *found;
        keys_.push_back(chineseCollator().sortKey(text));
        return *index_.insert(text, int(keys_.size()) - 1);
    }
    // Equal numbers mean equal texts and need no key comparison. Different texts can still collate
    // as equal and give 0, so callers need a further comparison to separate them.
    int compare(int a, int b) const { return a == b ? 0 : keys_[std::size_t(a)].compare(keys_[std::size_t(b)]); }

private:
    QHash<QString, int> index_;
    std::vector<QCollatorSortKey> keys_;
};

// Where a record's class stands: school classes by grade and number, then other names, then none.
struct ClassPlace {
    int group = 0; // 0 a school class, 1 another name, 2 empty
    int grade = 0, number = 0;
};

ClassPlace classPlace(const QString &department) {
    if (const auto found = schoolClass(department))
        return {0, found->first, found->second};
    return {department.trimmed().isEmpty() ? 2 : 1, 0, 0};
}

} // namespace

// Grade and class number, when the whole name reads as a school class. Captures 1 and 2 are the 初
// or 高 and its year, 3 the numeral before 年级; the number is capture 4 in brackets or capture 5
// before 班. For 高二(3)班 the index of 二 is 1, so the grade is 1 + 1 + 9 = 11 and the result is (11,
// 3).
std::optional<std::pair<int, int>> schoolClass(const QString &department) {
    // Compiled once, as this runs for each record of a list. With brackets 班 may be left out;
    // without them it is required, so 高二3 is an ordinary name.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(?:([初高])([一二三])|([一二三四五六七八九])年级)\\s*(?:[(（]\\s*([0-9０-９]+)\\s*[)）]"
                       "\\s*班?|([0-9０-９]+)\\s*班)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(department);
    if (!match.hasMatch())
        return std::nullopt;
    static const QString numerals = QStringLiteral("一二三四五六七八九");
    int grade = 0;
    // 初一 becomes grade 7 and 高一 grade 10, so they continue the count of 年级: 初一 comes after 六年级 and
    // ranks equal with 七年级.
    if (!match.captured(1).isEmpty())
        grade = numerals.indexOf(match.captured(2)) + 1 + (match.captured(1) == QStringLiteral("初") ? 6 : 9);
    else
        grade = numerals.indexOf(match.captured(3)) + 1;
    const QString number = match.captured(4).isEmpty() ? match.captured(5) : match.captured(4);
    return std::pair(grade, digitsValue(number));
}

// The order of classes, as a strict less-than. overdueRecords sorts by the same rule through keys
// prepared beforehand, so a change to one has to be made in the other as well.
bool classOrderBefore(const QString &a, const QString &b) {
    const ClassPlace pa = classPlace(a), pb = classPlace(b);
    if (std::tie(pa.group, pa.grade, pa.number) != std::tie(pb.group, pb.grade, pb.number))
        return std::tie(pa.group, pa.grade, pa.number) < std::tie(pb.group, pb.grade, pb.number);
    // Only names that are not school classes are collated. Two spellings of one class, such as
    // 初一1班 and 七年级1班, go straight to the plain comparison.
    if (pa.group == 1)
        if (const int c = chineseCollator().compare(a, b))
            return c < 0;
    return a < b; // one class spelled two ways stays two groups, each whole
}

QStringList overdueHeader(const OverdueLabels &labels) {
    return {QStringLiteral("班级"),
            QStringLiteral("姓名"),
            orDefault(labels.readerCode, "读者编号"),
            orDefault(labels.itemCode, "项目编号"),
            QStringLiteral("项目"),
            orDefault(labels.identifier, "项目标识"),
            QStringLiteral("借出时间"),
            QStringLiteral("超期天数")};
}

QStringList overdueCells(const OverdueRecord &record) {
    QStringList cells;
    for (int c = 0; c < ColumnCount; ++c)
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
        return record.itemCode;
    case 4:
        return record.summary;
    case 5:
        return record.identifier;
    case 6:
        return record.lentAt;
    case 7:
        // A negative number of days is shown as an empty cell.
        return record.daysOverdue < 0 ? QString() : QString::number(record.daysOverdue);
    default:
        return QString();
    }
}

QueryRequest overdueListQuery(const QString &cutOff) {
    // The comparison is strict: a lend at exactly the cut-off is not in the list. The columns
    // named here are those overdueRecords looks up by name, so the two change together.
    return query("select id,部门,姓名,用户速查字段,用户名,项目速查字段,项目标识,项目摘要,借出时间 from jieyue "
                 "where 状态=? and 借出时间 < ? ",
                 Json::array({"1", cutOff.toStdString()}));
}

std::vector<OverdueRecord> overdueRecords(const Json &table, const QDate &cutOff) {
    std::vector<OverdueRecord> records;
    // Tested before the header is searched, so a reply without rows gives an empty list instead of
    // a missing-column error.
    if (!hasRows(table))
        return records;
    const Json &header = table.at(0);
    const auto column = [&header](const char *name) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i].is_string() && header[i].get<std::string>() == name)
                return i;
        throw std::runtime_error(std::string("the reply has no column ") + name);
    };
    // Turns the exception of `column` into an empty result, for a column that the list can do
    // without.
    const auto optionalColumn = [&](const char *name) -> std::optional<std::size_t> {
        try {
            return column(name);
        } catch (const std::runtime_error &) {
            return std::nullopt;
        }
    };
    const std::optional<std::size_t> itemCode = optionalColumn("项目速查字段");
    // These columns are required: if one is missing, the exception leaves the function before any
    // record is made.
    const std::size_t id = column("id"), department = column("部门"), name = column("姓名"),
                      readerCode = column("用户速查字段"), identifier = column("项目标识"),
                      summary = column("项目摘要"), lentAt = column("借出时间");
    // Optional: only a record without a code needs it to tell its reader from a namesake.
    std::size_t login = header.size();
    // An index equal to header.size() means that the reply has no such column; the loop over the
    // rows tests for it before reading.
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
        if (itemCode)
            record.itemCode = cellText(row.at(*itemCode));
        record.summary = cellText(row.at(summary));
        record.lentAt = cellText(row.at(lentAt));
        // A text that is not a number gives 0. The id serves as the last tie-breaker of the sort.
        record.id = cellText(row.at(id)).toLongLong();
        const QDate lent = lendDay(record.lentAt);
        // Whole calendar days, without the time of day: lent on the 3rd with a cut-off on the 10th
        // gives 7. If either date is invalid the field keeps its initial value.
        if (lent.isValid() && cutOff.isValid())
            record.daysOverdue = int(lent.daysTo(cutOff));
        records.push_back(std::move(record));
    }
    // Keys made once per record: comparing by collation keys is cheap, collating texts is not.
    struct Key {
        ClassPlace place;
        int department = 0, name = 0;
    };
    SortKeys keys;
    std::vector<Key> sortKeys;
    sortKeys.reserve(records.size());
    for (const OverdueRecord &record : records)
        sortKeys.push_back({classPlace(record.department), keys.of(record.department), keys.of(record.name)});
    // Positions are sorted instead of the records, so that records[i] and sortKeys[i] still belong
    // together whenever the comparison looks them up.
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const Key &ki = sortKeys[i], &kj = sortKeys[j];
        const OverdueRecord &a = records[i], &b = records[j];
        const auto pi = std::tie(ki.place.group, ki.place.grade, ki.place.number);
        const auto pj = std::tie(kj.place.group, kj.place.grade, kj.place.number);
        if (pi != pj)
            return pi < pj;
        // School classes are already placed by grade and number; only other names need the
        // collation keys.
        if (ki.place.group == 1)
            if (const int c = keys.compare(ki.department, kj.department))
                return c < 0;
        // Collation can call two different spellings equal. Without this plain comparison their
        // records would be mixed by name, and overdueCounts would see each class several times.
        if (const int c = a.department.compare(b.department))
            return c < 0;
        if (const int c = keys.compare(ki.name, kj.name))
            return c < 0;
        // Likewise for names: two that collate as equal are kept apart, each with its own records
        // together.
        if (const int c = a.name.compare(b.name))
            return c < 0;
        // Texts of the form yyyy-MM-dd HH:mm:ss are in order of time when compared as plain text,
        // so the oldest lend of a name comes first.
        if (const int c = a.lentAt.compare(b.lentAt))
            return c < 0;
        // std::sort does not keep equal elements in their order; the id settles ties between lends
        // of the same moment.
        return a.id < b.id;
    });
    std::vector<OverdueRecord> sorted;
    sorted.reserve(records.size());
    // `order` holds each position exactly once, so no record is moved from twice.
    for (const std::size_t i : order)
        sorted.push_back(std::move(records[i]));
    return sorted;
}

QStringList overdueClasses(const std::vector<OverdueRecord> &records) {
    QStringList classes;
    // Looking only at the last class found is enough in a sorted list. The empty test comes first
    // because an empty list has no last element.
    for (const OverdueRecord &record : records)
        if (classes.isEmpty() || classes.last() != record.department)
            classes << record.department;
    return classes;
}

std::vector<OverdueRecord> overdueOfClass(const std::vector<OverdueRecord> &records,
                                          const std::optional<QString> &department) {
    // No department means the whole list, while an empty text selects just the records without a
    // class.
    if (!department)
        return records;
    std::vector<OverdueRecord> chosen;
    std::copy_if(records.begin(), records.end(), std::back_inserter(chosen),
                 [&](const OverdueRecord &record) { return record.department == *department; });
    return chosen;
}

std::vector<ClassCount> overdueCounts(const std::vector<OverdueRecord> &records) {
    std::vector<ClassCount> counts;
    // The readers met so far in the current class. It is cleared when the class changes, so
    // someone with records in two classes counts once in each.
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

QString overdueHtml(const std::vector<OverdueRecord> &records, const QString &organisation, const QDate &date,
                    const OverdueLabels &labels) {
    const QStringList header = overdueHeader(labels);
    // Shares of the page's width, the class column aside (the class stands in the heading): on an
    // A4 page turned sideways, codes of ten or so characters and the lend time stand on one line
    // at the body's size; a long title wraps inside its cell.
    static const int widths[ColumnCount] = {0, 8, 11, 12, 30, 11, 18, 10};
    const QString body = QStringLiteral("font-size:%1pt").arg(PrintBodyPoints);
    QString html = QStringLiteral("<html><body style=\"%1\">").arg(body);
    // Runs on through all classes and is not reset: after a class of 3 items the next table starts
    // at records[3]. The items of all counts add up to the number of records, so it stays within
    // the list.
    std::size_t next = 0;
    const std::vector<ClassCount> counts = overdueCounts(records);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const ClassCount &count = counts[k];
        // Only the second and later classes ask for a new page; a break before the first would
        // leave an empty sheet. Both arguments go in by one call, so a %1 or %2 in the
        // organisation's name is not filled in.
        html += QStringLiteral("<p align=\"center\" style=\"font-size:16pt; font-weight:bold; margin-bottom:4pt%1\">"
                               "%2</p>")
                    .arg(k ? QStringLiteral("; page-break-before:always") : QString(), organisation.toHtmlEscaped());
        html += QStringLiteral("<p style=\"font-size:13pt; font-weight:bold; margin-bottom:6pt\">"
                               "超期未还名单　班级：%1　日期：%2</p>")
                    .arg(classCaption(count.department).toHtmlEscaped(), date.toString(QStringLiteral("yyyy-MM-dd")));
        // <thead>: the header row is drawn again at the top of every page the table runs onto.
        html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\" "
                               "style=\"border-collapse:collapse; border-color:#000000\"><thead><tr>");
        // The width goes in before the label, so a percent sign followed by a digit in a label is
        // not taken for a place to fill.
        for (int c = 1; c < header.size(); ++c)
            html += QStringLiteral("<th width=\"%1%\" bgcolor=\"#e8e8e8\">%2</th>")
                        .arg(widths[c])
                        .arg(header[c].toHtmlEscaped());
        html += QStringLiteral("</tr></thead>");
        for (int r = 0; r < count.items; ++r, ++next) {
            html += QStringLiteral("<tr>");
            // Cell texts are escaped, since a < or & in a title would otherwise be read as markup.
            for (int c = 1; c < header.size(); ++c)
                html += QStringLiteral("<td>%1</td>").arg(overdueCell(records[next], c).toHtmlEscaped());
            html += QStringLiteral("</tr>");
        }
        html += QStringLiteral("</table><p style=\"margin-top:6pt\">超期读者 %1 人，超期项目 %2 件。</p>")
                    .arg(count.readers)
                    .arg(count.items);
    }
    return html + QStringLiteral("</body></html>");
}

QString classCaption(const QString &department) {
    // Only a blank name is replaced; any other comes back as it is, with its outer blanks. Sheet
    // names and printed headings both take their wording for a missing class from here.
    return department.trimmed().isEmpty() ? QStringLiteral("(无部门)") : department;
}

} // namespace desk
