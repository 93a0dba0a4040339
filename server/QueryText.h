#pragma once

#include <QDateTime>
#include <QString>

namespace desk {

// A LIKE pattern from the operator's words: "%", the words (split at every Unicode blank, U+3000 and
// the no-break space included) joined by "%", "%".
// The pattern travels as a parameter, so "%" and "_" typed by the operator keep their pattern meaning
// but can never change the statement.
QString likePattern(const QString &input);

// The desk's time text, local time "yyyy-MM-dd HH:mm:ss".
QString timeText(const QDateTime &time);

} // namespace desk
