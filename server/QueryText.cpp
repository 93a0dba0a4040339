#include "server/QueryText.h"

#include <QStringList>

#include <utility>

namespace desk {

QString likePattern(const QString &input) {
    // Every Unicode blank separates words, as trimming strips them: a Chinese input method types
    // the full-width space U+3000, pasted names bring no-break spaces, scanners may send tabs.
    QStringList words;
    QString word;
    for (const QChar c : input) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                words << std::exchange(word, QString());
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        words << word;
    return QStringLiteral("%") + words.join(QLatin1Char('%')) + QStringLiteral("%");
}

QString timeText(const QDateTime &time) { return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

} // namespace desk
