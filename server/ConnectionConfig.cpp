/*
 * Checks a typed server address and turns the server's JSON replies into plain Qt and C++ values.
 * The configuration readers share one member lookup, and the logo reader builds on the text
 * reader, so a missing member fails alike in each. They report bad data by throwing, which
 * btoutwebip_Click catches to undo the connection. The remaining helpers pick values out of table,
 * single-value and login replies.
 */
#include "server/ConnectionConfig.h"

#include "app/CellText.h"

#include <QRegularExpression>

#include <limits>
#include <stdexcept>

namespace desk {

bool is_valid_url(const QString &text) {
    // Anchored at both ends, so the scheme is required: localhost:8080 alone fails. A leading
    // blank fails too, which is why the caller trims first.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(https?|ftp)://(?:(?:[A-Z0-9](?:[A-Z0-9-]{0,61}[A-Z0-9])?\.)+[A-Z]{2,6}\.?|localhost|)"
                       R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[?[A-F0-9]*:[A-F0-9:]+\]?)(?::\d+)?(?:/?|[/?]\S+)$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

namespace {

// The result refers into reply, which must outlive it. Status 0 marks an error without an HTTP
// status, which plainReason words as an unreadable reply.
const Json &member(const Json &reply, const char *name) {
    if (!reply.is_object() || !reply.contains(name))
        throw ServerReplyError(std::string("the configuration has no member ") + name, 0);
    return reply.at(name);
}

} // namespace

QString configText(const Json &reply, const char *name) {
    const Json &value = member(reply, name);
    if (!value.is_string())
        throw ServerReplyError(std::string("the configuration member ") + name + " is not a text", 0);
    return QString::fromStdString(value.get<std::string>());
}

int configLimit(const Json &reply, const char *name) {
    const Json &value = member(reply, name);
    // An integer that does not fit an int falls through to the throw at the end, as does a
    // fraction.
    if (value.is_number_integer()) {
        const auto number = value.get<long long>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return static_cast<int>(number);
    } else if (value.is_string()) {
        // toInt alone would accept a sign, so the pattern also has to match: " 30 " gives 30,
        // while "+30" throws.
        static const QRegularExpression digits(QStringLiteral(R"(^\s*[0-9]+\s*$)"));
        const QString text = QString::fromStdString(value.get<std::string>());
        bool ok = false;
        const int number = text.trimmed().toInt(&ok);
        if (digits.match(text).hasMatch() && ok)
            return number;
    }
    throw ServerReplyError(std::string("the configuration member ") + name + " is not an integer: " + value.dump(), 0);
}

QByteArray configLogo(const Json &reply) {
    const QByteArray text = configText(reply, "blob").toLatin1();
    // Without the abort option Qt skips invalid characters and would return damaged bytes as a
    // logo.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw ServerReplyError("the configuration member blob is not valid base64", 0);
    return *decoded;
}

QStringList distinctFirstColumn(const Json &table) {
    QStringList values;
    // The server's order survives: B, A, B gives B, A.
    for (const QString &value : firstColumn(table))
        if (!values.contains(value))
            values << value;
    return values;
}

std::optional<QString> firstValue(const Json &reply) {
    if (!reply.is_object() || reply.empty())
        return std::nullopt;
    // A non-empty object without "s" makes at() throw.
    return cellText(reply.at("s"));
}

std::optional<int> deskPermission(const Json &row) {
    // Throws when the row has fewer than 12 entries.
    const Json &value = row.at(11);
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    // 2.0 counts as 2, while 2.5 equals neither and gives nothing.
    if (number == 2 || number == 3)
        return static_cast<int>(number);
    return std::nullopt;
}

} // namespace desk
