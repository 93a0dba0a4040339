#include "server/QueryText.h"

#include <QRegularExpression>
#include <QStringList>

namespace desk {

QString likePattern(const QString &input) {
    const QStringList words = input.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return QStringLiteral("%") + words.join(QLatin1Char('%')) + QStringLiteral("%");
}

QString timeText(const QDateTime &time) { return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

} // namespace desk
