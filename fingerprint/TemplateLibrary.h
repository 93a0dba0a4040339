#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <utility>
#include <vector>

namespace desk {

using TemplateRows = std::vector<std::pair<QString, QByteArray>>;

// The template library: user id text to template bytes, iterated in order of first insertion.
class TemplateLibrary {
public:
    using Entry = std::pair<QString, QByteArray>;

    // A new id goes to the end; a known id keeps its place and takes the new template.
    void put(const QString &uid, const QByteArray &bytes);
    void clear();

    int size() const { return static_cast<int>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry> &entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    QHash<QString, int> positions_;
};

// Puts the rows of the local template table into the library in their order, skipping rows
// whose template is empty or missing.
void fillLibrary(TemplateLibrary &library, const TemplateRows &rows);

// The body of /loadzhiweis: one MessagePack map, user id to template (bin), in the map's order.
// A user id may come as a UTF-8 string or as an integer; the integer's decimal text is the id.
// Anything else throws std::exception with the decoder's text.
TemplateRows decodeTemplateMap(const QByteArray &body);

} // namespace desk
