// The configuration reply of /xinxi, read member by member as a connection reads it.

#include "FuzzSupport.h"

#include "server/ConnectionConfig.h"

#include <QRegularExpression>

// Feeds one parsed reply to the text, limit and logo decoders, each call in its own try so that
// one refused member doesn't keep the others from being tested. Refusing by std::exception is
// allowed; a failed expect() aborts, so these catches can't hide it. A text limit must equal its
// number padded with zeros to the trimmed width: " 007 " trims to "007", gives 7, and 7 padded to
// three places is "007" again. The logo must survive re-encoding to base64 and be no longer than
// its text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::optional<desk::Json> reply = desk::fuzz::jsonReply(data, size);
    if (!reply)
        return 0;
    for (const char *member : {"datype", "danwei", "userSCZD", "itemSCZD"}) {
        try {
            desk::configText(*reply, member);
        } catch (const std::exception &) {
        }
    }
    for (const char *member : {"cishu", "tianshu"}) {
        try {
            const int limit = desk::configLimit(*reply, member);
            const desk::Json &value = reply->at(member);
            // Either the integer itself or a text of decimal digits that reads as that number.
            if (value.is_number_integer()) {
                desk::fuzz::expect(value.get<long long>() == limit, "an integer limit is taken as it is");
            } else {
                const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
                desk::fuzz::expect(!text.isEmpty() && text == QString::number(limit).rightJustified(text.size(), '0'),
                                   "a text limit is its decimal digits");
            }
        } catch (const std::exception &) {
        }
    }
    try {
        const QByteArray logo = desk::configLogo(*reply);
        const QByteArray blob = QByteArray::fromStdString(reply->at("blob").get<std::string>());
        desk::fuzz::expect(QByteArray::fromBase64(logo.toBase64()) == logo, "the logo is decoded bytes");
        desk::fuzz::expect(logo.size() <= blob.size(), "decoding never grows the text");
    } catch (const std::exception &) {
    }
    return 0;
}
