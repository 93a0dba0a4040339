#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace desk::test {

// A fresh working directory with an empty lib/, made current for the test's life, as the program
// runs from its run folder. The previous working directory is restored at the end.
class TempRunDir {
public:
    TempRunDir();
    ~TempRunDir();
    TempRunDir(const TempRunDir &) = delete;
    TempRunDir &operator=(const TempRunDir &) = delete;

    QString path() const { return dir_.path(); }
    QString storePath() const { return dir_.path() + QStringLiteral("/lib/dagldb_c.db"); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Writes a store file with the given settings row (positions 1 to 7; none when empty) and no templates.
void writeStore(const QString &path, const QStringList &row);

// The store file's settings row as text, read without the desk's own code.
QStringList readStoreRow(const QString &path);

// SHA-256 of a file's bytes (empty when it cannot be read), to show that a file was left alone.
QByteArray fileDigest(const QString &path);

} // namespace desk::test
