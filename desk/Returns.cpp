/*
 * Builds the statements, record texts and messages with which a lent item is found and its record
 * closed. A kind picks a fixed column; an item search gives the open records, and when it finds
 * several, the caller keeps its text and parameters so that a reader condition can be appended.
 * The chosen row is reduced to a ReturnRecord, whose id goes into the four return values. That
 * array feeds both the update and the later check, so its order binds the two. Nothing here sends
 * a request or keeps state between calls.
 */
#include "desk/Returns.h"

#include "app/CellText.h"
#include "server/QueryText.h"

#include <stdexcept>

namespace desk {

namespace {

// Column names here are fixed columns of the lending records; values only ever travel as parameters.
std::string condition(const ReturnSearch &search) {
    // A placeholder can stand for a value but not for a column, so the column goes into the text
    // itself and must come from returnSearch. 姓名 gives " and 姓名 like ? ", 项目标识 gives " and 项目标识=?
    // ".
    return " and " + search.column.toStdString() + (search.pattern ? " like ? " : "=? ");
}

// A row too short for the position, or no array at all, reads as empty text instead of throwing.
QString cell(const Json &row, std::size_t position) {
    return row.is_array() && row.size() > position ? cellText(row[position]) : QString();
}

} // namespace

ReturnSearch returnSearch(const QString &kind) {
    // The flags are pattern, then byReader. 姓名 has both: it matches by LIKE and only narrows a
    // search already made.
    static const ReturnSearch searches[] = {
        {QStringLiteral("项目速查字段"), false, false}, {QStringLiteral("项目标识"), false, false},
        {QStringLiteral("项目摘要"), true, false},      {QStringLiteral("用户速查字段"), false, true},
        {QStringLiteral("姓名"), true, true},
    };
    for (const ReturnSearch &search : searches)
        if (search.column == kind)
            return search;
    throw std::invalid_argument("no return search by " + kind.toStdString());
}

QString returnSearchValue(const QString &kind, const QString &value) {
    return returnSearch(kind).pattern ? likePattern(value) : value;
}

QueryRequest openRecordsQuery(const QString &kind, const QString &value) {
    const ReturnSearch search = returnSearch(kind);
    if (search.byReader)
        throw std::invalid_argument("a reader search only narrows an item search");
    // The status is written into the text, so the search value is the only parameter and a
    // narrowing can simply append its own after it.
    return query("select * FROM jieyue where 状态='1'" + condition(search),
                 Json::array({returnSearchValue(kind, value).toStdString()}));
}

QueryRequest narrowedQuery(const QString &pendingText, const Json &pendingParams, const QString &kind,
                           const QString &value) {
    const ReturnSearch search = returnSearch(kind);
    if (!search.byReader)
        throw std::invalid_argument("an item search does not narrow");
    // Works on a copy, so the reader can be changed and tried again against the same item search.
    // Pending ["A1"] narrowed by "R7" sends ["A1","R7"], in the order of the placeholders.
    Json params = pendingParams.is_array() ? pendingParams : Json::array();
    params.push_back(returnSearchValue(kind, value).toStdString());
    return query(pendingText.toStdString() + condition(search), params);
}

QueryRequest recordByIdQuery(const Json &id) {
    return query("select * FROM jieyue where id= ? ", Json::array({id}));
}

Json returnValues(const QString &operatorName, const QString &time, const Json &id) {
    return Json::array({"0", operatorName.toStdString(), time.toStdString(), id});
}

QueryRequest returnUpdate(const Json &values) {
    // The values already stand in the order of the first four placeholders; the appended "1" fills
    // the fifth, the status the record must still have. The copy keeps the caller's array at four
    // values, which returnCheckQuery insists on.
    Json params = values;
    params.push_back("1");
    return statement("update jieyue set 状态=?,归还管理员=?,归还时间=? where id=? and 状态=?", params);
}

namespace {

// " and 姓名=? and 用户名=?" with its two values, unless both are empty.
std::string readerCondition(const QString &name, const QString &login, Json &params) {
    if (name.isEmpty() && login.isEmpty())
        return {};
    // Must run after the item code is pushed and before any parameter that follows the reader in
    // the text, since the placeholders are matched by position. If just one of the two is empty,
    // both are still compared.
    params.push_back(name.toStdString());
    params.push_back(login.toStdString());
    return " and 姓名=? and 用户名=?";
}

} // namespace

QueryRequest closedByReturnQuery(const QString &itemCode, const QString &name, const QString &login,
                                 const QString &operatorName, const QString &time) {
    // With a reader the parameters are code, name, login, "0", operator, time; without one they
    // are code, "0", operator, time.
    Json params = Json::array({itemCode.toStdString()});
    const std::string reader = readerCondition(name, login, params);
    for (const std::string &value : {std::string("0"), operatorName.toStdString(), time.toStdString()})
        params.push_back(value);
    return query("select id from jieyue where 项目速查字段=?" + reader + " and 状态=? and 归还管理员=? and 归还时间=?",
                 params);
}

QueryRequest openRecordsOfItemQuery(const QString &itemCode, const QString &name, const QString &login) {
    Json params = Json::array({"1", itemCode.toStdString()});
    const std::string reader = readerCondition(name, login, params);
    return query("select * from jieyue where 状态=? and 项目速查字段=?" + reader + " order by id", params);
}

QueryRequest returnCheckQuery(const Json &values) {
    if (!values.is_array() || values.size() != 4)
        throw std::invalid_argument("a return holds four values");
    // The id moves from last to first because the condition names it first; the other three keep
    // their order.
    return query("select id from jieyue where id=? and 状态=? and 归还管理员=? and 归还时间=?",
                 Json::array({values[3], values[0], values[1], values[2]}));
}

ReturnRecord returnRecord(const Json &row) {
    ReturnRecord record;
    // The id keeps its JSON type, so a number goes back to the server as a number. A row without
    // cells gives null.
    record.id = row.is_array() && !row.empty() ? row[0] : Json();
    record.itemCode = cell(row, 2);
    record.summary = cell(row, 3);
    record.readerName = cell(row, 6);
    return record;
}

QVariantList recordIds(const ResultTable &table) {
    QVariantList ids;
    if (!table.is_array())
        return ids;
    // Row 0 holds the column names. A row without an id still adds an empty text, so entry n of
    // the list stays the n-th data row, which is how a click on the grid finds its record.
    for (std::size_t r = 1; r < table.size(); ++r)
        ids << cell(table[r], 0);
    return ids;
}

QStringList returnLogData(const QString &time, const ReturnRecord &record) {
    return {time, record.itemCode, record.summary, record.readerName};
}

QString returnLogLine(const QStringList &logData) {
    // Missing parts become empty text, so a short list still gives a full line. The four texts are
    // filled in by one arg call, so a "%2" inside a summary is not taken for a placeholder.
    const auto part = [&logData](int i) { return i < logData.size() ? logData[i] : QString(); };
    return QStringLiteral("归还：[%1]%2,%3,%4").arg(part(0), part(1), part(2), part(3));
}

QString emptyInputMessage(const QString &kind) {
    return QStringLiteral("[%1]不能为空。").arg(kind);
}

QString noOpenRecordMessage(const QString &kind, const QString &value) {
    return QStringLiteral("没查到[%1][%2]未还记录。").arg(kind, value);
}

QString openRecordsMessage(int count) {
    return QStringLiteral("此项目查到%1条未还记录。").arg(count);
}

QString noReaderRecordMessage(const QString &kind, const QString &value) {
    return QStringLiteral("此项目没查到读者[%1][%2]的未还记录。").arg(kind, value);
}

QString readerRecordsMessage(int count) {
    return QStringLiteral("此项目查到%1名读者的未还记录。").arg(count);
}

QString noPendingSearchMessage() {
    return QStringLiteral("请先查询项目未还记录。");
}
// This and the next two texts are chosen before the return is sent, and shown only when its
// outcome is Written.
QString returnedOneMessage() {
    return QStringLiteral("仅1条未还项目，已归还。");
}
QString returnedByReaderMessage() {
    return QStringLiteral("1条未还项目+读者，已归还。");
}
QString returnedChosenMessage() {
    return QStringLiteral("归还成功。");
}

} // namespace desk
